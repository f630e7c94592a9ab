#include "Settings.h"

#include <fcntl.h>
#include <pagvela/PVRequest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

std::vector<std::string>& Secrets() {
  static std::vector<std::string> List;
  return List;
}

std::string Env(const char* AName) {
  const char* Value = std::getenv(AName);
  return Value ? Value : "";
}

// The file's text and mode. Opened without blocking, so that a FIFO or a
// device cannot hang the program, and checked on the descriptor, so that the
// file cannot be swapped in between: a regular file, owned by the user or
// root, as its settings decide where the credentials are sent.
std::string ReadConfigFile(const std::string& APath, mode_t& AMode) {
  const int Fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0)
    throw TUsageError("cannot read the config file " + APath + ": " + std::strerror(errno));
  const auto Refuse = [&](const std::string& AWhy) {
    close(Fd);
    throw TUsageError("the config file " + APath + " " + AWhy);
  };
  struct stat Info {};
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) Refuse("is not a regular file");
  if (Info.st_uid != geteuid() && Info.st_uid != 0)
    Refuse("belongs to another user (uid " + std::to_string(Info.st_uid) +
           "), who could change where your credentials go; use a file of your own");
  AMode = Info.st_mode;
  std::string Text;
  char Buffer[4096];
  for (;;) {
    const ssize_t N = read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (N == 0) break;
    Text.append(Buffer, static_cast<size_t>(N));
    if (Text.size() > (1u << 20)) Refuse("is larger than 1 MiB");
  }
  close(Fd);
  return Text;
}

std::string OctalMode(mode_t AMode) {
  char Mode[8];
  std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(AMode & 07777));
  return Mode;
}

// A key as a person types one; anything else left of the "=" may be a value
// pasted in the wrong place, so it is not repeated.
bool LooksLikeAKey(std::string_view AText) {
  return !AText.empty() && AText.size() <= 32 &&
         std::all_of(AText.begin(), AText.end(),
                     [](char C) { return (C >= 'a' && C <= 'z') || C == '_'; });
}

// "key = value" lines; blank lines and lines starting with # or ; are skipped.
// Messages name the line, never its value, which may be the secret. Only a
// file that holds the secret must be private; none may be writable by others.
std::map<std::string, std::string> ReadConfig(const std::string& APath) {
  static const char* const Known[] = {"client_id",    "client_secret",   "environment",
                                      "sandbox_host", "production_host", "ca_file",
                                      "timeout"};
  mode_t Mode = 0;
  std::map<std::string, std::string> Values;
  std::istringstream In(ReadConfigFile(APath, Mode));
  std::string Line;
  for (int Number = 1; std::getline(In, Line); ++Number) {
    const std::string_view Text = PVLib::PVTrim(Line);
    if (Text.empty() || Text[0] == '#' || Text[0] == ';') continue;
    const size_t Equals = Text.find('=');
    const std::string Where = APath + ":" + std::to_string(Number);
    if (Equals == std::string_view::npos ||
        Text.substr(0, Equals).find(':') != std::string_view::npos)
      throw TUsageError(Where + ": expected key = value (with an equals sign)");
    const std::string Key(PVLib::PVTrim(Text.substr(0, Equals)));
    bool IsKnown = false;
    for (const char* K : Known) IsKnown = IsKnown || Key == K;
    if (!IsKnown)
      throw TUsageError(Where + ": unknown key" + (LooksLikeAKey(Key) ? " \"" + Key + "\"" : "") +
                        " (known: client_id, client_secret, environment, sandbox_host, "
                        "production_host, ca_file, timeout)");
    Values[Key] = std::string(PVLib::PVTrim(Text.substr(Equals + 1)));
  }
  if (Values.count("client_secret") != 0 && (Mode & (S_IRWXG | S_IRWXO)) != 0)
    throw TUsageError("the config file " + APath + " (mode " + OctalMode(Mode) +
                      ") is open to other users; it holds the client secret, so it must be "
                      "private to you: chmod 600 " +
                      APath);
  if ((Mode & (S_IWGRP | S_IWOTH)) != 0)
    throw TUsageError("the config file " + APath + " (mode " + OctalMode(Mode) +
                      ") is writable by other users, who could change where your credentials "
                      "go: chmod go-w " +
                      APath);
  return Values;
}

double ParseTimeout(const std::string& AWhere, const std::string& AText) {
  char* End = nullptr;
  const double Value = std::strtod(AText.c_str(), &End);
  if (AText.empty() || *End != '\0' || !(Value > 0) || Value > 86400)
    throw TUsageError(AWhere + ": the timeout must be a number of seconds above 0");
  return Value;
}

// "none", or a proxy's URL with a scheme libcurl takes and nothing a shell or
// a header could split; credentials in it are masked in whatever is printed.
std::string CheckedProxy(const std::string& AProxy) {
  if (AProxy.empty() || AProxy == "none") return AProxy;
  const size_t Colon = AProxy.find("://");
  const std::string Scheme = Colon == std::string::npos ? "" : AProxy.substr(0, Colon);
  bool Known = false;
  for (const char* S : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    Known = Known || Scheme == S;
  const bool Clean = std::none_of(AProxy.begin(), AProxy.end(), [](char C) {
    return static_cast<unsigned char>(C) <= 32 || C == 0x7f;
  });
  if (!Known || !Clean || AProxy.size() == Colon + 3)
    throw TUsageError(
        "--proxy must be none or a proxy's URL (http, https, socks4, socks4a, socks5 or socks5h), "
        "e.g. http://proxy.example:3128");
  const std::string Authority = AProxy.substr(Colon + 3, AProxy.find('/', Colon + 3) - Colon - 3);
  if (const size_t At = Authority.rfind('@'); At != std::string::npos) {
    const std::string User = Authority.substr(0, At);
    const size_t Split = User.find(':');
    AddSecret(Split == std::string::npos ? User : User.substr(Split + 1));
  }
  return AProxy;
}

}  // namespace

std::string DefaultConfigPath() {
  const std::string Xdg = Env("XDG_CONFIG_HOME");
  if (!Xdg.empty()) return Xdg + "/pagvela/config";
  const std::string Home = Env("HOME");
  if (!Home.empty()) return Home + "/.config/pagvela/config";
  return {};
}

PVClient::TPVClientOptions ResolveOptions(const TConnectionFlags& AFlags) {
  if (AFlags.Sandbox && AFlags.Production)
    throw TUsageError("--sandbox and --production exclude each other");

  std::map<std::string, std::string> Config;
  std::string ConfigPath = AFlags.ConfigFile;
  if (ConfigPath.empty()) {
    ConfigPath = DefaultConfigPath();
    if (!ConfigPath.empty() && access(ConfigPath.c_str(), F_OK) != 0) ConfigPath.clear();
  }
  if (!ConfigPath.empty()) Config = ReadConfig(ConfigPath);
  const auto FromConfig = [&](const char* AKey) {
    const auto It = Config.find(AKey);
    return It == Config.end() ? std::string() : It->second;
  };
  const auto First = [](std::initializer_list<std::string> AValues) {
    for (const auto& V : AValues)
      if (!V.empty()) return V;
    return std::string();
  };

  PVClient::TPVClientOptions O;
  O.ClientID = First({AFlags.ClientID, Env("PAGVELA_CLIENT_ID"), FromConfig("client_id")});
  O.ClientSecret =
      First({AFlags.ClientSecret, Env("PAGVELA_CLIENT_SECRET"), FromConfig("client_secret")});
  AddSecret(O.ClientSecret);
  // The Basic credentials of the authorization request, should a message quote them.
  if (!O.ClientSecret.empty())
    AddSecret(PVRequest::PVEncodeBase64(O.ClientID + ":" + O.ClientSecret));
  const std::string Hint = ConfigPath.empty() ? DefaultConfigPath() : ConfigPath;
  if (O.ClientID.empty())
    throw TUsageError("no client ID: set PAGVELA_CLIENT_ID, client_id in " + Hint +
                      ", or --client-id");
  if (O.ClientSecret.empty())
    throw TUsageError("no client secret: set PAGVELA_CLIENT_SECRET, client_secret in " + Hint +
                      " (chmod 600), or --client-secret");

  const std::string Environment = FromConfig("environment");
  if (!Environment.empty() && Environment != "sandbox" && Environment != "production")
    throw TUsageError(ConfigPath + ": environment must be sandbox or production");
  O.Sandbox = AFlags.Production ? false : (AFlags.Sandbox || Environment != "production");

  if (const std::string H = FromConfig("sandbox_host"); !H.empty()) O.SandboxHost = H;
  if (const std::string H = FromConfig("production_host"); !H.empty()) O.ProductionHost = H;
  if (!AFlags.Host.empty()) (O.Sandbox ? O.SandboxHost : O.ProductionHost) = AFlags.Host;
  O.CAFile = First({AFlags.CAFile, FromConfig("ca_file")});
  // Empty: libcurl's own from the environment (https_proxy, no_proxy, ...).
  O.Proxy = CheckedProxy(AFlags.Proxy);

  double Timeout = AFlags.TimeoutSeconds;
  if (Timeout == 0 && !FromConfig("timeout").empty())
    Timeout = ParseTimeout(ConfigPath, FromConfig("timeout"));
  // The whole command: every attempt, the waits between them and the token.
  if (Timeout > 0) {
    O.CallTimeoutSeconds = Timeout;
    O.RequestTimeoutSeconds = Timeout;
    O.ConnectTimeoutSeconds = std::min(O.ConnectTimeoutSeconds, Timeout);
    O.StallTimeoutSeconds = std::min(O.StallTimeoutSeconds, Timeout);
  }
  return O;
}

void AddSecret(const std::string& ASecret) {
  if (!ASecret.empty()) Secrets().push_back(ASecret);
}

std::string Redact(std::string AText) {
  for (const auto& Secret : Secrets()) {
    for (size_t At = AText.find(Secret); At != std::string::npos; At = AText.find(Secret, At + 4))
      AText.replace(At, Secret.size(), "****");
  }
  return AText;
}

}  // namespace PagvelaCli

// Runs the built pagvela program against an in-process sandbox over HTTPS on
// loopback: a child process with its own environment, output to files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pagvela_sandbox/Sandbox.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace PagvelaCliTest {

inline const std::filesystem::path& TempDir() {
  static const std::filesystem::path Dir = [] {
    char Pattern[] = "/tmp/pagvela-cli-test-XXXXXX";
    const char* D = mkdtemp(Pattern);
    return std::filesystem::path(D ? D : "/tmp");
  }();
  return Dir;
}

inline std::string ReadText(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline std::string WriteFile(const std::string& AName, const std::string& AText, int AMode) {
  const std::string Path = (TempDir() / AName).string();
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << AText;
  std::filesystem::permissions(Path, static_cast<std::filesystem::perms>(AMode));
  return Path;
}

struct TResult {
  int Exit = -1;
  std::string Out, Err;
};

// One run of the program; the environment is only what is given, so the
// developer's own variables and config file play no part.
class TProcess {
 public:
  TProcess(const std::vector<std::string>& AArgs, const std::map<std::string, std::string>& AEnv) {
    static int Count = 0;
    const std::string Stem = (TempDir() / ("run-" + std::to_string(++Count))).string();
    FOutPath = Stem + ".out";
    FErrPath = Stem + ".err";
    std::vector<std::string> Env;
    for (const auto& [K, V] : AEnv) Env.push_back(K + "=" + V);
    std::vector<char*> Argv{const_cast<char*>(PAGVELA_CLI_EXE)};
    for (const auto& A : AArgs) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    std::vector<char*> Envp;
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Files, 1, FOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&Files, 2, FErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&FPid, PAGVELA_CLI_EXE, &Files, nullptr, Argv.data(), Envp.data()) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&Files);
  }
  ~TProcess() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Pid() const { return FPid; }
  std::string Out() const { return ReadText(FOutPath); }
  std::string Err() const { return ReadText(FErrPath); }

  // The exit code; -1 when it did not end in time (then it is killed) or died
  // of a signal.
  int Wait(std::chrono::seconds ATimeout) {
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      int Status = 0;
      const pid_t R = waitpid(FPid, &Status, WNOHANG);
      if (R == FPid) {
        FExited = true;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      }
      if (R < 0) return -1;
      if (std::chrono::steady_clock::now() > Deadline) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &Status, 0);
        FExited = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TResult Finish(std::chrono::seconds ATimeout = std::chrono::seconds(120)) {
    TResult R;
    R.Exit = Wait(ATimeout);
    R.Out = Out();
    R.Err = Err();
    return R;
  }

 private:
  pid_t FPid = -1;
  bool FExited = false;
  std::string FOutPath, FErrPath;
};

// The port a "pagvela listen" announced on stderr; 0 when it did not in time.
inline int WaitForListening(const TProcess& AListener) {
  const std::regex Ready("Listening on https?://127\\.0\\.0\\.1:([0-9]+)/");
  for (int I = 0; I < 600; ++I) {
    std::smatch M;
    const std::string Err = AListener.Err();
    if (std::regex_search(Err, M, Ready)) return std::stoi(M[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// One sandbox for the suite; the program reaches it with --host and --ca-file
// and the sandbox's test credentials from the environment.
class CliTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    PagvelaSandbox::TOptions O;
    O.Seed = 11;
    FSandbox = std::make_unique<PagvelaSandbox::TSandbox>(O);
    FSandbox->Start();
  }
  static void TearDownTestSuite() { FSandbox.reset(); }

 protected:
  static PagvelaSandbox::TSandbox& Sandbox() { return *FSandbox; }

  static std::map<std::string, std::string> Env() {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", (TempDir() / "home").string()},
            {"PAGVELA_CLIENT_ID", PagvelaSandbox::DefaultClientID},
            {"PAGVELA_CLIENT_SECRET", PagvelaSandbox::DefaultClientSecret}};
  }

  static std::vector<std::string> Connection() {
    return {"--host", FSandbox->Host(), "--ca-file", FSandbox->CAFile()};
  }

  // The command with the connection options after it.
  static TResult Run(std::vector<std::string> AArgs,
                     const std::map<std::string, std::string>& AEnv = Env()) {
    for (auto& A : Connection()) AArgs.push_back(A);
    return TProcess(AArgs, AEnv).Finish();
  }

 private:
  static inline std::unique_ptr<PagvelaSandbox::TSandbox> FSandbox;
};

}  // namespace PagvelaCliTest

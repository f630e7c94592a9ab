// Where the command line's connection settings come from: a private config
// file, then the environment, then flags, each overriding the one before.
#pragma once

#include <pagvela/PVClient.h>

#include <string>

namespace PagvelaCli {

// The connection flags as given; empty or zero: not given.
struct TConnectionFlags {
  std::string ConfigFile;
  std::string ClientID;
  std::string ClientSecret;
  bool Sandbox = false;
  bool Production = false;
  std::string Host;
  std::string CAFile;
  double TimeoutSeconds = 0;
  std::string Proxy;  // "none" or a proxy's URL
};

// The config file used when --config is not given: $XDG_CONFIG_HOME/pagvela/config,
// else ~/.config/pagvela/config; empty when neither variable is set.
std::string DefaultConfigPath();

// The client options from the config file (--config, or the default one when it
// exists), PAGVELA_CLIENT_ID / PAGVELA_CLIENT_SECRET and the flags.
// @throws TUsageError for a missing credential, an unreadable, malformed or
//   non-private config file, or conflicting flags.
PVClient::TPVClientOptions ResolveOptions(const TConnectionFlags& AFlags);

// AText with every occurrence of the secrets that ResolveOptions saw (or that
// were registered with AddSecret) replaced, for anything printed.
std::string Redact(std::string AText);
void AddSecret(const std::string& ASecret);

}  // namespace PagvelaCli

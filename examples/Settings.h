// Connection settings of the examples, from the environment:
//   PAGVELA_CLIENT_ID, PAGVELA_CLIENT_SECRET  the account's credentials (required)
//   PAGVELA_HOST        host[:port] of the API (default: the library's sandbox host)
//   PAGVELA_CA_FILE     CA bundle that verifies it (default: the system's)
//   PAGVELA_PRODUCTION  1 to use the production environment
#pragma once

#include <pagvela/PVRequest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

inline std::string Env(const char* AName, const std::string& ADefault = {}) {
  const char* V = std::getenv(AName);
  return V && *V ? std::string(V) : ADefault;
}

// Applies the settings and authorizes; throws with a readable message.
inline void Connect() {
  const bool Production = Env("PAGVELA_PRODUCTION") == "1";
  if (!Env("PAGVELA_HOST").empty())
    (Production ? PVRequest::PVProductionHost : PVRequest::PVSandboxHost) = Env("PAGVELA_HOST");
  PVRequest::PVCAFile = Env("PAGVELA_CA_FILE");
  const std::string Id = Env("PAGVELA_CLIENT_ID"), Secret = Env("PAGVELA_CLIENT_SECRET");
  if (Id.empty() || Secret.empty())
    throw std::runtime_error("set PAGVELA_CLIENT_ID and PAGVELA_CLIENT_SECRET");
  PVRequest::PVAuthorization(Id, Secret, !Production);
}

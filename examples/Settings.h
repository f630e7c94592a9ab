// Connection settings of the examples, from the environment:
//   PAGVELA_CLIENT_ID, PAGVELA_CLIENT_SECRET  the account's credentials (required)
//   PAGVELA_HOST        host[:port] of the API (default: the library's sandbox host)
//   PAGVELA_CA_FILE     CA bundle that verifies it (default: the system's)
//   PAGVELA_PRODUCTION  1 to use the production environment
#pragma once

#include <pagvela/PVClient.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

inline std::string Env(const char* AName, const std::string& ADefault = {}) {
  const char* V = std::getenv(AName);
  return V && *V ? std::string(V) : ADefault;
}

// The options of a client for the account in the environment. Throws with a
// readable message.
inline PVClient::TPVClientOptions OptionsFromEnvironment() {
  PVClient::TPVClientOptions Options;
  Options.Sandbox = Env("PAGVELA_PRODUCTION") != "1";
  if (!Env("PAGVELA_HOST").empty())
    (Options.Sandbox ? Options.SandboxHost : Options.ProductionHost) = Env("PAGVELA_HOST");
  Options.CAFile = Env("PAGVELA_CA_FILE");
  Options.ClientID = Env("PAGVELA_CLIENT_ID");
  Options.ClientSecret = Env("PAGVELA_CLIENT_SECRET");
  if (Options.ClientID.empty() || Options.ClientSecret.empty())
    throw std::runtime_error("set PAGVELA_CLIENT_ID and PAGVELA_CLIENT_SECRET");
  return Options;
}

// A client for the account in the environment; it authorizes on first use and
// renews its token by itself.
inline std::unique_ptr<PVClient::TPVClient> Connect() {
  return std::make_unique<PVClient::TPVClient>(OptionsFromEnvironment());
}

// One line per event behind a notification token.
inline void PrintEvents(const PVNotification::TPVNotificationResult* AResult, std::ostream& AOut) {
  if (!AResult) {
    AOut << "no events\n";
    return;
  }
  for (const auto& Event : AResult->data) {
    if (!Event) continue;
    AOut << PVLib::FloatToStr(Event->id) << ' ' << Event->type << " charge "
         << (Event->identifiers ? PVLib::FloatToStr(Event->identifiers->charge_id) : "-") << ' '
         << (Event->status ? Event->status->current : "") << ' '
         << PVLib::DateTimeToISO8601(Event->created_at) << '\n';
  }
}

#pragma once

// Access tokens: issued by /v1/authorize, checked on every other /v1/ path.

#include "Random.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

class TTokens {
 public:
  // ALifetimeSeconds 0 gives tokens that are born expired.
  TTokens(uint64_t ASeed, int ALifetimeSeconds);

  // A new bearer token; ARefresh, when given, gets a refresh token too.
  std::string Issue(std::string* ARefresh = nullptr);
  // True for "Bearer <token>" (scheme in any case) with a live token.
  bool Authorizes(std::string_view AAuthorization) const;
  void ExpireAll();
  int LifetimeSeconds() const { return FLifetime; }

 private:
  const int FLifetime;
  mutable std::mutex FMutex;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> FExpiry;
  TRandom FRandom;
};

// True when AAuthorization is "Basic base64(id:secret)" with these credentials.
bool BasicCredentialsMatch(std::string_view AAuthorization, std::string_view AClientID,
                           std::string_view AClientSecret);
// True for a JSON object whose grant_type is "client_credentials".
bool IsClientCredentialsGrant(std::string_view ABody);
// Standard base64 with padding, blanks around it allowed; nullopt when malformed.
std::optional<std::string> DecodeBase64(std::string_view AText);

}  // namespace PagvelaSandbox::Detail

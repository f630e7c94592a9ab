// Authorization, the process-wide API access state and the one request routine.
#pragma once

#include <pagvela/PVLib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace PVRequest {

// The bearer token as the API hands it out.
class TAuthTokenClass {
 public:
  std::string access_token;
  std::string expire_at;
  double expires_in = 0;
  std::string refresh_token;
  std::string token_type;
  // The environment the token was obtained for; set by PVAuthorization only.
  bool sandbox() const noexcept { return Fsandbox; }
  PV_RECORD(TAuthTokenClass);

 private:
  bool Fsandbox = false;
  friend bool PVAuthorization(const std::string&, const std::string&, bool);
};

// The answer of every maintenance operation.
class TPVCodeResponse {
 public:
  double code = 0;
  std::string error;
  std::string error_description;
  PV_RECORD(TPVCodeResponse);
};

// ---------------------------------------------------------------------------
// Process-wide state. Not locked: the library is used from one thread at a time.

extern bool PVSandbox;  // true: PVSandboxHost, false: PVProductionHost
extern std::unique_ptr<TAuthTokenClass> PVAuthToken;  // the current token, or none
extern double PVTokenExpiresIn;                       // the current token's lifetime, seconds
extern PVLib::TDateTime PVTokenIssuedAt;              // local date-time the token was received
// The same moment as an instant, so that a clock or zone change cannot keep a
// token alive.
extern std::chrono::system_clock::time_point PVTokenIssuedAtInstant;

// Settings. Hosts are "host" or "host:port"; the library adds scheme and path.
extern std::string PVSandboxHost;
extern std::string PVProductionHost;
// CA bundle (PEM) that verifies the server; empty: the system's trust store.
extern std::string PVCAFile;
// Sent in the api-sdk header.
extern std::string PVSdkIdentifier;
// Connecting may take this long.
extern long PVConnectTimeoutSeconds;
// A request that receives nothing for this long ends.
extern long PVStallTimeoutSeconds;
// Largest answer body accepted, after decompression.
extern std::size_t PVMaxResponseBytes;

// Obtains a token for the environment and stores it in PVAuthToken. Returns
// true or throws PVLib::EPVException; a failed call leaves no token.
bool PVAuthorization(const std::string& AClientID, const std::string& AClientSecret, bool ASandbox);

// Standard Base64 of the text's UTF-8 bytes.
std::string PVEncodeBase64(std::string_view AText);

// Sends one request to /v1/<APath> of the current environment and returns the
// answer body. AMethod is "GET", "POST" or "PUT" exactly; any other sends
// nothing and returns "". Failures throw PVLib::EPVException.
std::string PVSendRequest(const std::string& APath, const std::string& ABody,
                          const TAuthTokenClass* AToken, const std::string& AMethod);

// Turns an answer outside 2xx into the library's exception (400: the flat
// error's description; 500: the nested message or "error - description";
// otherwise, or when the body says nothing usable, the status line).
[[noreturn]] void PVRaiseHttpError(int AStatus, const std::string& AStatusLine,
                                   const std::string& ABody);

}  // namespace PVRequest

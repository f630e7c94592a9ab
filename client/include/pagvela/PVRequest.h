/// @file
/// Authorization, the process-wide API access state and the one request routine.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <pagvela/PVLib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

/// Authorization, the process-wide API access state and the one request routine.
namespace PVRequest {

/// The bearer token as the API hands it out. Reads with the helper pair
/// (PVLib::PVJsonToObject); its JSON ends with the member `sandbox`.
class TAuthTokenClass {
 public:
  /// The bearer token sent with every request.
  std::string access_token;
  /// As the API sends it; not interpreted.
  std::string expire_at;
  /// Lifetime of the token in seconds, as the API sends it.
  double expires_in = 0;
  /// As the API sends it; the library never refreshes a token by itself.
  std::string refresh_token;
  /// As the API sends it; not used.
  std::string token_type;
  /// The environment the token was obtained for; set by PVAuthorization only.
  bool sandbox() const noexcept { return Fsandbox; }
  PV_RECORD(TAuthTokenClass);

 private:
  bool Fsandbox = false;
  friend bool PVAuthorization(const std::string&, const std::string&, bool);
};

/// The answer of every maintenance operation.
class TPVCodeResponse {
 public:
  /// The result code the API sends in the body.
  double code = 0;
  /// Error identifier, when the API sends one.
  std::string error;
  /// Error text, when the API sends one.
  std::string error_description;
  PV_RECORD(TPVCodeResponse);
};

// ---------------------------------------------------------------------------
// Process-wide state. Not locked: operations may run concurrently, but
// PVAuthorization and every setting are changed only while no other call runs.
// Programs that renew tokens while serving use PVClient::TPVClient.

/// The environment of every request: true selects PVSandboxHost, false
/// PVProductionHost. True at start; set by PVAuthorization.
extern bool PVSandbox;
/// The current token, or none (at start and after a failed PVAuthorization).
extern std::unique_ptr<TAuthTokenClass> PVAuthToken;
/// The current token's lifetime, seconds.
extern double PVTokenExpiresIn;
/// Local date-time the token was received.
extern PVLib::TDateTime PVTokenIssuedAt;
/// The moment the token was received as an instant, so that a clock or zone
/// change cannot keep a token alive.
extern std::chrono::system_clock::time_point PVTokenIssuedAtInstant;

// ---------------------------------------------------------------------------
// Settings, read by every request.

/// Host of the sandbox, "host" or "host:port"; the library adds scheme and path.
/// Default "sandbox.pagvela.com.br".
extern std::string PVSandboxHost;
/// Host of production, "host" or "host:port". Default "api.pagvela.com.br".
extern std::string PVProductionHost;
/// CA bundle (PEM) that verifies the server; empty (the default): the system's
/// trust store.
extern std::string PVCAFile;
/// Sent in the api-sdk header. Default "pagvela-cpp-1.0".
extern std::string PVSdkIdentifier;
/// Connecting may take this long. Default 30.
extern long PVConnectTimeoutSeconds;
/// A request that receives nothing for this long ends. Default 60.
extern long PVStallTimeoutSeconds;
/// The whole exchange (connecting, sending, receiving) may take this long;
/// 0 sets no limit. Default 120.
extern long PVRequestTimeoutSeconds;
/// Largest answer body accepted, after decompression. Default 16 MiB (real answers
/// are a few KB).
extern std::size_t PVMaxResponseBytes;

/// Obtains a token for the environment and stores it in PVAuthToken. Sets
/// PVSandbox first; a failed call leaves no token. Adds no label to its failures.
/// @return true (failures throw).
/// @throws PVLib::EPVException with one of these messages:
///   - "the client ID holds a line break";
///   - the transport failure's own text (connection, TLS, time-out), or
///     `the answer is larger than <n> bytes`, `cannot read the CA file <path>`;
///   - for an answer outside 2xx, as PVRaiseHttpError gives it (e.g. the API's
///     error_description for 400, or the status line "HTTP/1.1 401 Unauthorized");
///   - for a 2xx answer other than 200, its body;
///   - for a 200 answer that is no token, "Invalid class typecast",
///     `The input value is not valid JSON: <reason>`, or
///     "The authorization answer holds no access token".
bool PVAuthorization(const std::string& AClientID, const std::string& AClientSecret, bool ASandbox);

/// Standard Base64 of the text's UTF-8 bytes.
std::string PVEncodeBase64(std::string_view AText);

/// Sends one request to `/v1/<APath>` of the current environment and returns the
/// answer body. AMethod is "GET", "POST" or "PUT" exactly; any other sends
/// nothing and returns "". A GET sends no body.
/// @return The answer body of a 2xx answer, UTF-8 (invalid sequences replaced).
/// @throws PVLib::EPVException with one of these messages:
///   - "Access Token is nil! Get Access Token before make request!" when AToken is null
///     (nothing is sent);
///   - "Request Error: " followed by the transport failure (libcurl's text for
///     connection, TLS and time-outs; `the answer is larger than <n> bytes`;
///     `cannot read the CA file <path>`; "the access token holds a line break");
///   - for an answer outside 2xx, as PVRaiseHttpError gives it.
std::string PVSendRequest(const std::string& APath, const std::string& ABody,
                          const TAuthTokenClass* AToken, const std::string& AMethod);

/// Turns an answer outside 2xx into the library's exception (400: the flat
/// error's description; 500: the nested message or "error - description";
/// otherwise, or when the body says nothing usable, the status line).
/// @throws PVLib::EPVException always, with HttpStatus() set to AStatus and
///   Error() / ErrorDescription() to the body's fields where it had them.
[[noreturn]] void PVRaiseHttpError(int AStatus, const std::string& AStatusLine,
                                   const std::string& ABody);

}  // namespace PVRequest

#endif  // C++20

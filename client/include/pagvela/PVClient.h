/// @file
/// A client object for servers: one per account, safe to share between
/// threads, with its own token (renewed before it runs out), kept-alive
/// connections, retries where repeating is safe, and a log listener.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// The client object: every operation of the static API, with per-client
/// credentials, token, connections and policies.
namespace PVClient {

/// One attempt of one request, as the log listener sees it. Never holds a
/// secret, a token, a header or a body.
struct TPVRequestLog {
  /// "GET", "POST" or "PUT".
  std::string Method;
  /// The path under `/v1/`, e.g. "charge/12"; a notification token is masked.
  std::string Path;
  /// The answer's HTTP status; 0 when no answer came.
  int Status = 0;
  /// 1 for the first try, 2 for the first retry, ...
  int Attempt = 1;
  /// Duration of this attempt.
  double Seconds = 0;
  /// The failure's message; empty on success.
  std::string Error;
};

/// Everything a client needs; copied into the client at construction.
struct TPVClientOptions {
  /// The merchant's client ID.
  std::string ClientID;
  /// The merchant's client secret; travels only in the authorization request.
  std::string ClientSecret;
  /// true: SandboxHost; false: ProductionHost.
  bool Sandbox = true;
  /// Host of the sandbox, "host" or "host:port".
  std::string SandboxHost = "sandbox.pagvela.com.br";
  /// Host of production, "host" or "host:port".
  std::string ProductionHost = "api.pagvela.com.br";
  /// CA bundle (PEM) that verifies the server; empty: the system's trust store.
  std::string CAFile;
  /// Connecting may take this long, seconds.
  double ConnectTimeoutSeconds = 30;
  /// An attempt that receives nothing for this long ends, seconds.
  double StallTimeoutSeconds = 60;
  /// One attempt (connect, send, receive) may take this long, seconds; 0: no limit.
  double RequestTimeoutSeconds = 120;
  /// Everything one call does (its attempts, the waits between them, a token
  /// renewal) may take this long, seconds; 0: no limit.
  double CallTimeoutSeconds = 300;
  /// Retries after the first attempt, where repeating is safe.
  int MaxRetries = 2;
  /// The first retry waits up to this long; each next one up to twice as long.
  double RetryBaseDelaySeconds = 0.5;
  /// No wait between attempts is longer, a server's Retry-After included.
  double RetryMaxDelaySeconds = 8;
  /// Called after every attempt, from the calling thread; must not throw.
  std::function<void(const TPVRequestLog&)> Logger;
  /// Sent in the api-sdk header.
  std::string SdkIdentifier = "pagvela-cpp-1.0";
  /// Largest answer body accepted, after decompression.
  std::size_t MaxResponseBytes = 16u << 20;
};

/// A client of one account on one environment. Every method may be called from
/// any number of threads at once; the client reads and writes no global of the
/// library (the static API's settings and token are not used).
///
/// Methods have the names, arguments, results, labels and messages of the
/// static operations; where a carnet operation shares its name with a charge
/// operation, it is prefixed with `Carnet`.
///
/// Token: obtained on first use, renewed before it runs out (when less than a
/// tenth of its lifetime or 60 s is left, whichever is smaller), one renewal at
/// a time; an answer 401 renews it once and repeats that call once.
///
/// Retries (up to MaxRetries, exponential delay with full jitter, Retry-After
/// honoured up to RetryMaxDelaySeconds): any request whose connection failed
/// before anything was sent; GET and PUT also after 429, 502, 503, 504, a
/// time-out or a broken connection. A POST (create, pay, resend, history) is
/// never repeated once it may have reached the server.
///
/// Failures are the static API's: PVLib::EPVTransportError, PVLib::EPVApiError,
/// PVLib::EPVAuthError or PVLib::EPVException, under the operation's label.
class TPVClient {
 public:
  /// A client with these options; nothing is sent yet.
  explicit TPVClient(TPVClientOptions AOptions);
  ~TPVClient();
  TPVClient(const TPVClient&) = delete;
  TPVClient& operator=(const TPVClient&) = delete;

  /// The options the client was made with.
  const TPVClientOptions& Options() const noexcept;

  /// Obtains a new token now (optional: the first call obtains one by itself).
  /// @throws PVLib::EPVAuthError when the API refuses the credentials,
  ///   PVLib::EPVTransportError when no answer came, PVLib::EPVException when the
  ///   answer holds no token.
  void Authorize();

  /// The current token's lifetime in seconds as the API gave it (expires_in);
  /// 0 before the first authorization. The token itself is never handed out.
  double TokenExpiresIn() const;

  /// Sends one request to `/v1/<APath>` with this client's token and policies.
  /// @return The body of the 2xx answer.
  /// @throws as PVRequest::PVSendRequest does.
  std::string Send(const std::string& AMethod, const std::string& APath, const std::string& ABody);

  /// As PVCharge::TPVCharge::CreateCharge ("CreateCharge Error: ").
  std::unique_ptr<PVCharge::TPVChargeResponse> CreateCharge(const PVCharge::TPVCharge& ACharge);
  /// As PVCharge::TPVCharge::PayBillet ("PayChargeBankBillet Error: ").
  std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
      double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment);
  /// As PVCharge::TPVCharge::GetCharge ("ChargeGet Error: ").
  std::unique_ptr<PVCharge::TPVChargeDetail> GetCharge(double AChargeID);
  /// As PVCharge::TPVCharge::CancelCharge ("ChargeCancel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CancelCharge(double AChargeID);
  /// As PVCharge::TPVCharge::UpdateMetadata ("UpdateMetadata Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> UpdateMetadata(
      double AChargeID, const PVCharge::TPVMetadata& AMetadata);
  /// As PVCharge::TPVCharge::BilletUpdate ("UpdateBilletData Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> BilletUpdate(double AChargeID,
                                                           const std::string& AExpireAt);
  /// As PVCharge::TPVCharge::ResendCharge ("ResendCarne Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> ResendCharge(double AChargeID,
                                                           const std::string& AEmail);
  /// As PVCharge::TPVCharge::HistoryCharge ("HistoryBillet Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCharge(double AChargeID,
                                                            const std::string& ADescription);

  /// As PVCarnet::TPVCarnet::CreateCarnet ("CreateCarne Error: "), except that
  /// the caller's carnet is not changed: a juridical person with a blank CNPJ is
  /// left out of the body only.
  std::unique_ptr<PVCarnet::TPVCarneResponse> CreateCarnet(const PVCarnet::TPVCarnet& ACarnet);
  /// As PVCarnet::TPVCarnet::GetCarnet ("GetCarne Error: ").
  std::unique_ptr<PVCarnet::TPVCarneDetail> GetCarnet(int32_t ACarnetID);
  /// As PVCarnet::TPVCarnet::CancelCarnet ("ChargeCancel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CancelCarnet(double ACarnetID);
  /// As PVCarnet::TPVCarnet::GetCharge ("Carnet GetCharge Error: ").
  std::unique_ptr<PVCarnet::TPVChargeCarnet> CarnetGetCharge(double AChargeID);
  /// As PVCarnet::TPVCarnet::UpdateMetadata ("UpdateMetadata Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CarnetUpdateMetadata(
      double ACarnetID, const PVCharge::TPVMetadata& AMetadata);
  /// As PVCarnet::TPVCarnet::UpdateParcel ("UpdateParcel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> UpdateParcel(double ACarnetID, int32_t AParcel,
                                                           const std::string& AExpireAt);
  /// As PVCarnet::TPVCarnet::CancelParcel ("ChargeCancel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CancelParcel(double ACarnetID, int32_t AParcel);
  /// As PVCarnet::TPVCarnet::ResendCarnet ("ResendCarne Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarnet(double ACarnetID,
                                                           const std::string& AEmail);
  /// As PVCarnet::TPVCarnet::ResendCarneParcel ("ResendCarneParcel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarneParcel(double ACarnetID, int32_t AParcel,
                                                                const std::string& AEmail);
  /// As PVCarnet::TPVCarnet::HistoryCarnet ("HistoryCarne Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCarnet(double ACarnetID,
                                                            const std::string& ADescription);

  /// As PVNotification::PVNotificationGet ("NotificationGet Error: ").
  std::unique_ptr<PVNotification::TPVNotificationResult> NotificationGet(const std::string& AToken);

  /// @cond INTERNAL
  class TImpl;
  /// @endcond

 private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace PVClient

#endif  // C++20

/// @file
/// A client object for servers: one per account, safe to share between
/// threads, with its own token (renewed before it runs out), kept-alive
/// connections, retries where repeating is safe, deadlines, cancellation,
/// request IDs, a log listener, and every operation blocking or not.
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
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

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
  /// The `x-request-id` the attempt carried (the same on every attempt of a
  /// call); empty for the authorization request.
  std::string RequestId;
  /// The client's method that made the request: "GetCharge", "Send", or
  /// "Authorize" for the authorization request.
  std::string Operation;
};

/// A cancellation flag that any number of calls may share: Cancel() ends every
/// call made with it (or a copy of it) that is still running, within 100 ms,
/// with PVLib::EPVTransportError of kind Cancelled. Copies share one flag.
class TPVCancelToken {
 public:
  /// Cancels the calls that share this flag; calls made with it later fail at once.
  void Cancel() const noexcept { FSource.request_stop(); }
  /// Whether Cancel() was called.
  bool IsCancelled() const noexcept { return FSource.stop_requested(); }
  /// The flag as a std::stop_token, e.g. to hand to a std::jthread.
  std::stop_token StopToken() const noexcept { return FSource.get_token(); }

 private:
  mutable std::stop_source FSource;
};

/// What one call may set for itself; the client's own options stay as they are.
struct TPVCallOptions {
  /// Everything this call does may take this long, seconds; 0: the client's
  /// CallTimeoutSeconds.
  double TimeoutSeconds = 0;
  /// Cancels this call (and every other call sharing the flag).
  TPVCancelToken Cancel;
  /// Sent as `x-request-id` on every attempt of the call; empty: a UUID v4 is made.
  std::string RequestId;
};

/// The result of a non-blocking call: exactly one of AResult (possibly null,
/// as the blocking call's) and AError is meaningful; AError holds what the
/// blocking call would have thrown.
template <class R>
using TPVCallback = std::function<void(R AResult, std::exception_ptr AError)>;

/// One request as a TPVTransport receives it.
struct TPVTransportRequest {
  /// "GET", "POST" or "PUT".
  std::string Method;
  /// "https://<host>/v1/<path>".
  std::string Url;
  /// Name and value of every header the client sends (authorization included).
  std::vector<std::pair<std::string, std::string> > Headers;
  /// The body; empty for GET.
  std::string Body;
  /// What this exchange may take, seconds; 0: no limit.
  double TimeoutSeconds = 0;
};

/// A transport's answer.
struct TPVTransportAnswer {
  /// The HTTP status.
  int Status = 200;
  /// Name and value of each header (Retry-After is honoured).
  std::vector<std::pair<std::string, std::string> > Headers;
  /// The body, UTF-8.
  std::string Body;
};

/// What carries the client's requests, in place of libcurl: a test seam for a
/// shop's own tests of its 503, time-out and dropped-connection paths. The
/// client's token, renewal, retries, deadlines, cancellation and logging all
/// stay above it. Exchange is called from the thread that makes a blocking
/// call, or from the client's event thread for a non-blocking one, so it
/// should answer promptly; it may be called from several threads at once.
class TPVTransport {
 public:
  virtual ~TPVTransport() = default;
  /// Performs one exchange. A failure without an answer throws
  /// PVLib::EPVTransportError with its kind and whether the request may have
  /// reached the server, e.g. `EPVTransportError("reset", 0,
  /// PVLib::TTransportKind::Broken, true)`.
  virtual TPVTransportAnswer Exchange(const TPVTransportRequest& ARequest) = 0;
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
  /// Called after every attempt, from the thread that runs the call (the
  /// client's event thread for a non-blocking call); must not throw.
  std::function<void(const TPVRequestLog&)> Logger;
  /// Sent in the api-sdk header.
  std::string SdkIdentifier = "pagvela-cpp-1.0";
  /// Largest answer body accepted, after decompression.
  std::size_t MaxResponseBytes = 16u << 20;
  /// The proxy: empty takes libcurl's from the environment (https_proxy,
  /// all_proxy, no_proxy), "none" uses none, anything else is the proxy's URL
  /// ("http://proxy.example:3128"). A connection that fails through a proxy
  /// says so.
  std::string Proxy;
  /// Replaces libcurl under the client's policies (see TPVTransport); null:
  /// the libcurl transport.
  std::shared_ptr<TPVTransport> Transport;
  /// Non-blocking calls: at most this many connections to the API host at
  /// once; the other calls wait in order.
  int MaxConnections = 16;
  /// Non-blocking calls: runs each callback; empty runs them on the client's
  /// event thread. Lets a program run them on its own loop (Qt, Asio, ...).
  std::function<void(std::function<void()>)> CallbackExecutor;
};

/// A client of one account on one environment. Every method may be called from
/// any number of threads at once; the client reads and writes no global of the
/// library (the static API's settings and token are not used).
///
/// Methods have the names, arguments, results, labels and messages of the
/// static operations; where a carnet operation shares its name with a charge
/// operation, it is prefixed with `Carnet`. Each takes a TPVCallOptions last,
/// and has two non-blocking forms, `XAsync`, one returning a std::future and
/// one calling a TPVCallback; both run the same operation with the same
/// policies and fail with the same exceptions.
///
/// Token: obtained on first use, renewed before it runs out (when less than a
/// tenth of its lifetime or 60 s is left, whichever is smaller), one renewal at
/// a time, whose result (a failure too) every waiting call takes; an answer 401
/// renews it once and repeats that call once.
///
/// Retries (up to MaxRetries, exponential delay with full jitter, Retry-After
/// honoured up to RetryMaxDelaySeconds): any request whose connection failed
/// before anything was sent; GET and PUT also after 429, 502, 503, 504, a
/// time-out or a broken connection. A POST (create, pay, resend, history) is
/// never repeated once it may have reached the server, by the client or by
/// anything below it.
///
/// Failures are the static API's: PVLib::EPVTransportError, PVLib::EPVApiError,
/// PVLib::EPVAuthError or PVLib::EPVException, under the operation's label, with
/// the call's request ID (PVLib::EPVException::RequestId()).
///
/// Threads: blocking calls run on the caller's thread; the first non-blocking
/// call starts the client's one event thread, which drives every non-blocking
/// call and runs their callbacks unless CallbackExecutor says otherwise.
/// Destroying the client cancels the calls still running (each callback is
/// still called once, with Cancelled) and returns when no callback of it can
/// run any more (a CallbackExecutor has been handed every one).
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
  std::string Send(const std::string& AMethod, const std::string& APath, const std::string& ABody,
                   const TPVCallOptions& AOptions = {});
  /// Send, not blocking: the answer's body or the failure through the future.
  std::future<std::string> SendAsync(const std::string& AMethod, const std::string& APath,
                                     const std::string& ABody, const TPVCallOptions& AOptions = {});
  /// Send, not blocking: ACallback is called once with the body or the failure.
  void SendAsync(const std::string& AMethod, const std::string& APath, const std::string& ABody,
                 TPVCallback<std::string> ACallback, const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::CreateCharge ("CreateCharge Error: ").
  std::unique_ptr<PVCharge::TPVChargeResponse> CreateCharge(const PVCharge::TPVCharge& ACharge,
                                                            const TPVCallOptions& AOptions = {});
  /// CreateCharge, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVCharge::TPVChargeResponse> > CreateChargeAsync(
      const PVCharge::TPVCharge& ACharge, const TPVCallOptions& AOptions = {});
  /// CreateCharge, not blocking: ACallback is called once with the result or the failure.
  void CreateChargeAsync(const PVCharge::TPVCharge& ACharge,
                         TPVCallback<std::unique_ptr<PVCharge::TPVChargeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::PayBillet ("PayChargeBankBillet Error: ").
  std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
      double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment,
      const TPVCallOptions& AOptions = {});
  /// PayBillet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> > PayBilletAsync(
      double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment,
      const TPVCallOptions& AOptions = {});
  /// PayBillet, not blocking: ACallback is called once with the result or the failure.
  void PayBilletAsync(
      double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment,
      TPVCallback<std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> > ACallback,
      const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::GetCharge ("ChargeGet Error: ").
  std::unique_ptr<PVCharge::TPVChargeDetail> GetCharge(double AChargeID,
                                                       const TPVCallOptions& AOptions = {});
  /// GetCharge, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVCharge::TPVChargeDetail> > GetChargeAsync(
      double AChargeID, const TPVCallOptions& AOptions = {});
  /// GetCharge, not blocking: ACallback is called once with the result or the failure.
  void GetChargeAsync(double AChargeID,
                      TPVCallback<std::unique_ptr<PVCharge::TPVChargeDetail> > ACallback,
                      const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::CancelCharge ("ChargeCancel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CancelCharge(double AChargeID,
                                                           const TPVCallOptions& AOptions = {});
  /// CancelCharge, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > CancelChargeAsync(
      double AChargeID, const TPVCallOptions& AOptions = {});
  /// CancelCharge, not blocking: ACallback is called once with the result or the failure.
  void CancelChargeAsync(double AChargeID,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::UpdateMetadata ("UpdateMetadata Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> UpdateMetadata(double AChargeID,
                                                             const PVCharge::TPVMetadata& AMetadata,
                                                             const TPVCallOptions& AOptions = {});
  /// UpdateMetadata, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > UpdateMetadataAsync(
      double AChargeID, const PVCharge::TPVMetadata& AMetadata,
      const TPVCallOptions& AOptions = {});
  /// UpdateMetadata, not blocking: ACallback is called once with the result or the failure.
  void UpdateMetadataAsync(double AChargeID, const PVCharge::TPVMetadata& AMetadata,
                           TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                           const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::BilletUpdate ("UpdateBilletData Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> BilletUpdate(double AChargeID,
                                                           const std::string& AExpireAt,
                                                           const TPVCallOptions& AOptions = {});
  /// BilletUpdate, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > BilletUpdateAsync(
      double AChargeID, const std::string& AExpireAt, const TPVCallOptions& AOptions = {});
  /// BilletUpdate, not blocking: ACallback is called once with the result or the failure.
  void BilletUpdateAsync(double AChargeID, const std::string& AExpireAt,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::ResendCharge ("ResendCarne Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> ResendCharge(double AChargeID,
                                                           const std::string& AEmail,
                                                           const TPVCallOptions& AOptions = {});
  /// ResendCharge, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > ResendChargeAsync(
      double AChargeID, const std::string& AEmail, const TPVCallOptions& AOptions = {});
  /// ResendCharge, not blocking: ACallback is called once with the result or the failure.
  void ResendChargeAsync(double AChargeID, const std::string& AEmail,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCharge::TPVCharge::HistoryCharge ("HistoryBillet Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCharge(double AChargeID,
                                                            const std::string& ADescription,
                                                            const TPVCallOptions& AOptions = {});
  /// HistoryCharge, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > HistoryChargeAsync(
      double AChargeID, const std::string& ADescription, const TPVCallOptions& AOptions = {});
  /// HistoryCharge, not blocking: ACallback is called once with the result or the failure.
  void HistoryChargeAsync(double AChargeID, const std::string& ADescription,
                          TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                          const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::CreateCarnet ("CreateCarne Error: "), except that
  /// the caller's carnet is not changed: a juridical person with a blank CNPJ is
  /// left out of the body only.
  std::unique_ptr<PVCarnet::TPVCarneResponse> CreateCarnet(const PVCarnet::TPVCarnet& ACarnet,
                                                           const TPVCallOptions& AOptions = {});
  /// CreateCarnet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVCarnet::TPVCarneResponse> > CreateCarnetAsync(
      const PVCarnet::TPVCarnet& ACarnet, const TPVCallOptions& AOptions = {});
  /// CreateCarnet, not blocking: ACallback is called once with the result or the failure.
  void CreateCarnetAsync(const PVCarnet::TPVCarnet& ACarnet,
                         TPVCallback<std::unique_ptr<PVCarnet::TPVCarneResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::GetCarnet ("GetCarne Error: ").
  std::unique_ptr<PVCarnet::TPVCarneDetail> GetCarnet(int32_t ACarnetID,
                                                      const TPVCallOptions& AOptions = {});
  /// GetCarnet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVCarnet::TPVCarneDetail> > GetCarnetAsync(
      int32_t ACarnetID, const TPVCallOptions& AOptions = {});
  /// GetCarnet, not blocking: ACallback is called once with the result or the failure.
  void GetCarnetAsync(int32_t ACarnetID,
                      TPVCallback<std::unique_ptr<PVCarnet::TPVCarneDetail> > ACallback,
                      const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::CancelCarnet ("ChargeCancel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CancelCarnet(double ACarnetID,
                                                           const TPVCallOptions& AOptions = {});
  /// CancelCarnet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > CancelCarnetAsync(
      double ACarnetID, const TPVCallOptions& AOptions = {});
  /// CancelCarnet, not blocking: ACallback is called once with the result or the failure.
  void CancelCarnetAsync(double ACarnetID,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::GetCharge ("Carnet GetCharge Error: ").
  std::unique_ptr<PVCarnet::TPVChargeCarnet> CarnetGetCharge(double AChargeID,
                                                             const TPVCallOptions& AOptions = {});
  /// CarnetGetCharge, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVCarnet::TPVChargeCarnet> > CarnetGetChargeAsync(
      double AChargeID, const TPVCallOptions& AOptions = {});
  /// CarnetGetCharge, not blocking: ACallback is called once with the result or the failure.
  void CarnetGetChargeAsync(double AChargeID,
                            TPVCallback<std::unique_ptr<PVCarnet::TPVChargeCarnet> > ACallback,
                            const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::UpdateMetadata ("UpdateMetadata Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CarnetUpdateMetadata(
      double ACarnetID, const PVCharge::TPVMetadata& AMetadata,
      const TPVCallOptions& AOptions = {});
  /// CarnetUpdateMetadata, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > CarnetUpdateMetadataAsync(
      double ACarnetID, const PVCharge::TPVMetadata& AMetadata,
      const TPVCallOptions& AOptions = {});
  /// CarnetUpdateMetadata, not blocking: ACallback is called once with the result or the failure.
  void CarnetUpdateMetadataAsync(
      double ACarnetID, const PVCharge::TPVMetadata& AMetadata,
      TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
      const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::UpdateParcel ("UpdateParcel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> UpdateParcel(double ACarnetID, int32_t AParcel,
                                                           const std::string& AExpireAt,
                                                           const TPVCallOptions& AOptions = {});
  /// UpdateParcel, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > UpdateParcelAsync(
      double ACarnetID, int32_t AParcel, const std::string& AExpireAt,
      const TPVCallOptions& AOptions = {});
  /// UpdateParcel, not blocking: ACallback is called once with the result or the failure.
  void UpdateParcelAsync(double ACarnetID, int32_t AParcel, const std::string& AExpireAt,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::CancelParcel ("ChargeCancel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> CancelParcel(double ACarnetID, int32_t AParcel,
                                                           const TPVCallOptions& AOptions = {});
  /// CancelParcel, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > CancelParcelAsync(
      double ACarnetID, int32_t AParcel, const TPVCallOptions& AOptions = {});
  /// CancelParcel, not blocking: ACallback is called once with the result or the failure.
  void CancelParcelAsync(double ACarnetID, int32_t AParcel,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::ResendCarnet ("ResendCarne Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarnet(double ACarnetID,
                                                           const std::string& AEmail,
                                                           const TPVCallOptions& AOptions = {});
  /// ResendCarnet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > ResendCarnetAsync(
      double ACarnetID, const std::string& AEmail, const TPVCallOptions& AOptions = {});
  /// ResendCarnet, not blocking: ACallback is called once with the result or the failure.
  void ResendCarnetAsync(double ACarnetID, const std::string& AEmail,
                         TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                         const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::ResendCarneParcel ("ResendCarneParcel Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarneParcel(
      double ACarnetID, int32_t AParcel, const std::string& AEmail,
      const TPVCallOptions& AOptions = {});
  /// ResendCarneParcel, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > ResendCarneParcelAsync(
      double ACarnetID, int32_t AParcel, const std::string& AEmail,
      const TPVCallOptions& AOptions = {});
  /// ResendCarneParcel, not blocking: ACallback is called once with the result or the failure.
  void ResendCarneParcelAsync(double ACarnetID, int32_t AParcel, const std::string& AEmail,
                              TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                              const TPVCallOptions& AOptions = {});

  /// As PVCarnet::TPVCarnet::HistoryCarnet ("HistoryCarne Error: ").
  std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCarnet(double ACarnetID,
                                                            const std::string& ADescription,
                                                            const TPVCallOptions& AOptions = {});
  /// HistoryCarnet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVRequest::TPVCodeResponse> > HistoryCarnetAsync(
      double ACarnetID, const std::string& ADescription, const TPVCallOptions& AOptions = {});
  /// HistoryCarnet, not blocking: ACallback is called once with the result or the failure.
  void HistoryCarnetAsync(double ACarnetID, const std::string& ADescription,
                          TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse> > ACallback,
                          const TPVCallOptions& AOptions = {});

  /// As PVNotification::PVNotificationGet ("NotificationGet Error: ").
  std::unique_ptr<PVNotification::TPVNotificationResult> NotificationGet(
      const std::string& AToken, const TPVCallOptions& AOptions = {});
  /// NotificationGet, not blocking: the result or failure arrives through the future.
  std::future<std::unique_ptr<PVNotification::TPVNotificationResult> > NotificationGetAsync(
      const std::string& AToken, const TPVCallOptions& AOptions = {});
  /// NotificationGet, not blocking: ACallback is called once with the result or the failure.
  void NotificationGetAsync(
      const std::string& AToken,
      TPVCallback<std::unique_ptr<PVNotification::TPVNotificationResult> > ACallback,
      const TPVCallOptions& AOptions = {});

  /// @cond INTERNAL
  class TImpl;
  /// @endcond

 private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace PVClient

#endif  // C++20

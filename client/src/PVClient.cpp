#include <pagvela/PVClient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "PVOperations.h"
#include "PVTransport.h"

namespace PVClient {

namespace {

using Clock = std::chrono::steady_clock;
using PVLib::EPVTransportError;
using PVLib::TTransportKind;
using PVRequest::TAuthTokenClass;
using PVRequest::Detail::TAnswer;
using PVRequest::Detail::TLimits;
using PVRequest::Detail::TTransport;
using TTokenPtr = std::shared_ptr<const TAuthTokenClass>;

// Longer lifetimes are taken as this: a token is renewed at least daily, and
// no lifetime a server sends can overflow the clock.
constexpr double MaxTokenLifetimeSeconds = 24 * 3600;

double SecondsSince(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

Clock::duration ToDuration(double ASeconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ASeconds));
}

// The notification token identifies a customer's events; the log keeps only
// its end, enough to tell two apart.
std::string LoggedPath(const std::string& APath) {
  constexpr std::string_view Prefix = "notification/";
  if (APath.compare(0, Prefix.size(), Prefix) != 0) return APath;
  const std::string Token = APath.substr(Prefix.size());
  return std::string(Prefix) +
         (Token.size() > 8 ? "****" + Token.substr(Token.size() - 4) : "****");
}

bool RetryableStatus(long AStatus) {
  return AStatus == 429 || AStatus == 502 || AStatus == 503 || AStatus == 504;
}

// A failure that repeating the request may cure, without a second effect on
// the server.
bool RetryableFailure(const EPVTransportError& AError, bool ARepeatable) {
  const TTransportKind K = AError.Kind();
  const bool Transient =
      K == TTransportKind::Connect || K == TTransportKind::Timeout || K == TTransportKind::Broken;
  if (!Transient) return false;
  return !AError.RequestSent() || ARepeatable;
}

// Everything one call may take: attempts, waits between them, renewal.
struct TDeadline {
  Clock::time_point At = Clock::time_point::max();
  double LimitSeconds = 0;  // 0: none

  static TDeadline In(double ASeconds) {
    TDeadline D;
    if (ASeconds > 0) {
      D.LimitSeconds = ASeconds;
      D.At = Clock::now() + ToDuration(std::min(ASeconds, 100.0 * 365 * 24 * 3600));
    }
    return D;
  }
  bool Passed() const { return Clock::now() >= At; }
  double RemainingSeconds() const {
    if (LimitSeconds <= 0) return 0;  // no limit
    return std::max(1e-3, std::chrono::duration<double>(At - Clock::now()).count());
  }
  // Each exchange ends by the call's deadline too.
  TLimits Cap(TLimits ALimits) const {
    if (LimitSeconds <= 0) return ALimits;
    const double Left = RemainingSeconds();
    ALimits.ConnectSeconds = std::min(ALimits.ConnectSeconds, Left);
    ALimits.TotalSeconds = ALimits.TotalSeconds > 0 ? std::min(ALimits.TotalSeconds, Left) : Left;
    return ALimits;
  }
  [[noreturn]] void Fail(bool ASent) const {
    std::ostringstream Text;
    Text << "Request Error: the call did not end within its limit of " << LimitSeconds << " s";
    throw EPVTransportError(Text.str(), 0, TTransportKind::Timeout, ASent);
  }
};

struct TTokenResult {
  TTokenPtr Token;
  std::exception_ptr Error;
};

// The client's token, and the one renewal that may be in flight. Callers that
// find the token wanting while a renewal runs wait for it and take its result,
// a failure included, so a failing authorization is asked once, not once per
// waiting caller.
class TTokenState {
 public:
  using TWaiter = std::function<void(const TTokenResult&)>;
  enum class TJoin { Ready, Lead, Wait };

  // Ready: AReady holds a token to send with. Lead: the caller renews and
  // then calls Finish. Wait: AWaiter is called with the renewal's result.
  // AStale is the token the caller found wanting (or null); AForce renews even
  // a token that is not about to run out, unless another one replaced AStale.
  TJoin Join(const TAuthTokenClass* AStale, bool AForce, TWaiter AWaiter, TTokenPtr& AReady) {
    std::lock_guard<std::mutex> Lock(FGuard);
    if (FToken && FToken.get() != AStale && (AForce || Clock::now() < FRenewAt)) {
      AReady = FToken;
      return TJoin::Ready;
    }
    if (FRenewing) {
      FWaiters.push_back(std::move(AWaiter));
      return TJoin::Wait;
    }
    FRenewing = true;
    return TJoin::Lead;
  }

  // The token when it can be used as it is.
  TTokenPtr Usable() const {
    std::lock_guard<std::mutex> Lock(FGuard);
    return FToken && Clock::now() < FRenewAt ? FToken : nullptr;
  }

  double ExpiresIn() const {
    std::lock_guard<std::mutex> Lock(FGuard);
    return FToken ? FToken->expires_in : 0;
  }

  void Finish(const TTokenResult& AResult, Clock::time_point ARenewAt) {
    std::vector<TWaiter> Waiters;
    {
      std::lock_guard<std::mutex> Lock(FGuard);
      if (AResult.Token) {
        FToken = AResult.Token;
        FRenewAt = ARenewAt;
      }
      FRenewing = false;
      Waiters.swap(FWaiters);
    }
    for (auto& W : Waiters) W(AResult);
  }

 private:
  mutable std::mutex FGuard;
  TTokenPtr FToken;
  Clock::time_point FRenewAt{};
  bool FRenewing = false;
  std::vector<TWaiter> FWaiters;
};

}  // namespace

class TPVClient::TImpl final : public PVRequest::Detail::TSender {
 public:
  explicit TImpl(TPVClientOptions AOptions)
      : FOptions(std::move(AOptions)), FTransport(std::make_shared<TTransport>(FOptions.CAFile)) {
    FLimits.ConnectSeconds = FOptions.ConnectTimeoutSeconds;
    FLimits.StallSeconds = FOptions.StallTimeoutSeconds;
    FLimits.TotalSeconds = FOptions.RequestTimeoutSeconds;
    FLimits.MaxResponseBytes = FOptions.MaxResponseBytes;
    FBaseUrl = PVRequest::Detail::BaseUrl(Host());
  }

  const TPVClientOptions& Options() const { return FOptions; }

  void Authorize() {
    const TDeadline Deadline = TDeadline::In(FOptions.CallTimeoutSeconds);
    const TTokenPtr Current = FToken.Usable();
    AcquireToken(Current.get(), true, Deadline);
  }

  double TokenExpiresIn() const { return FToken.ExpiresIn(); }

  std::string Send(const PVRequest::Detail::TCall& ACall) override {
    const std::string& AMethod = ACall.Method;
    const std::string& APath = ACall.Path;
    const std::string& ABody = ACall.Body;
    if (AMethod != "GET" && AMethod != "POST" && AMethod != "PUT") return {};
    const TDeadline Deadline = TDeadline::In(FOptions.CallTimeoutSeconds);
    TTokenPtr Token = AcquireToken(nullptr, false, Deadline);
    bool Renewed = false;
    bool Sent = false;
    for (int Attempt = 1;; ++Attempt) {
      if (Deadline.Passed()) Deadline.Fail(Sent);
      const PVRequest::Detail::TRequest Request = PVRequest::Detail::BearerRequest(
          FBaseUrl, APath, AMethod, ABody, Token->access_token, FOptions.SdkIdentifier);
      const Clock::time_point Start = Clock::now();
      TAnswer Answer;
      try {
        Answer = FTransport->Perform(Request, Deadline.Cap(FLimits));
      } catch (const EPVTransportError& E) {
        Sent = Sent || E.RequestSent();
        const std::string Message = std::string("Request Error: ") + E.what();
        Log(AMethod, APath, 0, Attempt, SecondsSince(Start), Message);
        if (E.Kind() == TTransportKind::Timeout && Deadline.Passed()) Deadline.Fail(Sent);
        if (Attempt <= FOptions.MaxRetries && RetryableFailure(E, Request.Repeatable()) &&
            WaitBeforeRetry(Attempt, -1, Deadline))
          continue;
        throw EPVTransportError(Message, E);
      }
      Sent = true;
      const long Status = Answer.Status;
      const bool Success = Status >= 200 && Status <= 299;
      Log(AMethod, APath, static_cast<int>(Status), Attempt, SecondsSince(Start),
          Success ? std::string() : Answer.StatusLine);
      if (Success) return std::move(Answer.Body);
      // A token the server no longer takes: renew once and repeat once. The
      // request was refused, so repeating it cannot apply it twice.
      if (Status == 401 && !Renewed) {
        Renewed = true;
        Token = AcquireToken(Token.get(), false, Deadline);
        continue;
      }
      if (Request.Repeatable() && RetryableStatus(Status) && Attempt <= FOptions.MaxRetries &&
          WaitBeforeRetry(Attempt, Answer.RetryAfterSeconds, Deadline))
        continue;
      PVRequest::Detail::RaiseHttpErrorAs<PVLib::EPVApiError>(static_cast<int>(Status),
                                                              Answer.StatusLine, Answer.Body);
    }
  }

 private:
  const std::string& Host() const {
    return FOptions.Sandbox ? FOptions.SandboxHost : FOptions.ProductionHost;
  }

  void Log(const std::string& AMethod, const std::string& APath, int AStatus, int AAttempt,
           double ASeconds, std::string AError) const {
    if (!FOptions.Logger) return;
    TPVRequestLog Entry;
    Entry.Method = AMethod;
    Entry.Path = LoggedPath(APath);
    Entry.Status = AStatus;
    Entry.Attempt = AAttempt;
    Entry.Seconds = ASeconds;
    Entry.Error = std::move(AError);
    try {
      FOptions.Logger(Entry);
    } catch (...) {
      // A listener's failure must not change the outcome of the request.
    }
  }

  // Exponential backoff with full jitter; a server's Retry-After is honoured,
  // both capped, so no call waits without bound. False, without waiting, when
  // the wait would outlast the call's deadline: the call ends with the failure
  // it has.
  bool WaitBeforeRetry(int AAttempt, double ARetryAfterSeconds, const TDeadline& ADeadline) {
    const double Cap = std::max(0.0, FOptions.RetryMaxDelaySeconds);
    double Delay;
    if (ARetryAfterSeconds >= 0) {
      Delay = std::min(ARetryAfterSeconds, Cap);
    } else {
      const double Ceiling = std::min(
          Cap, std::max(0.0, FOptions.RetryBaseDelaySeconds) * std::ldexp(1.0, AAttempt - 1));
      thread_local std::mt19937_64 Random{std::random_device{}()};
      Delay = std::uniform_real_distribution<double>(0.0, Ceiling)(Random);
    }
    if (ADeadline.LimitSeconds > 0 && Clock::now() + ToDuration(Delay) >= ADeadline.At)
      return false;
    if (Delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(Delay));
    return true;
  }

  // The token to send with: the current one, or the result of the renewal
  // this caller runs or waits for.
  TTokenPtr AcquireToken(const TAuthTokenClass* AStale, bool AForce, const TDeadline& ADeadline) {
    if (!AStale && !AForce)
      if (TTokenPtr Usable = FToken.Usable()) return Usable;
    struct TWait {
      std::mutex Guard;
      std::condition_variable Done;
      std::optional<TTokenResult> Result;
    };
    auto Wait = std::make_shared<TWait>();
    TTokenPtr Ready;
    const auto Joined = FToken.Join(
        AStale, AForce,
        [Wait](const TTokenResult& AResult) {
          std::lock_guard<std::mutex> Lock(Wait->Guard);
          Wait->Result = AResult;
          Wait->Done.notify_all();
        },
        Ready);
    if (Joined == TTokenState::TJoin::Ready) return Ready;
    if (Joined == TTokenState::TJoin::Lead) {
      TTokenResult Result;
      Clock::time_point RenewAt{};
      try {
        Result.Token = RequestToken(ADeadline, RenewAt);
      } catch (...) {
        Result.Error = std::current_exception();
      }
      FToken.Finish(Result, RenewAt);
      if (Result.Error) std::rethrow_exception(Result.Error);
      return Result.Token;
    }
    std::unique_lock<std::mutex> Lock(Wait->Guard);
    const auto Arrived = [&] { return Wait->Result.has_value(); };
    if (ADeadline.LimitSeconds <= 0)
      Wait->Done.wait(Lock, Arrived);
    else if (!Wait->Done.wait_until(Lock, ADeadline.At, Arrived))
      ADeadline.Fail(false);
    if (Wait->Result->Error) std::rethrow_exception(Wait->Result->Error);
    return Wait->Result->Token;
  }

  // One authorization, with retries while nothing of it was sent: it is a POST.
  TTokenPtr RequestToken(const TDeadline& ADeadline, Clock::time_point& ARenewAt) {
    const Clock::time_point Start = Clock::now();
    TTokenPtr Fresh;
    for (int Attempt = 1; !Fresh; ++Attempt) {
      if (ADeadline.Passed()) ADeadline.Fail(false);
      const Clock::time_point AttemptStart = Clock::now();
      TAnswer Answer;
      try {
        Fresh = PVRequest::Detail::RequestToken(*FTransport, ADeadline.Cap(FLimits), Host(),
                                                FOptions.ClientID, FOptions.ClientSecret,
                                                FOptions.SdkIdentifier, &Answer,
                                                /*AQuoteOddAnswer=*/false);
      } catch (const EPVTransportError& E) {
        Log("POST", "authorize", 0, Attempt, SecondsSince(AttemptStart), E.what());
        if (E.Kind() == TTransportKind::Timeout && ADeadline.Passed()) ADeadline.Fail(false);
        if (Attempt <= FOptions.MaxRetries && RetryableFailure(E, false) &&
            WaitBeforeRetry(Attempt, -1, ADeadline))
          continue;
        throw;
      } catch (const std::exception& E) {
        Log("POST", "authorize", static_cast<int>(Answer.Status), Attempt,
            SecondsSince(AttemptStart), E.what());
        throw;
      }
      Log("POST", "authorize", static_cast<int>(Answer.Status), Attempt, SecondsSince(AttemptStart),
          {});
    }
    // Renewed when less than a tenth of the lifetime or 60 s is left, whichever
    // is smaller; a token without a lifetime is kept until the server refuses it.
    const double Lifetime = std::min(Fresh->expires_in, MaxTokenLifetimeSeconds);
    ARenewAt = Clock::time_point::max();
    if (Lifetime > 0) {
      const double Margin = std::min(Lifetime / 10, 60.0);
      ARenewAt = Start + ToDuration(Lifetime - Margin);
    }
    return Fresh;
  }

  const TPVClientOptions FOptions;
  const std::shared_ptr<TTransport> FTransport;
  TLimits FLimits;
  std::string FBaseUrl;
  TTokenState FToken;
};

// ---------------------------------------------------------------------------

TPVClient::TPVClient(TPVClientOptions AOptions)
    : FImpl(std::make_unique<TImpl>(std::move(AOptions))) {}

TPVClient::~TPVClient() = default;

const TPVClientOptions& TPVClient::Options() const noexcept {
  return FImpl->Options();
}

void TPVClient::Authorize() {
  FImpl->Authorize();
}

double TPVClient::TokenExpiresIn() const {
  return FImpl->TokenExpiresIn();
}

std::string TPVClient::Send(const std::string& AMethod, const std::string& APath,
                            const std::string& ABody) {
  return FImpl->Send({"Send", AMethod, APath, ABody});
}

std::unique_ptr<PVCharge::TPVChargeResponse> TPVClient::CreateCharge(
    const PVCharge::TPVCharge& ACharge) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::CreateCharge(ACharge));
}

std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> TPVClient::PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::PayBillet(AChargeID, APayment));
}

std::unique_ptr<PVCharge::TPVChargeDetail> TPVClient::GetCharge(double AChargeID) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::GetCharge(AChargeID));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelCharge(double AChargeID) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::CancelCharge(AChargeID));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::UpdateMetadata(
    double AChargeID, const PVCharge::TPVMetadata& AMetadata) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::UpdateMetadata(AChargeID, AMetadata));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::BilletUpdate(double AChargeID,
                                                                    const std::string& AExpireAt) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::BilletUpdate(AChargeID, AExpireAt));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCharge(double AChargeID,
                                                                    const std::string& AEmail) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::ResendCharge(AChargeID, AEmail));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::HistoryCharge(
    double AChargeID, const std::string& ADescription) {
  return PVRequest::Detail::Run(*FImpl, PVCharge::Detail::HistoryCharge(AChargeID, ADescription));
}

std::unique_ptr<PVCarnet::TPVCarneResponse> TPVClient::CreateCarnet(
    const PVCarnet::TPVCarnet& ACarnet) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::CreateCarnet(ACarnet));
}

std::unique_ptr<PVCarnet::TPVCarneDetail> TPVClient::GetCarnet(int32_t ACarnetID) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::GetCarnet(ACarnetID));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelCarnet(double ACarnetID) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::CancelCarnet(ACarnetID));
}

std::unique_ptr<PVCarnet::TPVChargeCarnet> TPVClient::CarnetGetCharge(double AChargeID) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::GetCharge(AChargeID));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CarnetUpdateMetadata(
    double ACarnetID, const PVCharge::TPVMetadata& AMetadata) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::UpdateMetadata(ACarnetID, AMetadata));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::UpdateParcel(double ACarnetID,
                                                                    int32_t AParcel,
                                                                    const std::string& AExpireAt) {
  return PVRequest::Detail::Run(*FImpl,
                                PVCarnet::Detail::UpdateParcel(ACarnetID, AParcel, AExpireAt));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelParcel(double ACarnetID,
                                                                    int32_t AParcel) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::CancelParcel(ACarnetID, AParcel));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCarnet(double ACarnetID,
                                                                    const std::string& AEmail) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::ResendCarnet(ACarnetID, AEmail));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCarneParcel(
    double ACarnetID, int32_t AParcel, const std::string& AEmail) {
  return PVRequest::Detail::Run(*FImpl,
                                PVCarnet::Detail::ResendCarneParcel(ACarnetID, AParcel, AEmail));
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::HistoryCarnet(
    double ACarnetID, const std::string& ADescription) {
  return PVRequest::Detail::Run(*FImpl, PVCarnet::Detail::HistoryCarnet(ACarnetID, ADescription));
}

std::unique_ptr<PVNotification::TPVNotificationResult> TPVClient::NotificationGet(
    const std::string& AToken) {
  return PVRequest::Detail::Run(*FImpl, PVNotification::Detail::NotificationGet(AToken));
}

}  // namespace PVClient

#include <pagvela/PVClient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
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

double SecondsSince(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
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

bool Idempotent(const std::string& AMethod) {
  return AMethod == "GET" || AMethod == "PUT";
}

bool RetryableStatus(long AStatus) {
  return AStatus == 429 || AStatus == 502 || AStatus == 503 || AStatus == 504;
}

// A failure that repeating the request may cure, without a second effect on
// the server.
bool RetryableFailure(const EPVTransportError& AError, const std::string& AMethod) {
  const TTransportKind K = AError.Kind();
  const bool Transient =
      K == TTransportKind::Connect || K == TTransportKind::Timeout || K == TTransportKind::Broken;
  if (!Transient) return false;
  return !AError.RequestSent() || Idempotent(AMethod);
}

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
    std::shared_ptr<const TAuthTokenClass> Current;
    {
      std::lock_guard<std::mutex> Lock(FTokenGuard);
      Current = FToken;
    }
    Renew(Current.get(), true);
  }

  double TokenExpiresIn() const {
    std::lock_guard<std::mutex> Lock(FTokenGuard);
    return FToken ? FToken->expires_in : 0;
  }

  std::string Send(const std::string& AMethod, const std::string& APath,
                   const std::string& ABody) override {
    if (AMethod != "GET" && AMethod != "POST" && AMethod != "PUT") return {};
    std::shared_ptr<const TAuthTokenClass> Token = CurrentToken();
    bool Renewed = false;
    for (int Attempt = 1;; ++Attempt) {
      const Clock::time_point Start = Clock::now();
      TAnswer Answer;
      try {
        Answer = FTransport->Perform(
            PVRequest::Detail::BearerRequest(FBaseUrl, APath, AMethod, ABody, Token->access_token,
                                             FOptions.SdkIdentifier),
            FLimits);
      } catch (const EPVTransportError& E) {
        const std::string Message = std::string("Request Error: ") + E.what();
        Log(AMethod, APath, 0, Attempt, SecondsSince(Start), Message);
        if (Attempt <= FOptions.MaxRetries && RetryableFailure(E, AMethod)) {
          Wait(Attempt, -1);
          continue;
        }
        throw EPVTransportError(Message, E);
      }
      const long Status = Answer.Status;
      const bool Success = Status >= 200 && Status <= 299;
      Log(AMethod, APath, static_cast<int>(Status), Attempt, SecondsSince(Start),
          Success ? std::string() : Answer.StatusLine);
      if (Success) return std::move(Answer.Body);
      // A token the server no longer takes: renew once and repeat once. The
      // request was refused, so repeating it cannot apply it twice.
      if (Status == 401 && !Renewed) {
        Renewed = true;
        Token = Renew(Token.get(), false);
        continue;
      }
      if (Idempotent(AMethod) && RetryableStatus(Status) && Attempt <= FOptions.MaxRetries) {
        Wait(Attempt, Answer.RetryAfterSeconds);
        continue;
      }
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
  // both capped, so no call waits without bound.
  void Wait(int AAttempt, double ARetryAfterSeconds) {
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
    if (Delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(Delay));
  }

  // The token to send with; renewed first when it is about to run out.
  std::shared_ptr<const TAuthTokenClass> CurrentToken() {
    std::shared_ptr<const TAuthTokenClass> Current;
    {
      std::lock_guard<std::mutex> Lock(FTokenGuard);
      if (FToken && Clock::now() < FRenewAt) return FToken;
      Current = FToken;
    }
    return Renew(Current.get(), false);
  }

  // One renewal at a time; a thread that waited for another's renewal takes
  // its result instead of asking again. AStale is the token the caller found
  // wanting (or none).
  std::shared_ptr<const TAuthTokenClass> Renew(const TAuthTokenClass* AStale, bool AForce) {
    std::lock_guard<std::mutex> RenewLock(FRenewGuard);
    {
      std::lock_guard<std::mutex> Lock(FTokenGuard);
      if (FToken && FToken.get() != AStale && (AForce || Clock::now() < FRenewAt)) return FToken;
    }
    const Clock::time_point Start = Clock::now();
    std::shared_ptr<const TAuthTokenClass> Fresh;
    for (int Attempt = 1; !Fresh; ++Attempt) {
      const Clock::time_point AttemptStart = Clock::now();
      TAnswer Answer;
      try {
        Fresh =
            PVRequest::Detail::RequestToken(*FTransport, FLimits, Host(), FOptions.ClientID,
                                            FOptions.ClientSecret, FOptions.SdkIdentifier, &Answer,
                                            /*AQuoteOddAnswer=*/false);
      } catch (const EPVTransportError& E) {
        Log("POST", "authorize", 0, Attempt, SecondsSince(AttemptStart), E.what());
        // Only a request that never left may go again: it is a POST.
        if (Attempt <= FOptions.MaxRetries && RetryableFailure(E, "POST")) {
          Wait(Attempt, -1);
          continue;
        }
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
    const double Lifetime = Fresh->expires_in;
    Clock::time_point RenewAt = Clock::time_point::max();
    if (Lifetime > 0) {
      const double Margin = std::min(Lifetime / 10, 60.0);
      RenewAt = Start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(Lifetime - Margin));
    }
    std::lock_guard<std::mutex> Lock(FTokenGuard);
    FToken = Fresh;
    FRenewAt = RenewAt;
    return Fresh;
  }

  const TPVClientOptions FOptions;
  const std::shared_ptr<TTransport> FTransport;
  TLimits FLimits;
  std::string FBaseUrl;

  std::mutex FRenewGuard;          // held for the whole of a renewal
  mutable std::mutex FTokenGuard;  // held only to read or swap the token
  std::shared_ptr<const TAuthTokenClass> FToken;
  Clock::time_point FRenewAt{};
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
  return FImpl->Send(AMethod, APath, ABody);
}

std::unique_ptr<PVCharge::TPVChargeResponse> TPVClient::CreateCharge(
    const PVCharge::TPVCharge& ACharge) {
  return PVCharge::Detail::CreateCharge(*FImpl, ACharge);
}

std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> TPVClient::PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment) {
  return PVCharge::Detail::PayBillet(*FImpl, AChargeID, APayment);
}

std::unique_ptr<PVCharge::TPVChargeDetail> TPVClient::GetCharge(double AChargeID) {
  return PVCharge::Detail::GetCharge(*FImpl, AChargeID);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelCharge(double AChargeID) {
  return PVCharge::Detail::CancelCharge(*FImpl, AChargeID);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::UpdateMetadata(
    double AChargeID, const PVCharge::TPVMetadata& AMetadata) {
  return PVCharge::Detail::UpdateMetadata(*FImpl, AChargeID, AMetadata);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::BilletUpdate(double AChargeID,
                                                                    const std::string& AExpireAt) {
  return PVCharge::Detail::BilletUpdate(*FImpl, AChargeID, AExpireAt);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCharge(double AChargeID,
                                                                    const std::string& AEmail) {
  return PVCharge::Detail::ResendCharge(*FImpl, AChargeID, AEmail);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::HistoryCharge(
    double AChargeID, const std::string& ADescription) {
  return PVCharge::Detail::HistoryCharge(*FImpl, AChargeID, ADescription);
}

std::unique_ptr<PVCarnet::TPVCarneResponse> TPVClient::CreateCarnet(
    const PVCarnet::TPVCarnet& ACarnet) {
  return PVCarnet::Detail::CreateCarnet(*FImpl, ACarnet);
}

std::unique_ptr<PVCarnet::TPVCarneDetail> TPVClient::GetCarnet(int32_t ACarnetID) {
  return PVCarnet::Detail::GetCarnet(*FImpl, ACarnetID);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelCarnet(double ACarnetID) {
  return PVCarnet::Detail::CancelCarnet(*FImpl, ACarnetID);
}

std::unique_ptr<PVCarnet::TPVChargeCarnet> TPVClient::CarnetGetCharge(double AChargeID) {
  return PVCarnet::Detail::GetCharge(*FImpl, AChargeID);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CarnetUpdateMetadata(
    double ACarnetID, const PVCharge::TPVMetadata& AMetadata) {
  return PVCarnet::Detail::UpdateMetadata(*FImpl, ACarnetID, AMetadata);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::UpdateParcel(double ACarnetID,
                                                                    int32_t AParcel,
                                                                    const std::string& AExpireAt) {
  return PVCarnet::Detail::UpdateParcel(*FImpl, ACarnetID, AParcel, AExpireAt);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelParcel(double ACarnetID,
                                                                    int32_t AParcel) {
  return PVCarnet::Detail::CancelParcel(*FImpl, ACarnetID, AParcel);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCarnet(double ACarnetID,
                                                                    const std::string& AEmail) {
  return PVCarnet::Detail::ResendCarnet(*FImpl, ACarnetID, AEmail);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCarneParcel(
    double ACarnetID, int32_t AParcel, const std::string& AEmail) {
  return PVCarnet::Detail::ResendCarneParcel(*FImpl, ACarnetID, AParcel, AEmail);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::HistoryCarnet(
    double ACarnetID, const std::string& ADescription) {
  return PVCarnet::Detail::HistoryCarnet(*FImpl, ACarnetID, ADescription);
}

std::unique_ptr<PVNotification::TPVNotificationResult> TPVClient::NotificationGet(
    const std::string& AToken) {
  return PVNotification::Detail::NotificationGet(*FImpl, AToken);
}

}  // namespace PVClient

/*
 * Runs the API's operations for a client, each as a TCallRun that gets a token, sends attempts,
 * waits between retries and ends on success, failure, its deadline or cancellation. Blocking calls
 * drive their run on a TLocalRunner on the calling thread; asynchronous ones share one TEventLoop,
 * created on first use, and hand results to a callback or a future. All calls share one
 * TTokenState: while one call renews the token, the others queue behind it and take its result.
 * Each call counts as active until its result is handed over, and the destructor waits for that
 * count to reach zero.
 */
#include <pagvela/PVClient.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "PVOperations.h"
#include "PVRunner.h"
#include "PVTransport.h"

namespace PVClient {

namespace {

using Detail::Clock;
using Detail::TRunner;
using PVLib::EPVTransportError;
using PVLib::TTransportKind;
using PVRequest::TAuthTokenClass;
using PVRequest::Detail::TAnswer;
using PVRequest::Detail::TCall;
using PVRequest::Detail::TLimits;
using PVRequest::Detail::TTransport;
using TTokenPtr = std::shared_ptr<const TAuthTokenClass>;

// Longer lifetimes are taken as this: a token is renewed at least daily, and
// no lifetime a server sends can overflow the clock.
constexpr double MaxTokenLifetimeSeconds = 24 * 3600;

// Time passed on Clock in seconds, as a double; used for each attempt's log entry.
double SecondsSince(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

// duration_cast truncates to the clock's tick. Callers cap what they pass, since a huge count of
// seconds would overflow the tick type: TDeadline at 100 years, token lifetimes at
// MaxTokenLifetimeSeconds, retry waits at RetryMaxDelaySeconds.
Clock::duration ToDuration(double ASeconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ASeconds));
}

// The notification token identifies a customer's events; the log keeps only
// its end, enough to tell two apart.
std::string LoggedPath(const std::string& APath) {
  constexpr std::string_view Prefix = "notification/";
  // compare returns nonzero for a path shorter than the prefix as well, so such paths also pass
  // through unchanged.
  if (APath.compare(0, Prefix.size(), Prefix) != 0) return APath;
  const std::string Token = APath.substr(Prefix.size());
  return std::string(Prefix) +
         (Token.size() > 8 ? "****" + Token.substr(Token.size() - 4) : "****");
}

// Too many requests, bad gateway, unavailable and gateway timeout; OnAnswer retries these only for
// a repeatable request and only when RetryAfter grants another attempt.
bool RetryableStatus(long AStatus) {
  return AStatus == 429 || AStatus == 502 || AStatus == 503 || AStatus == 504;
}

// A failure that repeating the request may cure, without a second effect on
// the server.
bool RetryableFailure(const EPVTransportError& AError, bool ARepeatable) {
  // Only connection failures, timeouts and broken exchanges count; any other kind ends the call.
  const TTransportKind K = AError.Kind();
  const bool Transient =
      K == TTransportKind::Connect || K == TTransportKind::Timeout || K == TTransportKind::Broken;
  if (!Transient) return false;
  // A request that never left may always be repeated, one that may have reached the server only if
  // it is repeatable. For example, a POST that times out after being sent is retried only when
  // FRequest.Repeatable() holds for it.
  return !AError.RequestSent() || ARepeatable;
}

// A version 4 UUID, lower case.
std::string NewRequestId() {
  // One generator per thread, seeded once from std::random_device, so concurrent calls share no
  // state and take no lock.
  thread_local std::mt19937_64 Random{std::random_device{}()};
  // The masks force the version field to 4 and the top two bits of Low to binary 10, the UUID
  // variant; the other 122 bits stay random.
  const uint64_t High = (Random() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  const uint64_t Low = (Random() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  // 36 characters of UUID text plus the terminating null.
  char Text[37];
  // The groups of 8, 4 and 4 hex digits come from High, the groups of 4 and 12 from Low, each cast
  // to the width its format expects.
  std::snprintf(Text, sizeof Text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(High >> 32),
                static_cast<unsigned>((High >> 16) & 0xFFFF), static_cast<unsigned>(High & 0xFFFF),
                static_cast<unsigned>(Low >> 48),
                static_cast<unsigned long long>(Low & 0xFFFFFFFFFFFFULL));
  return Text;
}

// The failure with the call's request ID on it; same type, same fields.
template <class E>
struct TWithRequestId final : E {
  // FRequestId must be reachable from a subclass of E. The subclass copies every field of AFrom,
  // and a handler for E or for any base of E still catches it.
  TWithRequestId(const E& AFrom, const std::string& AId) : E(AFrom) { this->FRequestId = AId; }
};

std::exception_ptr WithRequestId(const std::exception_ptr& AFailure, const std::string& AId) {
  // Catch clauses are tried in order, so each type must come before any base it has. A failure
  // that fits none passes on unchanged and without an ID; one that already carries an ID gets the
  // new ID in its place.
  try {
    std::rethrow_exception(AFailure);
  } catch (const PVLib::EPVTransportError& E) {
    return std::make_exception_ptr(TWithRequestId<PVLib::EPVTransportError>(E, AId));
  } catch (const PVLib::EPVAuthError& E) {
    return std::make_exception_ptr(TWithRequestId<PVLib::EPVAuthError>(E, AId));
  } catch (const PVLib::EPVApiError& E) {
    return std::make_exception_ptr(TWithRequestId<PVLib::EPVApiError>(E, AId));
  } catch (const PVLib::EPVException& E) {
    return std::make_exception_ptr(TWithRequestId<PVLib::EPVException>(E, AId));
  } catch (...) {
    return std::current_exception();
  }
}

// A failure of its own for each caller that takes it, its message in a new
// string: rethrowing one exception object on several threads would share it
// between them, and so would a copy (std::runtime_error's message is a
// reference-counted string).
std::exception_ptr CopyOf(const std::exception_ptr& AFailure) {
  // An empty failure stays empty, which is what TTokenState::Finish passes after a renewal that
  // succeeded.
  if (!AFailure) return nullptr;
  try {
    std::rethrow_exception(AFailure);
  } catch (const PVLib::EPVTransportError& E) {
    // Each PV type is rebuilt from a fresh std::string of its message and the original object.
    // Other std::exception types become an EPVException with their message, and anything else
    // becomes a generic one.
    return std::make_exception_ptr(PVLib::EPVTransportError(std::string(E.what()), E));
  } catch (const PVLib::EPVAuthError& E) {
    return std::make_exception_ptr(PVLib::EPVAuthError(std::string(E.what()), E));
  } catch (const PVLib::EPVApiError& E) {
    return std::make_exception_ptr(PVLib::EPVApiError(std::string(E.what()), E));
  } catch (const PVLib::EPVException& E) {
    return std::make_exception_ptr(PVLib::EPVException(std::string(E.what()), E));
  } catch (const std::exception& E) {
    return std::make_exception_ptr(PVLib::EPVException(E.what()));
  } catch (...) {
    return std::make_exception_ptr(PVLib::EPVException("unknown failure"));
  }
}

template <class F>
std::exception_ptr FailureOf(F&& AAction) {
  try {
    AAction();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Everything one call may take: attempts, waits between them, renewal.
struct TDeadline {
  // At is the point the limit falls on, or the clock's maximum when there is none; LimitSeconds
  // keeps the limit as asked, for the failure message.
  Clock::time_point At = Clock::time_point::max();
  double LimitSeconds = 0;  // 0: none

  // A zero or negative limit means none. For In(30), LimitSeconds is 30 and At is now plus 30 s;
  // the 100-year cap only keeps now plus the limit inside the clock's range.
  static TDeadline In(double ASeconds) {
    TDeadline D;
    if (ASeconds > 0) {
      D.LimitSeconds = ASeconds;
      D.At = Clock::now() + ToDuration(std::min(ASeconds, 100.0 * 365 * 24 * 3600));
    }
    return D;
  }
  bool Limited() const { return LimitSeconds > 0; }
  bool Passed() const { return Limited() && Clock::now() >= At; }
  // A timeout of an exchange the deadline bounded is the call's, even when the
  // transport's millisecond clock ends it a little early.
  bool Reached(bool ABinds) const {
    // With ABinds, the deadline counts as reached up to 50 ms early. Example: the exchange was
    // capped to the 2 s that were left, and the transport ends it 20 ms before At; Passed is still
    // false, but the call fails with the deadline's message instead of a transport timeout.
    return Passed() || (ABinds && Clock::now() + std::chrono::milliseconds(50) >= At);
  }
  // Each exchange ends by the call's deadline too. ABinds tells whether the
  // deadline is the exchange's own limit: see Reached.
  TLimits Cap(TLimits ALimits, bool& ABinds) const {
    ABinds = false;
    if (!Limited()) return ALimits;
    // Left is at least 1 ms, so a deadline about to pass still gives the exchange a positive limit
    // instead of 0, which Cap reads as no total limit.
    const double Left = std::max(1e-3, std::chrono::duration<double>(At - Clock::now()).count());
    // Example: with TotalSeconds 30 and 12 s left, the connect and total limits become at most 12
    // and ABinds is true; with 40 s left, TotalSeconds stays 30 and ABinds is false. A
    // TotalSeconds of 0 is replaced by Left and always binds.
    ABinds = ALimits.TotalSeconds <= 0 || Left <= ALimits.TotalSeconds;
    ALimits.ConnectSeconds = std::min(ALimits.ConnectSeconds, Left);
    ALimits.TotalSeconds = ALimits.TotalSeconds > 0 ? std::min(ALimits.TotalSeconds, Left) : Left;
    return ALimits;
  }
  // A Timeout-kind transport failure with status 0; ASent tells whether the request may already
  // have reached the server.
  std::exception_ptr Failure(bool ASent) const {
    std::ostringstream Text;
    Text << "Request Error: the call did not end within its limit of " << LimitSeconds << " s";
    return std::make_exception_ptr(
        EPVTransportError(Text.str(), 0, TTransportKind::Timeout, ASent));
  }
};

// Token and Error both null is a third outcome: the renewal's leader gave up, and the waiter
// starts over (see TCallRun::GetToken).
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
  // Takes its result by value: the failure in it is this waiter's alone, and
  // moves on to the thread that handles it.
  using TWaiter = std::function<void(TTokenResult)>;
  enum class TJoin { Ready, Lead, Wait };

  // Ready: AReady holds a token to send with, AWaiter is dropped. Lead: the
  // caller starts the renewal, which ends with Finish. Wait: a renewal runs.
  // Either way AWaiter is called with the renewal's result. AStale is the
  // token the caller found wanting (or null); AForce renews even a token that
  // is not about to run out, unless another one replaced AStale meanwhile.
  TJoin Join(const TAuthTokenClass* AStale, bool AForce, TWaiter AWaiter, TTokenPtr& AReady) {
    std::lock_guard<std::mutex> Lock(FGuard);
    // A token other than AStale is ready when forced, or while its renewal time is still ahead.
    // With AForce, a token that replaced AStale meanwhile counts as the renewal, so two callers
    // forcing at once renew only once.
    if (FToken && FToken.get() != AStale && (AForce || Clock::now() < FRenewAt)) {
      AReady = FToken;
      return TJoin::Ready;
    }
    // The waiter is queued for Lead as well as for Wait, so the leader gets the result through
    // Finish the same way the others do.
    FWaiters.push_back(std::move(AWaiter));
    if (FRenewing) return TJoin::Wait;
    FRenewing = true;
    return TJoin::Lead;
  }

  // Null once the renewal time has passed, which sends the caller through Join; a token without a
  // lifetime has a renewal time at the clock's maximum and stays usable.
  TTokenPtr Usable() const {
    std::lock_guard<std::mutex> Lock(FGuard);
    return FToken && Clock::now() < FRenewAt ? FToken : nullptr;
  }

  // The expires_in the token came with, not a count of the time left; 0 when there is no token.
  double ExpiresIn() const {
    std::lock_guard<std::mutex> Lock(FGuard);
    return FToken ? FToken->expires_in : 0;
  }

  // A failed renewal keeps the previous token and its renewal time. Either way the renewal flag
  // clears and the whole waiter list is taken, and the waiters run after the lock is released, so
  // a waiter that calls back into this state finds it free.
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
    // Each waiter gets its own copy of the failure, made by CopyOf.
    for (auto& W : Waiters) W({AResult.Token, CopyOf(AResult.Error)});
  }

 private:
  // mutable so the const readers can lock it too.
  mutable std::mutex FGuard;
  TTokenPtr FToken;
  Clock::time_point FRenewAt{};
  // True from a Lead until Finish, so at most one renewal runs at a time.
  bool FRenewing = false;
  std::vector<TWaiter> FWaiters;
};

}  // namespace

class TPVClient::TImpl {
 public:
  // The per-exchange limits and the base URL are fixed here from the options; the event loop is
  // created only by the first asynchronous call.
  explicit TImpl(TPVClientOptions AOptions)
      : FOptions(std::move(AOptions)), FTransport(std::make_shared<TTransport>(FOptions.CAFile)) {
    FLimits.ConnectSeconds = FOptions.ConnectTimeoutSeconds;
    FLimits.StallSeconds = FOptions.StallTimeoutSeconds;
    FLimits.TotalSeconds = FOptions.RequestTimeoutSeconds;
    FLimits.MaxResponseBytes = FOptions.MaxResponseBytes;
    FLimits.Proxy = FOptions.Proxy;
    FBaseUrl = PVRequest::Detail::BaseUrl(Host());
  }

  // Cancels what still runs, waits until every call has ended and handed its
  // result over, then stops the event thread.
  ~TImpl() {
    // Stopping FShutdown reaches each running TCallRun through its FClientStop and cancels it; the
    // wait then lasts until every delivery has called Leave. The loop stops only after that, since
    // deliveries may still run on it.
    FShutdown.request_stop();
    {
      std::unique_lock<std::mutex> Lock(FActiveGuard);
      FIdle.wait(Lock, [this] { return FActive == 0; });
    }
    if (FLoop) FLoop->Stop();
    FLoop.reset();
  }

  const TPVClientOptions& Options() const { return FOptions; }
  double TokenExpiresIn() const { return FToken.ExpiresIn(); }

  // Runs a token renewal on this thread with a local runner, bounded by CallTimeoutSeconds and
  // ended by the client's shutdown, and rethrows its failure. The token usable now goes in as the
  // stale one with AForce set, so it is renewed unless another token replaced it meanwhile.
  void Authorize() {
    const TTokenPtr Current = FToken.Usable();
    const TDeadline Deadline = TDeadline::In(FOptions.CallTimeoutSeconds);
    auto Runner = std::make_shared<Detail::TLocalRunner>(*FTransport, FOptions.Transport.get());
    std::optional<TTokenResult> Result;
    // Counts as an active call, so the destructor waits for it.
    const TActive Active(*this);
    // AcquireToken is posted so it runs inside the runner's loop, where the renewal's exchange is
    // driven; AThen sets Result, at once when a token is ready.
    Runner->Post([&, Runner] {
      AcquireToken(Runner, Current.get(), true, Deadline, FShutdown.get_token(),
                   [&](const TTokenResult& R) { Result = R; });
    });
    // Runs the posted steps and exchanges on this thread until Result is set.
    Runner->RunUntil([&] { return Result.has_value(); });
    if (Result->Error) std::rethrow_exception(Result->Error);
  }

  // A blocking operation: AOperation's description, run on this thread.
  template <class FDescribe>
  auto Run(FDescribe&& ADescribe, const TPVCallOptions& AOptions) {
    using R = typename decltype(ADescribe())::TResult;
    // The ID is fixed before the description is built, so every failure leaves with it, including
    // one the description throws.
    const std::string Id = RequestIdOf(AOptions);
    try {
      // ADescribe runs outside WithErrorLabel, which covers only the sending and the parsing of
      // the answer.
      const auto Operation = ADescribe();
      return PVLib::WithErrorLabel(Operation.Label, [&] {
        return PVRequest::Detail::ReadAnswer<R>(SendHere(Operation.Call, Id, AOptions));
      });
    } catch (...) {
      std::rethrow_exception(WithRequestId(std::current_exception(), Id));
    }
  }

  // Returns the body as received, without parsing; a failure leaves with the request ID.
  std::string Send(const TCall& ACall, const TPVCallOptions& AOptions) {
    const std::string Id = RequestIdOf(AOptions);
    try {
      return SendHere(ACall, Id, AOptions);
    } catch (...) {
      std::rethrow_exception(WithRequestId(std::current_exception(), Id));
    }
  }

  // A non-blocking operation: ADeliver is called once, on the event thread or
  // through the CallbackExecutor, with the result or the failure.
  template <class FDescribe, class R = typename std::invoke_result_t<FDescribe>::TResult>
  void RunAsync(FDescribe&& ADescribe, TPVCallback<std::unique_ptr<R>> ACallback,
                const TPVCallOptions& AOptions, bool AThroughExecutor = true) {
    // The delivery is made first, so the call counts as active even when the description fails;
    // such a failure goes straight to the callback and nothing is sent. ADescribe runs before
    // RunAsync returns and its TCall is copied into the TCallRun, so the public methods' reference
    // captures are not used later.
    std::string Id = RequestIdOf(AOptions);
    std::optional<PVRequest::Detail::TOperation<R>> Operation;
    std::exception_ptr Failure = FailureOf([&] { Operation.emplace(ADescribe()); });
    auto Deliver = Delivery<std::unique_ptr<R>>(std::move(ACallback), Id, AThroughExecutor);
    if (Failure) return Deliver(nullptr, Failure);
    const std::string_view Label = Operation->Label;
    SendAsync(Operation->Call, Id, AOptions,
              [Label, Deliver](std::string ABody, std::exception_ptr AError) {
                std::unique_ptr<R> Result;
                // On success the body is parsed into R; a parse failure becomes the delivered
                // error, with a null result.
                if (!AError)
                  AError = FailureOf([&] {
                    Result = PVLib::WithErrorLabel(
                        Label, [&] { return PVRequest::Detail::ReadAnswer<R>(ABody); });
                  });
                else
                  AError = FailureOf([&] {
                    PVLib::WithErrorLabel(Label, [&] { std::rethrow_exception(AError); });
                  });
                Deliver(std::move(Result), AError);
              });
  }

  // The body reaches the callback unparsed, through CallbackExecutor when one is set.
  void SendAsync(const TCall& ACall, TPVCallback<std::string> ACallback,
                 const TPVCallOptions& AOptions) {
    std::string Id = RequestIdOf(AOptions);
    auto Deliver = Delivery<std::string>(std::move(ACallback), Id, /*AThroughExecutor=*/true);
    SendAsync(ACall, Id, AOptions, [Deliver](std::string ABody, std::exception_ptr AError) {
      Deliver(std::move(ABody), std::move(AError));
    });
  }

  template <class FDescribe>
  auto RunFuture(FDescribe&& ADescribe, const TPVCallOptions& AOptions) {
    using R = typename std::invoke_result_t<FDescribe>::TResult;
    // The promise sits in a shared_ptr because the callback must be copyable as a std::function,
    // and std::promise is move-only. Passing false keeps the executor out: the promise is
    // fulfilled on the event thread.
    auto Promise = std::make_shared<std::promise<std::unique_ptr<R>>>();
    auto Future = Promise->get_future();
    RunAsync(std::forward<FDescribe>(ADescribe),
             TPVCallback<std::unique_ptr<R>>(
                 [Promise](std::unique_ptr<R> AResult, std::exception_ptr AError) {
                   if (AError)
                     Promise->set_exception(AError);
                   else
                     Promise->set_value(std::move(AResult));
                 }),
             AOptions, /*AThroughExecutor=*/false);
    return Future;
  }

  // The same scheme as RunFuture, for the raw body.
  std::future<std::string> SendFuture(const TCall& ACall, const TPVCallOptions& AOptions) {
    auto Promise = std::make_shared<std::promise<std::string>>();
    auto Future = Promise->get_future();
    std::string Id = RequestIdOf(AOptions);
    auto Deliver = Delivery<std::string>(
        [Promise](std::string ABody, const std::exception_ptr& AError) {
          if (AError)
            Promise->set_exception(AError);
          else
            Promise->set_value(std::move(ABody));
        },
        Id, /*AThroughExecutor=*/false);
    SendAsync(ACall, Id, AOptions, [Deliver](std::string ABody, std::exception_ptr AError) {
      Deliver(std::move(ABody), std::move(AError));
    });
    return Future;
  }

 private:
  class TCallRun;
  friend class TCallRun;

  // Counts a call from its start until its result has been handed over.
  struct TActive {
    // Enter on construction and Leave on destruction, so a blocking call counts until it returns
    // or throws.
    explicit TActive(TImpl& AImpl) : Impl(AImpl) { Impl.Enter(); }
    ~TActive() { Impl.Leave(); }
    TActive(const TActive&) = delete;
    TActive& operator=(const TActive&) = delete;
    TImpl& Impl;
  };
  void Enter() {
    std::lock_guard<std::mutex> Lock(FActiveGuard);
    ++FActive;
  }
  void Leave() {
    std::lock_guard<std::mutex> Lock(FActiveGuard);
    // The last Leave wakes the destructor waiting on FIdle.
    if (--FActive == 0) FIdle.notify_all();
  }

  const std::string& Host() const {
    return FOptions.Sandbox ? FOptions.SandboxHost : FOptions.ProductionHost;
  }

  // A caller's ID is used as given and checked by CheckHeaderValue at each attempt; an empty one
  // gets a fresh UUID. The same ID goes with every attempt, while the token requests a call
  // triggers carry none.
  static std::string RequestIdOf(const TPVCallOptions& AOptions) {
    if (AOptions.RequestId.empty()) return NewRequestId();
    return AOptions.RequestId;
  }

  std::string SendHere(const TCall& ACall, const std::string& AId, const TPVCallOptions& AOptions);
  void SendAsync(const TCall& ACall, const std::string& AId, const TPVCallOptions& AOptions,
                 std::function<void(std::string, std::exception_ptr)> AThen);

  // The one call of a callback, with the request ID on a failure, on the
  // CallbackExecutor when there is one; the call stops counting as active
  // once its callback has run or been handed over.
  // A future is fulfilled on the event thread, never through the executor.
  template <class TResult>
  std::function<void(TResult, std::exception_ptr)> Delivery(TPVCallback<TResult> ACallback,
                                                            std::string AId,
                                                            bool AThroughExecutor) {
    // Enter runs once here and Leave once each time the returned function runs, so each delivery
    // must be called exactly once for the count to balance; a delivery never called keeps the
    // destructor waiting.
    const bool Direct = !AThroughExecutor;
    Enter();
    auto Callback = std::make_shared<TPVCallback<TResult>>(std::move(ACallback));
    return
        [this, Callback, Id = std::move(AId), Direct](TResult AResult, std::exception_ptr AError) {
          // The ID is added here as well, since some failures, such as a description's or the
          // event loop's, reach the delivery without it.
          if (AError) AError = WithRequestId(AError, Id);
          // The result sits in a shared_ptr so Call stays copyable even when TResult is a
          // move-only unique_ptr.
          auto Call = [Callback, Result = std::make_shared<TResult>(std::move(AResult)),
                       Error = std::move(AError)] {
            try {
              (*Callback)(std::move(*Result), Error);
            } catch (...) {
              // A callback's failure has nowhere to go; it must not end the loop.
            }
          };
          // When the executor throws, the callback runs here instead, so it is not lost. Leave
          // follows either way: once the executor has taken it, the call no longer counts as
          // active even if its callback has yet to run.
          if (!Direct && FOptions.CallbackExecutor) {
            try {
              FOptions.CallbackExecutor(Call);
            } catch (...) {
              Call();
            }
          } else {
            Call();
          }
          Leave();
        };
  }

  // Created on first use under FLoopGuard and then shared by every asynchronous call; a failure to
  // create it is caught by SendAsync and delivered as the call's failure.
  std::shared_ptr<Detail::TEventLoop> Loop() {
    std::lock_guard<std::mutex> Lock(FLoopGuard);
    if (!FLoop)
      FLoop = std::make_shared<Detail::TEventLoop>(FTransport, FOptions.Transport,
                                                   FOptions.MaxConnections);
    return FLoop;
  }

  // Nothing is built without a Logger, and paths under "notification/" are masked before the
  // listener sees them.
  void Log(const std::string& AMethod, const std::string& APath, int AStatus, int AAttempt,
           double ASeconds, std::string AError, const std::string& ARequestId,
           std::string_view AOperation) const {
    if (!FOptions.Logger) return;
    TPVRequestLog Entry;
    Entry.Method = AMethod;
    Entry.Path = LoggedPath(APath);
    Entry.Status = AStatus;
    Entry.Attempt = AAttempt;
    Entry.Seconds = ASeconds;
    Entry.Error = std::move(AError);
    Entry.RequestId = ARequestId;
    Entry.Operation = std::string(AOperation);
    try {
      FOptions.Logger(Entry);
    } catch (...) {
      // A listener's failure must not change the outcome of the request.
    }
  }

  // The wait before retry AAttempt + 1: exponential with full jitter, or a
  // server's Retry-After, both capped, so no call waits without bound.
  double RetryDelay(int AAttempt, double ARetryAfterSeconds) const {
    // A Retry-After of 10 s with a 5 s cap waits 5 s; a negative value means the server sent none.
    // Without one, the wait is drawn uniformly below min(cap, base · 2^(AAttempt − 1)): with a
    // base of 0.5 and AAttempt 3, somewhere in [0, 2) s.
    const double Cap = std::max(0.0, FOptions.RetryMaxDelaySeconds);
    if (ARetryAfterSeconds >= 0) return std::min(ARetryAfterSeconds, Cap);
    const double Ceiling = std::min(
        Cap, std::max(0.0, FOptions.RetryBaseDelaySeconds) * std::ldexp(1.0, AAttempt - 1));
    // A generator per thread, as in NewRequestId.
    thread_local std::mt19937_64 Random{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, Ceiling)(Random);
  }

  // AThen gets the token to send with, on ARunner: the current one, or the
  // result of the renewal that this call starts or joins.
  void AcquireToken(const std::shared_ptr<TRunner>& ARunner, const TAuthTokenClass* AStale,
                    bool AForce, const TDeadline& ADeadline, std::stop_token AStop,
                    const std::function<void(const TTokenResult&)>& AThen);

  const TPVClientOptions FOptions;
  const std::shared_ptr<TTransport> FTransport;
  // Limits for one exchange; each attempt passes a copy capped by its call's deadline.
  TLimits FLimits;
  std::string FBaseUrl;
  TTokenState FToken;
  // Stopped by the destructor; every TCallRun follows it through FClientStop.
  std::stop_source FShutdown;
  std::mutex FActiveGuard;
  std::condition_variable FIdle;
  // Calls begun but not yet handed over, guarded by FActiveGuard.
  size_t FActive = 0;
  std::mutex FLoopGuard;
  std::shared_ptr<Detail::TEventLoop> FLoop;
};

// One call (or one authorization) as steps on a runner: token, attempts,
// waits between them, renewal after a 401, deadline and cancellation.
class TPVClient::TImpl::TCallRun final : public std::enable_shared_from_this<TCallRun> {
 public:
  using TFinish = std::function<void(std::string ABody, std::exception_ptr AError)>;

  // An API call.
  TCallRun(TImpl& AImpl, std::shared_ptr<TRunner> ARunner, const TCall& ACall, std::string AId,
           const TPVCallOptions& AOptions, TFinish AFinish)
      : FImpl(AImpl),
        FRunner(std::move(ARunner)),
        FCall(ACall),
        FRequestId(std::move(AId)),
        FDeadline(TDeadline::In(AOptions.TimeoutSeconds > 0 ? AOptions.TimeoutSeconds
                                                            : AImpl.FOptions.CallTimeoutSeconds)),
        FFinish(std::move(AFinish)) {
    // The caller's cancellation is forwarded into FStop, the one stop source every step checks. A
    // positive TimeoutSeconds in the call's options replaces CallTimeoutSeconds.
    FCallerStop.emplace(AOptions.Cancel.StopToken(), TForward{&FStop});
  }

  // The authorization, run by the call that found the token wanting, on its
  // runner, deadline and cancellation: when that call gives up, the
  // renewal is handed back and one of the calls waiting for it starts anew.
  TCallRun(TImpl& AImpl, std::shared_ptr<TRunner> ARunner, const TDeadline& ADeadline,
           std::stop_token AStop)
      : FImpl(AImpl),
        FRunner(std::move(ARunner)),
        FCall{"Authorize", "POST", "authorize", {}},
        FDeadline(ADeadline),
        FAuthorizing(true) {
    // AStop is the leading call's, so only that caller's cancellation, or the client's shutdown,
    // ends the renewal; FFinish stays empty, as the result goes to TTokenState::Finish.
    FCallerStop.emplace(std::move(AStop), TForward{&FStop});
  }

  void Start() {
    // std::stop_callback runs at once when its token is already stopped, so a client shutting down
    // cancels the call right here.
    FClientStop.emplace(FImpl.FShutdown.get_token(), TForward{&FStop});
    if (FStop.stop_requested()) return Fail(Cancelled());
    // weak_from_this needs an owning shared_ptr, so Start must run after make_shared. A stop from
    // any thread only posts OnStop to the runner, so the call's state is touched on its runner
    // alone, and the weak pointer keeps no finished call alive.
    FOnStop.emplace(FStop.get_token(), TPoster{weak_from_this(), FRunner});
    if (Authorizing()) return Attempt();
    // An API call first gets its token; a renewal goes straight to its attempt.
    GetToken(nullptr);
  }

 private:
  struct TForward {
    std::stop_source* Stop;
    void operator()() const noexcept { Stop->request_stop(); }
  };
  struct TPoster {
    std::weak_ptr<TCallRun> Run;
    std::shared_ptr<TRunner> Runner;
    void operator()() const {
      Runner->Post([Self = Run] {
        // The run may be gone by the time the post runs; the stop is then dropped.
        if (auto S = Self.lock()) S->OnStop();
      });
    }
  };
  // What the call is waiting for; OnStop and the deadline timer act only in some phases.
  enum class TPhase { Token, Exchange, Wait };

  bool Authorizing() const { return FAuthorizing; }

  std::exception_ptr Cancelled() const {
    // FSent tells the caller whether an attempt may have reached the server.
    const EPVTransportError E = PVRequest::Detail::Cancelled(FSent);
    return std::make_exception_ptr(EPVTransportError(std::string("Request Error: ") + E.what(), E));
  }

  void GetToken(const TAuthTokenClass* AStale) {
    FPhase = TPhase::Token;
    // Every step takes a fresh FStep; a callback whose step is no longer current, or that comes
    // after FDone, is dropped, so a late token result or timer cannot act on the call twice.
    const uint64_t Step = ++FStep;
    // The deadline timer is set once and fails the call only while it waits for a token; an
    // exchange ends by its capped limits, and RetryAfter begins no wait past the deadline.
    if (FDeadline.Limited() && !FDeadlineTimer)
      FDeadlineTimer = FRunner->At(FDeadline.At, [Self = shared_from_this()] {
        Self->FDeadlineTimer.reset();
        if (!Self->FDone && Self->FPhase == TPhase::Token)
          Self->Fail(Self->FDeadline.Failure(Self->FSent));
      });
    FImpl.AcquireToken(FRunner, AStale, false, FDeadline, FStop.get_token(),
                       [Self = shared_from_this(), Step](const TTokenResult& AResult) {
                         // AcquireToken's waiter posts the result to this runner. A failed renewal
                         // ends this call; a null token without an error means the leader gave up,
                         // and this call retries with the token it last held as the stale one,
                         // null before its first.
                         if (Self->FStep != Step || Self->FDone) return;
                         if (AResult.Error) return Self->Fail(AResult.Error);
                         // The renewal's leader gave up: join or lead the next.
                         if (!AResult.Token) return Self->GetToken(Self->FToken.get());
                         Self->FToken = AResult.Token;
                         Self->Attempt();
                       });
  }

  void Attempt() {
    // Deadline and cancellation are checked again before each attempt, as a retry timer may fire
    // just as either comes.
    if (FDeadline.Passed()) return Fail(FDeadline.Failure(FSent));
    if (FStop.stop_requested()) return Fail(Cancelled());
    // FAttempt counts attempts, for the log and for MaxRetries.
    ++FAttempt;
    FPhase = TPhase::Exchange;
    const uint64_t Step = ++FStep;
    try {
      if (Authorizing()) {
        // The token request carries the client's credentials and no request ID header.
        FRequest = PVRequest::Detail::TokenRequest(FImpl.Host(), FImpl.FOptions.ClientID,
                                                   FImpl.FOptions.ClientSecret,
                                                   FImpl.FOptions.SdkIdentifier);
      } else {
        FRequest =
            PVRequest::Detail::BearerRequest(FImpl.FBaseUrl, FCall.Path, FCall.Method, FCall.Body,
                                             FToken->access_token, FImpl.FOptions.SdkIdentifier);
        // A caller-supplied ID that cannot go in a header ends the call here, before anything is
        // sent.
        PVRequest::Detail::CheckHeaderValue(FRequestId, "request ID");
        FRequest.Headers.push_back("x-request-id: " + FRequestId);
      }
    } catch (...) {
      return Fail(std::current_exception());
    }
    // FAttemptStart also sets the renewal time of a token this attempt brings back.
    FAttemptStart = Clock::now();
    const std::stop_token Stop = FStop.get_token();
    // Cap bounds the exchange by the deadline and records in FDeadlineBinds whether the deadline
    // is its tightest limit.
    FRunner->Exchange(
        FRequest, FDeadline.Cap(FImpl.FLimits, FDeadlineBinds), Stop,
        [Self = shared_from_this(), Step](TAnswer AAnswer, const std::exception_ptr& AError) {
          if (Self->FStep != Step || Self->FDone) return;
          Self->OnAnswer(std::move(AAnswer), AError);
        });
  }

  void Log(int AStatus, std::string AError) const {
    FImpl.Log(FCall.Method, FCall.Path, AStatus, FAttempt, SecondsSince(FAttemptStart),
              std::move(AError), FRequestId, FCall.Operation);
  }

  // A transport failure goes to OnFailure; any other exception is logged and ends the call without
  // a retry.
  void OnAnswer(TAnswer AAnswer, const std::exception_ptr& AError) {
    if (AError) {
      try {
        std::rethrow_exception(AError);
      } catch (const EPVTransportError& E) {
        return OnFailure(E);
      } catch (const std::exception& E) {
        Log(0, E.what());
        return Fail(AError);
      }
    }
    // The server has seen the request, so any later failure of the call reports it as sent.
    FSent = true;  // an answer came
    const long Status = AAnswer.Status;
    if (Authorizing()) return OnTokenAnswer(AAnswer);
    // Any 2xx status is success.
    const bool Success = Status >= 200 && Status <= 299;
    Log(static_cast<int>(Status), Success ? std::string() : AAnswer.StatusLine);
    if (Success) return Succeed(std::move(AAnswer.Body));
    // A token the server no longer takes: renew once and repeat once. The
    // request was refused, so repeating it cannot apply it twice.
    if (Status == 401 && !FRenewed) {
      FRenewed = true;
      return GetToken(FToken.get());
    }
    // A 429 or gateway status is retried only for a repeatable request with an attempt left;
    // otherwise RaiseHttpErrorAs builds an EPVApiError from the status, status line and body.
    if (FRequest.Repeatable() && RetryableStatus(Status) && RetryAfter(AAnswer.RetryAfterSeconds))
      return;
    Fail(FailureOf([&] {
      PVRequest::Detail::RaiseHttpErrorAs<PVLib::EPVApiError>(static_cast<int>(Status),
                                                              AAnswer.StatusLine, AAnswer.Body);
    }));
  }

  void OnFailure(const EPVTransportError& AError) {
    // Once true, FSent stays true across attempts.
    FSent = FSent || AError.RequestSent();
    // A renewal's message keeps its own text; an API call's gets "Request Error: " in front.
    const std::string Message =
        Authorizing() ? std::string(AError.what()) : std::string("Request Error: ") + AError.what();
    Log(0, Message);
    // A cancelled exchange ends the call at once, telling whether it was sent.
    if (AError.Kind() == TTransportKind::Cancelled) return Fail(Cancelled());
    // A timeout at the deadline, as TDeadline::Reached judges it, is reported as the call's own
    // limit rather than the exchange's.
    if (AError.Kind() == TTransportKind::Timeout && FDeadline.Reached(FDeadlineBinds))
      return Fail(FDeadline.Failure(FSent));
    // -1 means no delay from the server, so RetryDelay backs off with jitter.
    if (RetryableFailure(AError, FRequest.Repeatable()) && RetryAfter(-1)) return;
    Fail(std::make_exception_ptr(EPVTransportError(Message, AError)));
  }

  void OnTokenAnswer(const TAnswer& AAnswer) {
    std::unique_ptr<TAuthTokenClass> Fresh;
    // A parse failure is logged with the answer's status and ends the renewal through Fail.
    const std::exception_ptr Error = FailureOf(
        [&] { Fresh = PVRequest::Detail::TokenFromAnswer(AAnswer, /*AQuoteOddAnswer=*/false); });
    std::string Message;
    if (Error) try {
        std::rethrow_exception(Error);
      } catch (const std::exception& E) {
        Message = E.what();
      }
    Log(static_cast<int>(AAnswer.Status), Message);
    if (Error) return Fail(Error);
    FDone = true;
    // Renewed when less than a tenth of the lifetime or 60 s is left, whichever
    // is smaller; a token without a lifetime is kept until the server refuses it.
    const double Lifetime = std::min(Fresh->expires_in, MaxTokenLifetimeSeconds);
    // Example: an expires_in of 3600 renews 3600 − 60 = 3540 s after FAttemptStart, one of 300 at
    // 300 − 30 = 270 s. Counting from the attempt's start lets the exchange's own time count
    // against the token.
    Clock::time_point RenewAt = Clock::time_point::max();
    if (Lifetime > 0)
      RenewAt = FAttemptStart + ToDuration(Lifetime - std::min(Lifetime / 10, 60.0));
    // Release comes before Finish, which posts each waiter's result on to its runner.
    Release();
    FImpl.FToken.Finish({TTokenPtr(std::move(Fresh)), nullptr}, RenewAt);
  }

  // Waits before the next attempt, when one is left and the wait ends before
  // the deadline; false otherwise, and the call ends with what it has.
  bool RetryAfter(double ARetryAfterSeconds) {
    // FAttempt counts the attempts made, so MaxRetries 2 allows three in all: retries follow
    // attempts 1 and 2, but not 3.
    if (FAttempt > FImpl.FOptions.MaxRetries) return false;
    const double Delay = FImpl.RetryDelay(FAttempt, ARetryAfterSeconds);
    const Clock::time_point When = Clock::now() + ToDuration(Delay);
    // A wait that would end at or after the deadline is not begun; the call then fails with what
    // it has.
    if (FDeadline.Limited() && When >= FDeadline.At) return false;
    FPhase = TPhase::Wait;
    const uint64_t Step = ++FStep;
    // The timer's callback holds the run; Release cancels the timer so that a long wait cannot
    // keep a finished call alive.
    FRetryTimer = FRunner->At(When, [Self = shared_from_this(), Step] {
      Self->FRetryTimer.reset();
      if (Self->FStep == Step && !Self->FDone) Self->Attempt();
    });
    return true;
  }

  void OnStop() {
    // An exchange ends by itself, as cancelled, and says whether it was sent.
    if (FDone || FPhase == TPhase::Exchange) return;
    // Raising FStep drops the pending token result or retry timer, so only this Fail ends the
    // call.
    ++FStep;
    Fail(Cancelled());
  }

  // What would keep this call alive, or post to it, goes: stop callbacks,
  // timed steps (a deadline may be minutes away), and the runner, which a
  // step posted late would otherwise hold in a cycle with this call.
  void Release() {
    // Order matters little among these, but the runner goes last: the timers are cancelled on it
    // first.
    FOnStop.reset();
    FCallerStop.reset();
    FClientStop.reset();
    if (FDeadlineTimer) FRunner->Cancel(*FDeadlineTimer);
    if (FRetryTimer) FRunner->Cancel(*FRetryTimer);
    FDeadlineTimer.reset();
    FRetryTimer.reset();
    // After this the call posts nothing.
    FRunner.reset();
  }

  void Succeed(std::string ABody) {
    FDone = true;
    Release();
    FFinish(std::move(ABody), nullptr);
  }

  void Fail(const std::exception_ptr& AError) {
    // FDone is set before Release, so any step still queued for this call does nothing.
    FDone = true;
    Release();
    // An API call's failure goes to its FFinish with an empty body.
    if (!Authorizing()) return FFinish({}, AError);
    // Cancelled by its leader alone: no result for the others, who go on.
    const bool Abandoned = FStop.stop_requested() && !FImpl.FShutdown.stop_requested();
    FImpl.FToken.Finish({nullptr, Abandoned ? nullptr : AError}, {});
  }

  TImpl& FImpl;
  std::shared_ptr<TRunner> FRunner;
  TCall FCall;
  std::string FRequestId;
  TDeadline FDeadline;
  TFinish FFinish;
  bool FAuthorizing = false;
  std::stop_source FStop;
  std::optional<std::stop_callback<TForward>> FCallerStop, FClientStop;
  std::optional<std::stop_callback<TPoster>> FOnStop;
  std::optional<Detail::TTimer> FDeadlineTimer, FRetryTimer;
  PVRequest::Detail::TRequest FRequest;
  // The token the last attempt was sent with; after a 401 it goes to GetToken as the stale one.
  TTokenPtr FToken;
  Clock::time_point FAttemptStart{};
  TPhase FPhase = TPhase::Token;
  // The number of the current step; see GetToken.
  uint64_t FStep = 0;
  int FAttempt = 0;
  // Set by the first 401, so a call renews its token at most once that way.
  bool FRenewed = false;
  // Whether any attempt may have reached the server; reported with a timeout or cancellation.
  bool FSent = false;
  bool FDone = false;
  // Set by Cap at each attempt and read by OnFailure through TDeadline::Reached.
  bool FDeadlineBinds = false;
};

// Without a stale token or AForce, a token that is still usable is taken at once. Otherwise Join
// decides: Ready answers now, Lead starts a renewal TCallRun on this call's runner with its
// deadline and stop token, and Wait leaves the queued waiter for Finish to call.
void TPVClient::TImpl::AcquireToken(const std::shared_ptr<TRunner>& ARunner,
                                    const TAuthTokenClass* AStale, bool AForce,
                                    const TDeadline& ADeadline, std::stop_token AStop,
                                    const std::function<void(const TTokenResult&)>& AThen) {
  if (!AStale && !AForce)
    if (TTokenPtr Usable = FToken.Usable()) return AThen({Usable, nullptr});
  TTokenPtr Ready;
  // The result reaches each waiter on its own runner.
  const auto Joined = FToken.Join(
      AStale, AForce,
      [ARunner, AThen](TTokenResult AResult) {
        // The waiter posts to ARunner, so AThen runs on the caller's own thread or loop even when
        // another call's renewal finished.
        ARunner->Post([AThen, Result = std::move(AResult)] { AThen(Result); });
      },
      Ready);
  if (Joined == TTokenState::TJoin::Ready) return AThen({Ready, nullptr});
  if (Joined == TTokenState::TJoin::Lead) {
    auto Renewal = std::make_shared<TCallRun>(*this, ARunner, ADeadline, std::move(AStop));
    // Start runs directly, since both callers of AcquireToken run it inside a step on ARunner.
    Renewal->Start();
  }
}

// A method other than GET, POST or PUT gets an empty body and no request. Otherwise the call runs
// on a runner of its own on this thread; the finish callback only stores the outcome for RunUntil
// to see, and its reference captures stay valid because RunUntil does not return before Done.
std::string TPVClient::TImpl::SendHere(const TCall& ACall, const std::string& AId,
                                       const TPVCallOptions& AOptions) {
  if (ACall.Method != "GET" && ACall.Method != "POST" && ACall.Method != "PUT") return {};
  const TActive Active(*this);
  auto Runner = std::make_shared<Detail::TLocalRunner>(*FTransport, FOptions.Transport.get());
  bool Done = false;
  std::string Body;
  std::exception_ptr Error;
  auto Run = std::make_shared<TCallRun>(*this, Runner, ACall, AId, AOptions,
                                        [&](std::string ABody, std::exception_ptr AError) {
                                          Body = std::move(ABody);
                                          Error = std::move(AError);
                                          Done = true;
                                        });
  Runner->Post([Run] { Run->Start(); });
  Runner->RunUntil([&] { return Done; });
  if (Error) std::rethrow_exception(Error);
  return Body;
}

void TPVClient::TImpl::SendAsync(const TCall& ACall, const std::string& AId,
                                 const TPVCallOptions& AOptions,
                                 std::function<void(std::string, std::exception_ptr)> AThen) {
  // The same method check hands AThen an empty body and no failure. Otherwise the call starts on
  // the shared event loop, where AThen later runs with the outcome.
  if (ACall.Method != "GET" && ACall.Method != "POST" && ACall.Method != "PUT")
    return AThen({}, nullptr);
  std::shared_ptr<Detail::TEventLoop> Runner;
  try {
    Runner = Loop();
  } catch (...) {
    return AThen({}, std::current_exception());
  }
  auto Run = std::make_shared<TCallRun>(*this, Runner, ACall, AId, AOptions, std::move(AThen));
  Runner->Post([Run] { Run->Start(); });
}

// ---------------------------------------------------------------------------

TPVClient::TPVClient(TPVClientOptions AOptions)
    : FImpl(std::make_unique<TImpl>(std::move(AOptions))) {}

// The TImpl destructor cancels running calls and waits until each has handed over its result, so
// destroying the client blocks until then.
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
                            const std::string& ABody, const TPVCallOptions& AOptions) {
  // Raw calls carry the operation name "Send" in the log, with path and body as given.
  return FImpl->Send({"Send", AMethod, APath, ABody}, AOptions);
}

std::future<std::string> TPVClient::SendAsync(const std::string& AMethod, const std::string& APath,
                                              const std::string& ABody,
                                              const TPVCallOptions& AOptions) {
  return FImpl->SendFuture({"Send", AMethod, APath, ABody}, AOptions);
}

void TPVClient::SendAsync(const std::string& AMethod, const std::string& APath,
                          const std::string& ABody, TPVCallback<std::string> ACallback,
                          const TPVCallOptions& AOptions) {
  FImpl->SendAsync({"Send", AMethod, APath, ABody}, std::move(ACallback), AOptions);
}

// Each operation comes in three forms: blocking, a future fulfilled on the event thread, and a
// callback run through CallbackExecutor when one is set. All three build the same description, and
// the lambda's reference captures are used only before the method returns.
std::unique_ptr<PVCharge::TPVChargeResponse> TPVClient::CreateCharge(
    const PVCharge::TPVCharge& ACharge, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::CreateCharge(ACharge); }, AOptions);
}

std::future<std::unique_ptr<PVCharge::TPVChargeResponse>> TPVClient::CreateChargeAsync(
    const PVCharge::TPVCharge& ACharge, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::CreateCharge(ACharge); }, AOptions);
}

void TPVClient::CreateChargeAsync(
    const PVCharge::TPVCharge& ACharge,
    TPVCallback<std::unique_ptr<PVCharge::TPVChargeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::CreateCharge(ACharge); }, std::move(ACallback),
                  AOptions);
}

// A payment missing a part fails while its description is built: thrown here with the request ID,
// delivered by the async forms without any request.
std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> TPVClient::PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment,
    const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::PayBillet(AChargeID, APayment); }, AOptions);
}

std::future<std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse>> TPVClient::PayBilletAsync(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment,
    const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::PayBillet(AChargeID, APayment); },
                          AOptions);
}

void TPVClient::PayBilletAsync(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment,
    TPVCallback<std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::PayBillet(AChargeID, APayment); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVCharge::TPVChargeDetail> TPVClient::GetCharge(double AChargeID,
                                                                const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::GetCharge(AChargeID); }, AOptions);
}

std::future<std::unique_ptr<PVCharge::TPVChargeDetail>> TPVClient::GetChargeAsync(
    double AChargeID, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::GetCharge(AChargeID); }, AOptions);
}

void TPVClient::GetChargeAsync(double AChargeID,
                               TPVCallback<std::unique_ptr<PVCharge::TPVChargeDetail>> ACallback,
                               const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::GetCharge(AChargeID); }, std::move(ACallback),
                  AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelCharge(
    double AChargeID, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::CancelCharge(AChargeID); }, AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::CancelChargeAsync(
    double AChargeID, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::CancelCharge(AChargeID); }, AOptions);
}

void TPVClient::CancelChargeAsync(
    double AChargeID, TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::CancelCharge(AChargeID); }, std::move(ACallback),
                  AOptions);
}

// Blank metadata fields are left out of the body, as MetaDataToJsonString does.
std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::UpdateMetadata(
    double AChargeID, const PVCharge::TPVMetadata& AMetadata, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::UpdateMetadata(AChargeID, AMetadata); },
                    AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::UpdateMetadataAsync(
    double AChargeID, const PVCharge::TPVMetadata& AMetadata, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::UpdateMetadata(AChargeID, AMetadata); },
                          AOptions);
}

void TPVClient::UpdateMetadataAsync(
    double AChargeID, const PVCharge::TPVMetadata& AMetadata,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::UpdateMetadata(AChargeID, AMetadata); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::BilletUpdate(
    double AChargeID, const std::string& AExpireAt, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::BilletUpdate(AChargeID, AExpireAt); }, AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::BilletUpdateAsync(
    double AChargeID, const std::string& AExpireAt, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::BilletUpdate(AChargeID, AExpireAt); },
                          AOptions);
}

void TPVClient::BilletUpdateAsync(
    double AChargeID, const std::string& AExpireAt,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::BilletUpdate(AChargeID, AExpireAt); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCharge(
    double AChargeID, const std::string& AEmail, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::ResendCharge(AChargeID, AEmail); }, AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::ResendChargeAsync(
    double AChargeID, const std::string& AEmail, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::ResendCharge(AChargeID, AEmail); },
                          AOptions);
}

void TPVClient::ResendChargeAsync(
    double AChargeID, const std::string& AEmail,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::ResendCharge(AChargeID, AEmail); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::HistoryCharge(
    double AChargeID, const std::string& ADescription, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCharge::Detail::HistoryCharge(AChargeID, ADescription); },
                    AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::HistoryChargeAsync(
    double AChargeID, const std::string& ADescription, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCharge::Detail::HistoryCharge(AChargeID, ADescription); },
                          AOptions);
}

void TPVClient::HistoryChargeAsync(
    double AChargeID, const std::string& ADescription,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCharge::Detail::HistoryCharge(AChargeID, ADescription); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVCarnet::TPVCarneResponse> TPVClient::CreateCarnet(
    const PVCarnet::TPVCarnet& ACarnet, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::CreateCarnet(ACarnet); }, AOptions);
}

std::future<std::unique_ptr<PVCarnet::TPVCarneResponse>> TPVClient::CreateCarnetAsync(
    const PVCarnet::TPVCarnet& ACarnet, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::CreateCarnet(ACarnet); }, AOptions);
}

void TPVClient::CreateCarnetAsync(
    const PVCarnet::TPVCarnet& ACarnet,
    TPVCallback<std::unique_ptr<PVCarnet::TPVCarneResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::CreateCarnet(ACarnet); }, std::move(ACallback),
                  AOptions);
}

// GetCarnet takes an int32_t ID where the other carnet calls take a double.
std::unique_ptr<PVCarnet::TPVCarneDetail> TPVClient::GetCarnet(int32_t ACarnetID,
                                                               const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::GetCarnet(ACarnetID); }, AOptions);
}

std::future<std::unique_ptr<PVCarnet::TPVCarneDetail>> TPVClient::GetCarnetAsync(
    int32_t ACarnetID, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::GetCarnet(ACarnetID); }, AOptions);
}

void TPVClient::GetCarnetAsync(int32_t ACarnetID,
                               TPVCallback<std::unique_ptr<PVCarnet::TPVCarneDetail>> ACallback,
                               const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::GetCarnet(ACarnetID); }, std::move(ACallback),
                  AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelCarnet(
    double ACarnetID, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::CancelCarnet(ACarnetID); }, AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::CancelCarnetAsync(
    double ACarnetID, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::CancelCarnet(ACarnetID); }, AOptions);
}

void TPVClient::CancelCarnetAsync(
    double ACarnetID, TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::CancelCarnet(ACarnetID); }, std::move(ACallback),
                  AOptions);
}

// Uses PVCarnet's own GetCharge description, whose answer is a TPVChargeCarnet.
std::unique_ptr<PVCarnet::TPVChargeCarnet> TPVClient::CarnetGetCharge(
    double AChargeID, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::GetCharge(AChargeID); }, AOptions);
}

std::future<std::unique_ptr<PVCarnet::TPVChargeCarnet>> TPVClient::CarnetGetChargeAsync(
    double AChargeID, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::GetCharge(AChargeID); }, AOptions);
}

void TPVClient::CarnetGetChargeAsync(
    double AChargeID, TPVCallback<std::unique_ptr<PVCarnet::TPVChargeCarnet>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::GetCharge(AChargeID); }, std::move(ACallback),
                  AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CarnetUpdateMetadata(
    double ACarnetID, const PVCharge::TPVMetadata& AMetadata, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::UpdateMetadata(ACarnetID, AMetadata); },
                    AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::CarnetUpdateMetadataAsync(
    double ACarnetID, const PVCharge::TPVMetadata& AMetadata, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::UpdateMetadata(ACarnetID, AMetadata); },
                          AOptions);
}

void TPVClient::CarnetUpdateMetadataAsync(
    double ACarnetID, const PVCharge::TPVMetadata& AMetadata,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::UpdateMetadata(ACarnetID, AMetadata); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::UpdateParcel(
    double ACarnetID, int32_t AParcel, const std::string& AExpireAt,
    const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::UpdateParcel(ACarnetID, AParcel, AExpireAt); },
                    AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::UpdateParcelAsync(
    double ACarnetID, int32_t AParcel, const std::string& AExpireAt,
    const TPVCallOptions& AOptions) {
  return FImpl->RunFuture(
      [&] { return PVCarnet::Detail::UpdateParcel(ACarnetID, AParcel, AExpireAt); }, AOptions);
}

void TPVClient::UpdateParcelAsync(
    double ACarnetID, int32_t AParcel, const std::string& AExpireAt,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::UpdateParcel(ACarnetID, AParcel, AExpireAt); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::CancelParcel(
    double ACarnetID, int32_t AParcel, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::CancelParcel(ACarnetID, AParcel); }, AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::CancelParcelAsync(
    double ACarnetID, int32_t AParcel, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::CancelParcel(ACarnetID, AParcel); },
                          AOptions);
}

void TPVClient::CancelParcelAsync(
    double ACarnetID, int32_t AParcel,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::CancelParcel(ACarnetID, AParcel); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCarnet(
    double ACarnetID, const std::string& AEmail, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::ResendCarnet(ACarnetID, AEmail); }, AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::ResendCarnetAsync(
    double ACarnetID, const std::string& AEmail, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::ResendCarnet(ACarnetID, AEmail); },
                          AOptions);
}

void TPVClient::ResendCarnetAsync(
    double ACarnetID, const std::string& AEmail,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::ResendCarnet(ACarnetID, AEmail); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::ResendCarneParcel(
    double ACarnetID, int32_t AParcel, const std::string& AEmail, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::ResendCarneParcel(ACarnetID, AParcel, AEmail); },
                    AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::ResendCarneParcelAsync(
    double ACarnetID, int32_t AParcel, const std::string& AEmail, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture(
      [&] { return PVCarnet::Detail::ResendCarneParcel(ACarnetID, AParcel, AEmail); }, AOptions);
}

void TPVClient::ResendCarneParcelAsync(
    double ACarnetID, int32_t AParcel, const std::string& AEmail,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::ResendCarneParcel(ACarnetID, AParcel, AEmail); },
                  std::move(ACallback), AOptions);
}

std::unique_ptr<PVRequest::TPVCodeResponse> TPVClient::HistoryCarnet(
    double ACarnetID, const std::string& ADescription, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVCarnet::Detail::HistoryCarnet(ACarnetID, ADescription); },
                    AOptions);
}

std::future<std::unique_ptr<PVRequest::TPVCodeResponse>> TPVClient::HistoryCarnetAsync(
    double ACarnetID, const std::string& ADescription, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVCarnet::Detail::HistoryCarnet(ACarnetID, ADescription); },
                          AOptions);
}

void TPVClient::HistoryCarnetAsync(
    double ACarnetID, const std::string& ADescription,
    TPVCallback<std::unique_ptr<PVRequest::TPVCodeResponse>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVCarnet::Detail::HistoryCarnet(ACarnetID, ADescription); },
                  std::move(ACallback), AOptions);
}

// A request path that starts with "notification/" is logged with its token masked by LoggedPath.
std::unique_ptr<PVNotification::TPVNotificationResult> TPVClient::NotificationGet(
    const std::string& AToken, const TPVCallOptions& AOptions) {
  return FImpl->Run([&] { return PVNotification::Detail::NotificationGet(AToken); }, AOptions);
}

std::future<std::unique_ptr<PVNotification::TPVNotificationResult>> TPVClient::NotificationGetAsync(
    const std::string& AToken, const TPVCallOptions& AOptions) {
  return FImpl->RunFuture([&] { return PVNotification::Detail::NotificationGet(AToken); },
                          AOptions);
}

void TPVClient::NotificationGetAsync(
    const std::string& AToken,
    TPVCallback<std::unique_ptr<PVNotification::TPVNotificationResult>> ACallback,
    const TPVCallOptions& AOptions) {
  FImpl->RunAsync([&] { return PVNotification::Detail::NotificationGet(AToken); },
                  std::move(ACallback), AOptions);
}

}  // namespace PVClient

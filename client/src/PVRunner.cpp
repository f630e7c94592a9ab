/*
 * Runs the steps and HTTP exchanges of client calls in one of two ways. TLocalRunner serves a
 * blocking call: its exchanges run inline on the caller's thread, and RunUntil drains their
 * completions, posted steps and due timers under one mutex and condition variable. TEventLoop owns
 * a thread that drives a libcurl multi handle with epoll. Exchange queues a TTransfer, and
 * LaunchWaiting gives at most FMaxConnections of them an easy handle. The socket and timer
 * callbacks keep the epoll set and a deadline current, and ReadEnded hands finished handles to
 * EndTransfer, which retries a stale connection once or completes the call. When a TPVTransport is
 * given, both runners skip libcurl and answer through PerformThroughSeam.
 */
#include "PVRunner.h"

#include <curl/curl.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "PVText.h"

namespace PVClient::Detail {

using PVRequest::Detail::TAnswer;
using PVRequest::Detail::TLimits;
using PVRequest::Detail::TRequest;

namespace {

// Folds only ASCII A–Z, which is enough for header names such as "Retry-After".
bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           const auto Lower = [](char C) {
             return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
           };
           return Lower(X) == Lower(Y);
         });
}

// A fake's exchange, held to the limits libcurl's would be held to.
TAnswer PerformThroughSeam(TPVTransport& ASeam, const TRequest& ARequest, const TLimits& ALimits) {
  TPVTransportRequest R;
  R.Method = ARequest.Method;
  R.Url = ARequest.Url;
  R.Headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // Each "Name: value" line is split at its first colon and the value is trimmed, so
  // "authorization: Bearer x" becomes ("authorization", "Bearer x").
  for (const std::string& Line : ARequest.Headers) {
    const size_t Colon = Line.find(':');
    R.Headers.emplace_back(Line.substr(0, Colon),
                           std::string(PVLib::PVTrim(std::string_view(Line).substr(Colon + 1))));
  }
  if (ARequest.Method != "GET") R.Body = std::string(ARequest.Body);
  // Only the total limit reaches the seam; the connect and stall limits do not apply here.
  R.TimeoutSeconds = ALimits.TotalSeconds;
  TPVTransportAnswer Got;
  try {
    Got = ASeam.Exchange(R);
  } catch (const PVLib::EPVTransportError&) {
    throw;
  } catch (const std::exception& E) {
    // Any other exception becomes a transport error with the final flag true, the same flag that
    // Cancelled sets when the request may have reached the server.
    throw PVLib::EPVTransportError(E.what(), 0, PVLib::TTransportKind::Other, true);
  }
  // The size is checked once the whole body is in hand, not while it streams. An answer of exactly
  // MaxResponseBytes passes.
  if (Got.Body.size() > ALimits.MaxResponseBytes)
    throw PVLib::EPVTransportError(
        "the answer is larger than " + std::to_string(ALimits.MaxResponseBytes) + " bytes", 0,
        PVLib::TTransportKind::TooLarge, true);
  TAnswer A;
  A.Status = Got.Status;
  const std::string_view Reason = PVRequest::Detail::ReasonPhrase(Got.Status);
  // The status line is built from the code: 404 gives "HTTP/1.1 404 Not Found", and an unlisted
  // 299 gives "HTTP/1.1 299".
  A.StatusLine = "HTTP/1.1 " + std::to_string(Got.Status) +
                 (Reason.empty() ? std::string() : " " + std::string(Reason));
  for (const auto& [Name, Value] : Got.Headers) {
    if (!EqualsNoCase(Name, "Retry-After")) continue;
    unsigned long Seconds = 0;
    // Only whole delta-seconds count: "120" gives 120, while a date or "5s" leaves TAnswer's
    // default. When there are several such headers, the last valid one wins.
    const auto [End, Ec] = std::from_chars(Value.data(), Value.data() + Value.size(), Seconds);
    if (Ec == std::errc() && End == Value.data() + Value.size())
      A.RetryAfterSeconds = static_cast<double>(Seconds);
  }
  A.Body = PVLib::Detail::SanitizeUtf8(std::move(Got.Body));
  return A;
}

}  // namespace

TAnswer PerformHere(PVRequest::Detail::TTransport& ATransport, TPVTransport* ASeam,
                    const TRequest& ARequest, const TLimits& ALimits,
                    const std::stop_token& AStop) {
  // Checked before anything is sent, so a call stopped in advance fails as Cancelled(false). On
  // the seam path AStop is not looked at again.
  if (AStop.stop_requested()) throw PVRequest::Detail::Cancelled(false);
  if (ASeam) return PerformThroughSeam(*ASeam, ARequest, ALimits);
  return ATransport.Perform(ARequest, ALimits, AStop);
}

// ---------------------------------------------------------------------------

void TLocalRunner::Post(TStep AStep) {
  {
    std::lock_guard<std::mutex> Lock(FGuard);
    FPosted.push_back(std::move(AStep));
  }
  // The notify comes after the lock is released, so the woken thread does not block on FGuard at
  // once.
  FWake.notify_one();
}

TTimer TLocalRunner::At(Clock::time_point AWhen, TStep AStep) {
  std::lock_guard<std::mutex> Lock(FGuard);
  // The increasing number keeps keys unique at equal times. The map orders by time and then
  // number, so timers due at the same instant fire in creation order.
  const TTimer Timer{AWhen, FNextTimer++};
  FTimers.emplace(Timer, std::move(AStep));
  return Timer;
}

void TLocalRunner::Cancel(const TTimer& ATimer) {
  std::lock_guard<std::mutex> Lock(FGuard);
  // Erasing a timer that already ran, or was never set, does nothing.
  FTimers.erase(ATimer);
}

void TLocalRunner::Exchange(const TRequest& ARequest, const TLimits& ALimits, std::stop_token AStop,
                            TExchangeDone ADone) {
  TAnswer Answer;
  std::exception_ptr Failure;
  try {
    // The exchange blocks here. Its completion is posted rather than called directly, so ADone
    // always runs from RunUntil like any other step.
    Answer = PerformHere(FTransport, FSeam, ARequest, ALimits, AStop);
  } catch (...) {
    Failure = std::current_exception();
  }
  Post([Done = std::move(ADone), Answer = std::move(Answer), Failure]() mutable {
    Done(std::move(Answer), Failure);
  });
}

// Posted steps take priority over due timers. ADone is evaluated with FGuard held, so it must not
// Post, At or Cancel on this runner. Once ADone holds, due timers are no longer run.
void TLocalRunner::RunUntil(const std::function<bool()>& ADone) {
  for (;;) {
    TStep Step;
    {
      std::unique_lock<std::mutex> Lock(FGuard);
      for (;;) {
        if (ADone()) {
          if (FPosted.empty()) return;
          Step = std::move(FPosted.front());
          FPosted.pop_front();
          break;
        }
        if (!FPosted.empty()) {
          Step = std::move(FPosted.front());
          FPosted.pop_front();
          break;
        }
        // The map's first entry is the earliest due timer.
        if (!FTimers.empty() && FTimers.begin()->first.first <= Clock::now()) {
          Step = std::move(FTimers.begin()->second);
          FTimers.erase(FTimers.begin());
          break;
        }
        // The outer loop re-checks everything after a wake, so a spurious wake-up or an early
        // return from wait_until is harmless.
        if (FTimers.empty())
          FWake.wait(Lock);
        else
          FWake.wait_until(Lock, FTimers.begin()->first.first);
      }
    }
    // The step runs without the lock, so it can post or set timers on this runner.
    Step();
  }
}

// ---------------------------------------------------------------------------

struct TEventLoop::TTransfer {
  // CURLOPT_PRIVATE points at this field, and ReadEnded reads the ID back through it.
  uint64_t Id = 0;
  CURL* Easy = nullptr;
  TRequest Request;
  TLimits Limits;
  // TExchange keeps references to Request and Limits, so both live here beside it, in a heap
  // object whose address does not move.
  std::unique_ptr<PVRequest::Detail::TExchange> Exchange;
  // Set after a stale connection has been retried once, so a second stale failure is not retried.
  bool Fresh = false;
  // True once the transfer holds an easy handle and counts toward FRunning.
  bool Started = false;
  TExchangeDone Done;
  std::unique_ptr<std::stop_callback<std::function<void()>>> OnStop;
};

TEventLoop::TEventLoop(std::shared_ptr<PVRequest::Detail::TTransport> ATransport,
                       std::shared_ptr<TPVTransport> ASeam, int AMaxConnections)
    : FTransport(std::move(ATransport)),
      FSeam(std::move(ASeam)),
      FMaxConnections(std::max(1, AMaxConnections)) {
  CURLM* Multi = curl_multi_init();
  FPoll = epoll_create1(EPOLL_CLOEXEC);
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event Event{};
  Event.events = EPOLLIN;
  Event.data.fd = FWakeFd;
  // If any resource fails, everything created so far is released before the throw.
  if (!Multi || FPoll < 0 || FWakeFd < 0 || epoll_ctl(FPoll, EPOLL_CTL_ADD, FWakeFd, &Event) != 0) {
    if (Multi) curl_multi_cleanup(Multi);
    if (FPoll >= 0) close(FPoll);
    if (FWakeFd >= 0) close(FWakeFd);
    throw PVLib::EPVException("cannot create the HTTP client");
  }
  curl_multi_setopt(Multi, CURLMOPT_SOCKETFUNCTION, &TEventLoop::OnSocket);
  curl_multi_setopt(Multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(Multi, CURLMOPT_TIMERFUNCTION, &TEventLoop::OnCurlTimer);
  curl_multi_setopt(Multi, CURLMOPT_TIMERDATA, this);
  const long Connections = std::max(1, AMaxConnections);
  // The same cap applies per host, in total and to the connection cache, so at most Connections
  // sockets exist at once.
  curl_multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS, Connections);
  curl_multi_setopt(Multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, Connections);
  // HTTP/1.1 only: one request per connection at a time, kept alive.
  curl_multi_setopt(Multi, CURLMOPT_PIPELINING, 0L);
  curl_multi_setopt(Multi, CURLMOPT_MAXCONNECTS, Connections);
  FMulti = Multi;
  // The thread starts last, after FMulti is set, because Run reads it at once.
  FThread = std::thread([this] { Run(); });
}

void TEventLoop::Stop() {
  {
    std::lock_guard<std::mutex> Lock(FGuard);
    // Once this is set, Post drops every new step, including those posted by destructors below.
    FStopping = true;
  }
  Wake();
  // After the join, only the calling thread touches the maps, so the cleanup needs no lock.
  if (FThread.joinable()) FThread.join();
  // Started handles leave the multi and are kept for ~TEventLoop to free. Resetting OnStop stops
  // any later stop request from posting.
  for (auto& [Id, T] : FTransfers) {
    if (T->Started) {
      curl_multi_remove_handle(static_cast<CURLM*>(FMulti), T->Easy);
      FIdleEasy.push_back(T->Easy);
    }
    T->OnStop.reset();
  }
  FWaiting.clear();
  // Moved out first: what they hold may post here while they go.
  auto Transfers = std::move(FTransfers);
  auto Timers = std::move(FTimers);
  std::deque<TStep> Posted;
  {
    std::lock_guard<std::mutex> Lock(FGuard);
    Posted.swap(FPosted);
  }
  // Pending transfers are destroyed without their Done ever being called.
  Transfers.clear();
  Timers.clear();
  Posted.clear();
}

TEventLoop::~TEventLoop() {
  Stop();
  // Stop has already moved every started handle into FIdleEasy, so every easy handle the loop made
  // is freed before the multi.
  for (void* E : FIdleEasy) curl_easy_cleanup(static_cast<CURL*>(E));
  // Closing the connections still calls OnSocket: the epoll set goes last.
  curl_multi_cleanup(static_cast<CURLM*>(FMulti));
  close(FPoll);
  close(FWakeFd);
}

void TEventLoop::Wake() {
  // Adds 1 to the eventfd counter. The descriptor is non-blocking, so a full counter makes the
  // write fail instead of block.
  const uint64_t One = 1;
  // Nothing to do when the write fails: the counter is full, so a wake is pending.
  [[maybe_unused]] const ssize_t Written = write(FWakeFd, &One, sizeof One);
}

int TEventLoop::OnSocket(void*, int ASocket, int AWhat, void* ALoop, void*) {
  auto* Self = static_cast<TEventLoop*>(ALoop);
  if (AWhat == CURL_POLL_REMOVE) {
    // Fails harmlessly when the socket is already closed.
    epoll_ctl(Self->FPoll, EPOLL_CTL_DEL, ASocket, nullptr);
    return 0;
  }
  epoll_event Event{};
  Event.events =
      ((AWhat & CURL_POLL_IN) ? EPOLLIN : 0U) | ((AWhat & CURL_POLL_OUT) ? EPOLLOUT : 0U);
  Event.data.fd = ASocket;
  // MOD first and ADD on ENOENT, so one path serves both new and changed sockets. Without EPOLLET
  // the watch is level-triggered, so data left unread is reported again next round.
  if (epoll_ctl(Self->FPoll, EPOLL_CTL_MOD, ASocket, &Event) != 0 && errno == ENOENT)
    epoll_ctl(Self->FPoll, EPOLL_CTL_ADD, ASocket, &Event);
  return 0;
}

int TEventLoop::OnCurlTimer(void*, long AMillis, void* ALoop) {
  auto* Self = static_cast<TEventLoop*>(ALoop);
  // libcurl passes -1 to cancel its timeout. 0 makes the deadline due now, and WaitMillis then
  // returns 0.
  if (AMillis < 0)
    Self->FCurlDue.reset();
  else
    Self->FCurlDue = Clock::now() + std::chrono::milliseconds(AMillis);
  return 0;
}

void TEventLoop::Post(TStep AStep) {
  {
    std::lock_guard<std::mutex> Lock(FGuard);
    if (FStopping) return;
    FPosted.push_back(std::move(AStep));
    // One wake until the loop takes what is posted; none from the loop itself.
    if (FWoken || std::this_thread::get_id() == FThread.get_id()) return;
    FWoken = true;
  }
  Wake();
}

TTimer TEventLoop::At(Clock::time_point AWhen, TStep AStep) {
  // No lock is taken: FTimers and FNextTimer belong to the loop thread alone.
  const TTimer Timer{AWhen, FNextTimer++};
  FTimers.emplace(Timer, std::move(AStep));
  return Timer;
}

void TEventLoop::Cancel(const TTimer& ATimer) {
  FTimers.erase(ATimer);
}

void TEventLoop::Exchange(const TRequest& ARequest, const TLimits& ALimits, std::stop_token AStop,
                          TExchangeDone ADone) {
  if (FSeam || AStop.stop_requested()) {
    // A fake answers at once, here; so does a call already stopped.
    TAnswer Answer;
    std::exception_ptr Failure;
    try {
      // This runs on the loop thread and holds up every other transfer until the exchange ends.
      Answer = PerformHere(*FTransport, FSeam.get(), ARequest, ALimits, AStop);
    } catch (...) {
      Failure = std::current_exception();
    }
    Post([Done = std::move(ADone), Answer = std::move(Answer), Failure]() mutable {
      Done(std::move(Answer), Failure);
    });
    return;
  }
  auto T = std::make_unique<TTransfer>();
  T->Id = FNextId++;
  T->Request = ARequest;
  T->Limits = ALimits;
  T->Exchange = std::make_unique<PVRequest::Detail::TExchange>(T->Request, T->Limits);
  T->Done = std::move(ADone);
  const uint64_t Id = T->Id;
  TTransfer& Transfer = *T;
  FTransfers.emplace(Id, std::move(T));
  // Stopping aborts the transfer from this thread, where the handle lives.
  Transfer.OnStop = std::make_unique<std::stop_callback<std::function<void()>>>(
      std::move(AStop), std::function<void()>([this, Id] {
        Post([this, Id] { EndTransfer(Id, CURLE_ABORTED_BY_CALLBACK, true); });
      }));
  FWaiting.push_back(Id);
  // The transfer starts at once if fewer than FMaxConnections are running; otherwise it keeps its
  // place in FWaiting.
  LaunchWaiting();
}

void TEventLoop::LaunchWaiting() {
  // Transfers beyond the connections wait here, in order, without a handle:
  // libcurl then only sees what can run, and a thousand calls in flight hold
  // MaxConnections handles, not a thousand.
  while (FRunning < FMaxConnections && !FWaiting.empty()) {
    const uint64_t Id = FWaiting.front();
    FWaiting.pop_front();
    const auto Found = FTransfers.find(Id);
    if (Found == FTransfers.end()) continue;  // cancelled while waiting
    TTransfer& T = *Found->second;
    if (!FIdleEasy.empty()) {
      // Idle handles are reused last-in first-out, keeping whatever TLS sessions each one holds.
      T.Easy = static_cast<CURL*>(FIdleEasy.back());
      FIdleEasy.pop_back();
    } else {
      T.Easy = curl_easy_init();
    }
    if (!T.Easy) {
      // The transfer is not Started, so EndTransfer reports the failure as a transport error of
      // kind Other without touching the multi.
      EndTransfer(Id, CURLE_OUT_OF_MEMORY, false);
      continue;
    }
    T.Started = true;
    ++FRunning;
    StartTransfer(T);
  }
}

void TEventLoop::StartTransfer(TTransfer& ATransfer) {
  // Prepare resets the handle's options and sets them all again, so a handle reused from another
  // transfer carries no earlier settings.
  ATransfer.Exchange->Prepare(ATransfer.Easy, FTransport->Share(), ATransfer.Fresh);
  // The ID lives in the heap-allocated TTransfer, so the pointer stays valid while the handle
  // runs.
  curl_easy_setopt(ATransfer.Easy, CURLOPT_PRIVATE, &ATransfer.Id);
  curl_multi_add_handle(static_cast<CURLM*>(FMulti), ATransfer.Easy);
}

void TEventLoop::EndTransfer(uint64_t AId, int ACode, bool AAborted) {
  const auto Found = FTransfers.find(AId);
  if (Found == FTransfers.end()) return;  // ended already
  TTransfer& T = *Found->second;
  // Removing the handle first also lets the stale-retry branch below add it to the multi again.
  if (T.Started) curl_multi_remove_handle(static_cast<CURLM*>(FMulti), T.Easy);
  TAnswer Answer;
  std::exception_ptr Failure;
  if (!T.Started) {
    Failure = std::make_exception_ptr(
        AAborted ? PVRequest::Detail::Cancelled(false)
                 : PVLib::EPVTransportError(curl_easy_strerror(static_cast<CURLcode>(ACode)), ACode,
                                            PVLib::TTransportKind::Other, false));
  } else if (AAborted) {
    Failure = std::make_exception_ptr(PVRequest::Detail::Cancelled(T.Exchange->Abandon(T.Easy)));
    // Its connection may be half-way through an exchange: the handle goes.
    curl_easy_cleanup(T.Easy);
    T.Easy = nullptr;
  } else {
    // Only the first try may be retried, on a fresh connection with the same transfer. Fresh stops
    // a second retry.
    if (!T.Fresh && T.Exchange->Stale(T.Easy, ACode)) {
      T.Fresh = true;
      StartTransfer(T);
      return;
    }
    try {
      Answer = T.Exchange->Finish(T.Easy, ACode);
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  std::unique_ptr<TTransfer> Ended = std::move(Found->second);
  // The transfer leaves the map before Done runs, so a stop posted later, or a new exchange
  // started by Done, cannot find it.
  FTransfers.erase(Found);
  if (Ended->Started) --FRunning;
  if (Ended->Easy) FIdleEasy.push_back(Ended->Easy);
  // Without waiting for a stop callback that may be running on another
  // thread: it only posts, and the post finds no transfer.
  Ended->OnStop.reset();
  // Waiting transfers get the freed slot before Done runs.
  LaunchWaiting();
  Ended->Done(std::move(Answer), Failure);
}

void TEventLoop::ReadEnded() {
  int Left = 0;
  // Finished handles are found only after curl_multi_socket_action. Messages other than
  // CURLMSG_DONE are skipped.
  while (CURLMsg* Msg = curl_multi_info_read(static_cast<CURLM*>(FMulti), &Left)) {
    if (Msg->msg != CURLMSG_DONE) continue;
    void* Private = nullptr;
    curl_easy_getinfo(Msg->easy_handle, CURLINFO_PRIVATE, &Private);
    const CURLcode Code = Msg->data.result;
    // The transfer owns the ID and outlives its handle's place in the multi.
    EndTransfer(*static_cast<const uint64_t*>(Private), Code, false);
  }
}

int TEventLoop::WaitMillis() {
  {
    std::lock_guard<std::mutex> Lock(FGuard);
    // When steps are already waiting, epoll only polls and does not wait.
    if (!FPosted.empty()) return 0;
  }
  // An upper bound only: anything posted wakes the loop at once.
  Clock::time_point Until = Clock::now() + std::chrono::seconds(1);
  if (!FTimers.empty()) Until = std::min(Until, FTimers.begin()->first.first);
  if (FCurlDue) Until = std::min(Until, *FCurlDue);
  // Rounding up keeps a deadline 0.3 ms away from giving 0 and spinning. A timer 2.5 s away still
  // waits at most 1000 ms, and a past deadline gives 0.
  const auto Millis = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now());
  return static_cast<int>(std::clamp<long long>(Millis.count(), 0, 1000));
}

void TEventLoop::Run() {
  CURLM* Multi = static_cast<CURLM*>(FMulti);
  constexpr int MaxEvents = 64;
  epoll_event Events[MaxEvents];
  for (;;) {
    std::deque<TStep> Steps;
    {
      std::lock_guard<std::mutex> Lock(FGuard);
      if (FStopping) return;
      // Swapping under the lock takes every posted step at once. Steps those steps post wait for
      // the next round.
      Steps.swap(FPosted);
      FWoken = false;
    }
    for (TStep& Step : Steps) Step();
    // Checked against now on each pass, so a due timer set by an earlier step in this loop also
    // runs in this round.
    while (!FTimers.empty() && FTimers.begin()->first.first <= Clock::now()) {
      TStep Step = std::move(FTimers.begin()->second);
      FTimers.erase(FTimers.begin());
      Step();
    }
    int Running = 0;
    const int Ready = epoll_wait(FPoll, Events, MaxEvents, WaitMillis());
    for (int I = 0; I < Ready; ++I) {
      if (Events[I].data.fd == FWakeFd) {
        uint64_t Count = 0;
        // Reading the eventfd resets its counter to zero, so it stops reporting ready.
        [[maybe_unused]] const ssize_t Read = read(FWakeFd, &Count, sizeof Count);
        continue;
      }
      int Mask = 0;
      if (Events[I].events & EPOLLIN) Mask |= CURL_CSELECT_IN;
      if (Events[I].events & EPOLLOUT) Mask |= CURL_CSELECT_OUT;
      // An error or hang-up is passed to libcurl as CURL_CSELECT_ERR, so it can fail the transfer.
      if (Events[I].events & (EPOLLERR | EPOLLHUP)) Mask |= CURL_CSELECT_ERR;
      curl_multi_socket_action(Multi, Events[I].data.fd, Mask, &Running);
    }
    // Serves libcurl's own timeout, such as a connect or stall limit, when no socket became ready.
    if (FCurlDue && *FCurlDue <= Clock::now()) {
      FCurlDue.reset();
      curl_multi_socket_action(Multi, CURL_SOCKET_TIMEOUT, 0, &Running);
    }
    ReadEnded();
  }
}

}  // namespace PVClient::Detail

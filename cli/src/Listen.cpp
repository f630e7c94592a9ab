#include "Listen.h"

#include <curl/curl.h>
#include <pagvela/PVNotification.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "CallbackServer.h"
#include "Diagnostics.h"
#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

using TClock = std::chrono::steady_clock;

// Callbacks taken but not yet looked up, printed and forwarded; past it the
// provider is answered 503 and sends the callback again later.
constexpr size_t MaxInFlight = 64;
constexpr int LookupWorkers = 4;
// How long a stop by signal lets the work in hand finish.
constexpr auto StopGrace = std::chrono::milliseconds(1500);

// Only http and https, no credentials in the URL: it is printed.
void CheckForwardUrl(const std::string& AUrl) {
  std::string Rest;
  for (const char* Scheme : {"http://", "https://"})
    if (AUrl.rfind(Scheme, 0) == 0) Rest = AUrl.substr(std::string_view(Scheme).size());
  const std::string Authority = Rest.substr(0, Rest.find_first_of("/?#"));
  if (Authority.empty()) throw TUsageError("--forward-to must be an http:// or https:// URL");
  if (Authority.find('@') != std::string::npos)
    throw TUsageError("--forward-to: user names and passwords in the URL are not supported");
  for (const char C : AUrl)
    if (static_cast<unsigned char>(C) <= 32 || C == 0x7f)
      throw TUsageError("--forward-to: the URL holds blanks or control characters");
}

struct TCallback {
  uint64_t Sequence = 0;
  std::string Token, Body, ContentType;
};

struct TLookedUp {
  TCallback Callback;
  std::string Answer, Failure;
};

// POSTs callbacks to the --forward-to URL on one kept-alive connection, each
// within the deadline whatever the receiver does.
class TForwarder {
 public:
  TForwarder(std::string AUrl, double ATimeoutSeconds)
      : FUrl(std::move(AUrl)), FCurl(curl_easy_init()), FTimeoutSeconds(ATimeoutSeconds) {}
  ~TForwarder() {
    if (FCurl) curl_easy_cleanup(FCurl);
  }
  TForwarder(const TForwarder&) = delete;
  TForwarder& operator=(const TForwarder&) = delete;

  // The receiver's status; 0 with AError when no answer came in time.
  long Post(const TCallback& ACallback, std::string& AError) {
    if (!FCurl) {
      AError = "libcurl could not start";
      return 0;
    }
    std::string Type = ACallback.ContentType;
    if (Type.empty() || std::any_of(Type.begin(), Type.end(), [](char C) {
          return static_cast<unsigned char>(C) < 32 || C == 0x7f;
        }))
      Type = "application/x-www-form-urlencoded";
    curl_slist* Headers = curl_slist_append(nullptr, ("Content-Type: " + Type).c_str());
    Headers = curl_slist_append(Headers, "Expect:");
    const auto Millis = static_cast<long>(FTimeoutSeconds * 1000);
    curl_easy_setopt(FCurl, CURLOPT_URL, FUrl.c_str());
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(FCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(FCurl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_TIMEOUT_MS, std::max(1L, Millis));
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, Headers);
    curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, ACallback.Body.data());
    curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(ACallback.Body.size()));
    curl_easy_setopt(
        FCurl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t ASize, size_t ACount, void*) { return ASize * ACount; });
    const CURLcode Code = curl_easy_perform(FCurl);
    curl_slist_free_all(Headers);
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, nullptr);
    if (Code != CURLE_OK) {
      AError = curl_easy_strerror(Code);
      return 0;
    }
    long Status = 0;
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &Status);
    return Status;
  }

 private:
  std::string FUrl;
  CURL* FCurl;
  double FTimeoutSeconds;
};

PVClient::TPVClientOptions LookupOptions(const PVClient::TPVClientOptions& AOptions,
                                         double ASeconds) {
  PVClient::TPVClientOptions O = AOptions;
  O.CallTimeoutSeconds = ASeconds;
  O.RequestTimeoutSeconds =
      O.RequestTimeoutSeconds > 0 ? std::min(O.RequestTimeoutSeconds, ASeconds) : ASeconds;
  return O;
}

// The callbacks pass from the server's thread to the lookup workers, which
// work on several at once, then to one printer, which takes their results in
// the order the callbacks came (so no object's events are reordered), then to
// one forwarder, in the same order. Each stage has its own deadline, and a
// slow forward holds no lookup or printing.
class TListener {
 public:
  TListener(TContext& C, const TListenArgs& A)
      : FContext(C),
        FArgs(A),
        FLookup(LookupOptions(C.Client.Options(), A.TimeoutSeconds)),
        FForwarder(A.ForwardTo.empty()
                       ? nullptr
                       : std::make_unique<TForwarder>(A.ForwardTo, A.TimeoutSeconds)) {}

  // On the server's thread: takes the callback or refuses it, never waiting.
  TCallbackAnswer Handle(const TCallbackRequest& ARequest) {
    TCallback Callback;
    try {
      Callback.Token = PVNotification::PVReadCallbackToken(ARequest.Body);
    } catch (const std::exception& E) {
      Diagnose(std::string("callback refused: ") + E.what());
      return Answer(400, "no notification token");
    }
    Callback.Body = ARequest.Body;
    Callback.ContentType = ARequest.ContentType;
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FArgs.MaxEvents > 0 && FAccepted >= FArgs.MaxEvents)
        return Answer(503, "not accepting callbacks");
      if (FInFlight >= MaxInFlight) {
        if (!FFull)
          Diagnose("callbacks answered 503 while " + std::to_string(MaxInFlight) +
                   " are in hand; the provider sends them again later");
        FFull = true;
        TCallbackAnswer Busy = Answer(503, "busy, send it again later");
        Busy.Headers.emplace_back("Retry-After", "5");
        return Busy;
      }
      ++FAccepted;
      ++FInFlight;
      Callback.Sequence = FNextSequence++;
      FLookups.push_back(std::move(Callback));
    }
    FChanged.notify_all();
    return Answer(200, "ok");
  }

  void Start() {
    const auto Run = [this](void (TListener::*ALoop)()) {
      FThreads.emplace_back([this, ALoop] {
        (this->*ALoop)();
        std::lock_guard<std::mutex> Lock(FMutex);
        --FRunning;
        FChanged.notify_all();
      });
    };
    FRunning = LookupWorkers + 1 + (FForwarder ? 1 : 0);
    for (int I = 0; I < LookupWorkers; ++I) Run(&TListener::LookupLoop);
    Run(&TListener::PrintLoop);
    if (FForwarder) Run(&TListener::ForwardLoop);
  }

  bool Done() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FArgs.MaxEvents > 0 && FProcessed >= FArgs.MaxEvents;
  }

  // Lets the work in hand finish until ADeadline; false when some is still
  // running then (the threads are left to the process's end).
  bool Stop(TClock::time_point ADeadline) {
    std::unique_lock<std::mutex> Lock(FMutex);
    FStop = true;
    FChanged.notify_all();
    if (!FChanged.wait_until(Lock, ADeadline, [&] { return FRunning == 0; })) return false;
    Lock.unlock();
    for (auto& T : FThreads) T.join();
    return true;
  }

  int Processed() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FProcessed;
  }

  size_t InHand() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FInFlight;
  }

 private:
  static TCallbackAnswer Answer(int AStatus, const std::string& AText) {
    TCallbackAnswer A;
    A.Status = AStatus;
    A.Body = AText + "\n";
    return A;
  }

  // Whether a loop ends: stopping, and nothing left in hand.
  bool Ending() const { return FStop && FInFlight == 0; }

  void LookupLoop() {
    for (;;) {
      TLookedUp Result;
      {
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [&] { return !FLookups.empty() || Ending(); });
        if (FLookups.empty()) return;
        Result.Callback = std::move(FLookups.front());
        FLookups.pop_front();
      }
      try {
        Result.Answer = LookUpNotification(FLookup, Result.Callback.Token);
      } catch (const std::exception& E) {
        Result.Failure = E.what();
      }
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        const uint64_t Sequence = Result.Callback.Sequence;
        FResults.emplace(Sequence, std::move(Result));
      }
      FChanged.notify_all();
    }
  }

  void PrintLoop() {
    for (;;) {
      TLookedUp Next;
      {
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [&] { return FResults.count(FNextPrinted) != 0 || Ending(); });
        const auto It = FResults.find(FNextPrinted);
        if (It == FResults.end()) return;
        Next = std::move(It->second);
        FResults.erase(It);
        ++FNextPrinted;
      }
      Print(Next);
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FForwarder)
        FForwards.push_back(std::move(Next.Callback));
      else
        Finish();
      FChanged.notify_all();
    }
  }

  void ForwardLoop() {
    for (;;) {
      TCallback Next;
      {
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [&] { return !FForwards.empty() || Ending(); });
        if (FForwards.empty()) return;
        Next = std::move(FForwards.front());
        FForwards.pop_front();
      }
      std::string Error;
      const long Status = FForwarder->Post(Next, Error);
      if (Status == 0) {
        Diagnose("forwarding to " + FArgs.ForwardTo + " failed: " + Error);
      } else if (FContext.Mode == TOutputMode::Text) {
        std::lock_guard<std::mutex> Lock(FOutMutex);
        FContext.Out << "  forwarded to " << FArgs.ForwardTo << ": " << Status << std::endl;
      }
      std::lock_guard<std::mutex> Lock(FMutex);
      Finish();
      FChanged.notify_all();
    }
  }

  // Under FMutex.
  void Finish() {
    --FInFlight;
    ++FProcessed;
    if (FInFlight < MaxInFlight / 2) FFull = false;
  }

  void Print(const TLookedUp& AResult) {
    if (!AResult.Failure.empty()) {
      Diagnose("lookup of a callback's token failed: " + AResult.Failure);
      return;
    }
    std::string Text;
    if (FContext.Mode == TOutputMode::Json) {
      std::ostringstream Out;
      PrintAnswer(Out, AResult.Answer);
      Text = Out.str();
    } else {
      try {
        for (const auto& Event : ReadEvents(AResult.Answer)) {
          // Every token lists the object's events so far; show each once.
          if (Event.Id != 0 && !FSeen.insert(Event.Id).second) continue;
          Text += FContext.Mode == TOutputMode::Quiet
                      ? std::to_string(Event.Type == "carnet" ? Event.CarnetId : Event.ChargeId)
                      : EventLine(Event);
          Text += '\n';
        }
      } catch (const std::exception& E) {
        Diagnose(std::string("lookup of a callback's token failed: ") + E.what());
        return;
      }
    }
    std::lock_guard<std::mutex> Lock(FOutMutex);
    FContext.Out << Text << std::flush;
  }

  TContext& FContext;
  const TListenArgs& FArgs;
  PVClient::TPVClient FLookup;
  const std::unique_ptr<TForwarder> FForwarder;
  std::set<int64_t> FSeen;  // printer only
  std::mutex FOutMutex;     // whole lines on standard output

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TCallback> FLookups;
  std::map<uint64_t, TLookedUp> FResults;  // looked up, waiting for their turn
  std::deque<TCallback> FForwards;
  uint64_t FNextSequence = 0, FNextPrinted = 0;
  size_t FInFlight = 0;
  int FAccepted = 0, FProcessed = 0, FRunning = 0;
  bool FStop = false, FFull = false;
  std::vector<std::thread> FThreads;
};

}  // namespace

int Listen(TContext& C, const TListenArgs& A) {
  if (A.Port < 0 || A.Port > 65535) throw TUsageError("--port must be from 0 to 65535");
  if (A.MaxEvents < 0) throw TUsageError("--max-events must be 0 or more");
  if (A.Cert.empty() != A.Key.empty()) throw TUsageError("--cert and --key go together");
  if (!A.ForwardTo.empty()) CheckForwardUrl(A.ForwardTo);
  TListener Listener(C, A);
  TCallbackServer Server(
      [&](const TCallbackRequest& ARequest) { return Listener.Handle(ARequest); }, {}, A.Cert,
      A.Key);

  // Blocked before any thread starts, so that only the wait below takes them.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  // Loopback only: the listener is a development tool, not a public endpoint.
  const int Port = Server.Bind(A.Port);
  if (Port < 0) {
    Diagnose("cannot listen on 127.0.0.1:" + std::to_string(A.Port) + " (in use?)");
    return 2;
  }
  Listener.Start();
  Server.Start();
  std::cerr << "Listening on " << (A.Cert.empty() ? "http" : "https") << "://127.0.0.1:" << Port
            << "/" << (A.ForwardTo.empty() ? "" : ", forwarding to " + A.ForwardTo)
            << "; Ctrl-C stops." << std::endl;

  const timespec Tick{0, 100L * 1000 * 1000};
  while (!Listener.Done()) {
    if (sigtimedwait(&Signals, nullptr, &Tick) > 0) break;
  }
  const TClock::time_point Deadline = TClock::now() + StopGrace;
  Server.Stop();
  if (!Listener.Stop(Deadline)) {
    // A lookup or forward that outlasts the grace cannot be interrupted: the
    // process ends without waiting for it.
    std::cout.flush();
    std::cerr << "Stopped after " << Listener.Processed() << " callback(s); " << Listener.InHand()
              << " still in hand were left." << std::endl;
    std::_Exit(0);
  }
  std::cerr << "Stopped after " << Listener.Processed() << " callback(s)." << std::endl;
  return 0;
}

}  // namespace PagvelaCli

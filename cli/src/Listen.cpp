#include "Listen.h"

#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <pagvela/PVNotification.h>
#include "Diagnostics.h"
#include "Settings.h"
#include "TerminalText.h"
#include "UrlEncoding.h"
#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

constexpr size_t MaxCallbackBytes = size_t{64} * 1024;

struct TTarget {
  std::string Base;  // scheme://authority
  std::string Path;  // path and query, from "/"
};

// Only http and https, no credentials in the URL: it is printed.
TTarget ParseForwardUrl(const std::string& AUrl) {
  TTarget T;
  std::string Rest;
  for (const char* Scheme : {"http://", "https://"}) {
    if (AUrl.rfind(Scheme, 0) == 0) {
      T.Base = Scheme;
      Rest = AUrl.substr(T.Base.size());
    }
  }
  const size_t End = Rest.find_first_of("/?");
  const std::string Authority = Rest.substr(0, End);
  if (T.Base.empty() || Authority.empty())
    throw TUsageError("--forward-to must be an http:// or https:// URL");
  if (Authority.find('@') != std::string::npos)
    throw TUsageError("--forward-to: user names and passwords in the URL are not supported");
  for (const char C : AUrl)
    if (static_cast<unsigned char>(C) <= 32 || C == 0x7f)
      throw TUsageError("--forward-to: the URL holds blanks or control characters");
  T.Base += Authority;
  T.Path = End == std::string::npos ? "/" : Rest.substr(End);
  if (T.Path[0] == '?') T.Path = "/" + T.Path;
  return T;
}

struct TCallback {
  std::string Token, Body, ContentType;
};

class TListener {
 public:
  TListener(TContext& C, const TListenArgs& A) : FContext(C), FArgs(A) {
    if (!A.ForwardTo.empty()) FForward = ParseForwardUrl(A.ForwardTo);
  }

  // Answers at once and leaves the lookup to the worker, so that a slow API
  // cannot make the provider's delivery time out; one worker keeps the order.
  void Handle(const httplib::Request& AReq, httplib::Response& ARes) {
    TCallback Callback;
    try {
      Callback.Token = PVNotification::PVReadCallbackToken(AReq.body);
    } catch (const std::exception& E) {
      Warn(std::string("callback refused: ") + E.what());
      ARes.status = 400;
      ARes.set_content("no notification token\n", "text/plain");
      return;
    }
    Callback.Body = AReq.body;
    Callback.ContentType = AReq.get_header_value("Content-Type");
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FArgs.MaxEvents > 0 && FAccepted >= FArgs.MaxEvents) {
        ARes.status = 503;
        ARes.set_content("not accepting callbacks\n", "text/plain");
        return;
      }
      ++FAccepted;
      FQueue.push_back(std::move(Callback));
    }
    FWake.notify_all();
    ARes.status = 200;
    ARes.set_content("ok\n", "text/plain");
  }

  void Work() {
    for (;;) {
      TCallback Next;
      {
        std::unique_lock<std::mutex> Lock(FMutex);
        FWake.wait(Lock, [&] { return FStop || !FQueue.empty(); });
        if (FStop) return;
        Next = std::move(FQueue.front());
        FQueue.pop_front();
      }
      Process(Next);
      std::lock_guard<std::mutex> Lock(FMutex);
      ++FProcessed;
      if (FArgs.MaxEvents > 0 && FProcessed >= FArgs.MaxEvents) FDone = true;
    }
  }

  bool Done() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FDone;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
  }

  int Processed() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FProcessed;
  }

 private:
  void Warn(const std::string& AText) { Diagnose(AText); }

  void Process(const TCallback& ACallback) {
    std::ostream& Out = FContext.Out;
    try {
      const std::string Answer =
          FContext.Client.Send("GET", "notification/" + EncodeSegment(ACallback.Token), {});
      if (FContext.Mode == TOutputMode::Json) {
        Out << PrintableJson(Answer) << (Answer.empty() || Answer.back() != '\n' ? "\n" : "");
      } else {
        for (const auto& Event : ReadEvents(Answer)) {
          // Every token lists the object's events so far; show each once.
          if (Event.Id != 0 && !FSeen.insert(Event.Id).second) continue;
          if (FContext.Mode == TOutputMode::Quiet)
            Out << (Event.Type == "carnet" ? Event.CarnetId : Event.ChargeId) << '\n';
          else
            Out << EventLine(Event) << '\n';
        }
      }
      Out.flush();
    } catch (const std::exception& E) {
      Warn(std::string("lookup of a callback's token failed: ") + E.what());
    }
    if (FForward) Forward(ACallback);
  }

  void Forward(const TCallback& ACallback) {
    httplib::Client Client(FForward->Base);
    Client.set_follow_location(false);
    Client.enable_server_certificate_verification(true);
    const auto Seconds = static_cast<time_t>(FArgs.TimeoutSeconds);
    Client.set_connection_timeout(Seconds, 0);
    Client.set_read_timeout(Seconds, 0);
    Client.set_write_timeout(Seconds, 0);
    const std::string Type =
        ACallback.ContentType.empty() ? "application/x-www-form-urlencoded" : ACallback.ContentType;
    const auto Result = Client.Post(FForward->Path.c_str(), ACallback.Body, Type.c_str());
    if (!Result) {
      Warn("forwarding to " + FArgs.ForwardTo + " failed: " + httplib::to_string(Result.error()));
      return;
    }
    if (FContext.Mode == TOutputMode::Text) {
      FContext.Out << "  forwarded to " << FArgs.ForwardTo << ": " << Result->status << std::endl;
    }
  }

  TContext& FContext;
  const TListenArgs& FArgs;
  std::optional<TTarget> FForward;
  std::set<int64_t> FSeen;  // worker only

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TCallback> FQueue;
  int FAccepted = 0, FProcessed = 0;
  bool FDone = false, FStop = false;
  std::mutex FErrMutex;
};

}  // namespace

int Listen(TContext& C, const TListenArgs& A) {
  if (A.Port < 0 || A.Port > 65535) throw TUsageError("--port must be from 0 to 65535");
  if (A.MaxEvents < 0) throw TUsageError("--max-events must be 0 or more");
  if (A.Cert.empty() != A.Key.empty()) throw TUsageError("--cert and --key go together");
  TListener Listener(C, A);

  // Blocked before any thread starts, so that only the wait below takes them.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  std::unique_ptr<httplib::Server> Server;
  if (A.Cert.empty()) {
    Server = std::make_unique<httplib::Server>();
  } else {
    auto Secure = std::make_unique<httplib::SSLServer>(A.Cert.c_str(), A.Key.c_str());
    if (!Secure->is_valid())
      throw TUsageError("cannot load the certificate " + A.Cert + " and key " + A.Key);
    Server = std::move(Secure);
  }
  Server->set_payload_max_length(MaxCallbackBytes);
  Server->Post(".*", [&](const httplib::Request& Req, httplib::Response& Res) {
    Listener.Handle(Req, Res);
  });

  // Loopback only: the listener is a development tool, not a public endpoint.
  const int Port = A.Port == 0 ? Server->bind_to_any_port("127.0.0.1")
                               : (Server->bind_to_port("127.0.0.1", A.Port) ? A.Port : -1);
  if (Port < 0) {
    std::cerr << "pagvela: cannot listen on 127.0.0.1:" << A.Port << " (in use?)\n";
    return 2;
  }
  std::thread Worker([&] { Listener.Work(); });
  std::thread Serving([&] { Server->listen_after_bind(); });
  std::cerr << "Listening on " << (A.Cert.empty() ? "http" : "https") << "://127.0.0.1:" << Port
            << "/" << (A.ForwardTo.empty() ? "" : ", forwarding to " + A.ForwardTo)
            << "; Ctrl-C stops." << std::endl;

  const timespec Tick{0, 100L * 1000 * 1000};
  while (!Listener.Done()) {
    if (sigtimedwait(&Signals, nullptr, &Tick) > 0) break;
  }
  Server->stop();
  Serving.join();
  Listener.Stop();
  Worker.join();
  std::cerr << "Stopped after " << Listener.Processed() << " callback(s)." << std::endl;
  return 0;
}

}  // namespace PagvelaCli

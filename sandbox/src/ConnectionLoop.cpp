/*
 * Runs the server's connections on one poll thread plus FLimits.Workers worker threads. The poll
 * thread owns the connections in FWaiting and hands any whose socket is ready to FReady under
 * FMutex. A worker takes one, advances it without blocking, and then either drops it or puts it in
 * FReturned and writes to the wake pipe, so the poll thread moves it back. Each connection goes
 * Handshake → Idle → Request → Idle, or into Linger after a refusal, and each phase sets its own
 * deadline. Listen must come before Start, and Stop expects the shared stopping flag to be already
 * set.
 */
#include "ConnectionLoop.h"

#include "Answers.h"
#include "Signals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace PagvelaSandbox::Detail {
namespace {

using TClock = std::chrono::steady_clock;
using TStep = TTlsConnection::TStep;

// After a refusal the peer may still be sending; this much of it is read and
// thrown away before closing, so that the refusal reaches it.
constexpr size_t LingerBytes = 4u << 20;
constexpr std::chrono::milliseconds LingerTime{1000};

// The request line without its version, for the log; bounded, since it may be
// all the refused head there is.
std::string RequestLine(std::string_view AInput) {
  // Example: "GET /x HTTP/1.1\r\n…" gives "GET /x". An empty line gives "request".
  std::string_view Line = AInput.substr(0, AInput.find_first_of("\r\n"));
  const size_t Version = Line.rfind(" HTTP/");
  if (Version != std::string_view::npos) Line = Line.substr(0, Version);
  if (Line.size() > 512) return std::string(Line.substr(0, 512)) + "...";
  return Line.empty() ? std::string("request") : std::string(Line);
}

}  // namespace

// Owned by exactly one thread at a time: in FWaiting by the poll thread, and in FReady or
// FReturned only between threads, under FMutex.
struct TConnectionLoop::TConnection {
  enum class TPhase { Handshake, Idle, Request, Linger };

  TConnection(SSL_CTX* AContext, int ASock, const TConnectionLimits& ALimits)
      : Tls(AContext, ASock), Framer(ALimits.MaxHead, ALimits.MaxBody) {}

  TTlsConnection Tls;
  TPhase Phase = TPhase::Handshake;
  // When the current phase runs out: the handshake, idle, request or linger limit, each set where
  // the phase begins.
  TClock::time_point Deadline;
  bool WantWrite = false;  // what the next step waits for
  std::string Input;       // received, not yet served
  TRequestFramer Framer;
  bool ContinueSent = false;
  // Requests answered so far, compared against FLimits.RequestsPerConnection to mark the last one.
  int Served = 0;
  // Bytes still to read and throw away while lingering.
  size_t LingerLeft = 0;
};

using TPhase = TConnectionLoop::TConnection::TPhase;

TConnectionLoop::TConnectionLoop(SSL_CTX* AContext, TConnectionLimits ALimits, TServe AServe,
                                 TLog& ALog, const std::atomic<bool>& AStopping)
    : FContext(AContext),
      FLimits(ALimits),
      FServe(std::move(AServe)),
      FLog(ALog),
      FStopping(AStopping) {}

TConnectionLoop::~TConnectionLoop() {
  for (int Fd : {FListen, FWakeRead, FWakeWrite}) {
    if (Fd >= 0) ::close(Fd);
  }
}

int TConnectionLoop::Listen(int APort) {
  // Binds only to 127.0.0.1. With APort 0 the kernel picks a port, and the port read back through
  // getsockname is what the function returns.
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int Yes = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof Yes);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(static_cast<uint16_t>(APort));
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Addr;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 ||
      ::listen(FListen, SOMAXCONN) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&Addr), &Length) != 0) {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(APort));
  }
  return ntohs(Addr.sin_port);
}

// The wake pipe is non-blocking on both ends, so the loop can drain it and workers never block
// writing to it.
void TConnectionLoop::Start() {
  int Wake[2];
  if (pipe2(Wake, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  FWakeRead = Wake[0];
  FWakeWrite = Wake[1];
  FLoopThread = std::thread([this] { Loop(); });
  for (int I = 0; I < FLimits.Workers; ++I) FWorkers.emplace_back([this] { Work(); });
}

// The loop and workers leave only once FStopping is true. The notify happens under the lock so no
// worker can miss it between its check and its wait. Connections still queued are dropped after
// the joins.
void TConnectionLoop::Stop() {
  Wake();
  if (FLoopThread.joinable()) FLoopThread.join();
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    FReadyChanged.notify_all();
  }
  for (auto& Worker : FWorkers) Worker.join();
  FWorkers.clear();
  FReady.clear();
  FReturned.clear();
}

void TConnectionLoop::Wake() {
  // A full pipe already wakes the loop: a failed write loses nothing.
  if (FWakeWrite >= 0 && ::write(FWakeWrite, "x", 1) < 0) return;
}

void TConnectionLoop::Loop() {
  BlockSigpipe();
  std::vector<pollfd> Fds;
  // Hand and the deadline sweep leave empty pointers in FWaiting, and this removes them.
  auto Compact = [this] {
    std::erase_if(FWaiting, [](const auto& AConnection) { return !AConnection; });
  };
  while (!FStopping) {
    const auto Now = TClock::now();
    const bool Accepting = Now >= FAcceptPausedUntil;
    // With accepting paused, the poll wakes when the pause ends. Otherwise it wakes within a
    // second, or sooner at the nearest deadline.
    auto WakeAt = Accepting ? Now + std::chrono::seconds(1) : FAcceptPausedUntil;
    Fds.clear();
    Fds.push_back({FWakeRead, POLLIN, 0});
    // poll ignores a negative descriptor, so the listening socket drops out of the set while
    // accepting is paused.
    Fds.push_back({Accepting ? FListen : -1, POLLIN, 0});
    for (const auto& C : FWaiting) {
      Fds.push_back({C->Tls.Socket(), static_cast<short>(C->WantWrite ? POLLOUT : POLLIN), 0});
      WakeAt = std::min(WakeAt, C->Deadline);
    }
    const auto Wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(WakeAt - Now).count() + 1;
    if (::poll(Fds.data(), Fds.size(), static_cast<int>(std::clamp<int64_t>(Wait, 0, 1000))) < 0 &&
        errno != EINTR)
      break;

    // Whatever is ready goes to a worker: TLS and requests cost CPU, not waiting.
    for (size_t I = 0; I + 2 < Fds.size(); ++I) {
      if (Fds[I + 2].revents != 0) Hand(std::move(FWaiting[I]));
    }
    Compact();
    if (Fds[0].revents != 0) {
      char Drain[64];
      while (::read(FWakeRead, Drain, sizeof Drain) > 0) {
      }
      std::lock_guard<std::mutex> Lock(FMutex);
      // Returned connections rejoin only after compaction, so the pairing above was already used
      // up.
      for (auto& C : FReturned) FWaiting.push_back(std::move(C));
      FReturned.clear();
    }
    if (Fds[1].revents != 0) Accept();

    const auto After = TClock::now();
    // Connections returned or accepted in this pass were given fresh deadlines and are not dropped
    // here. Only a timeout in the Request phase is logged.
    for (auto& C : FWaiting) {
      if (After < C->Deadline) continue;
      if (C->Phase == TPhase::Request)
        FLog.Line(RequestLine(C->Input) + " -> closed: the request did not come whole in time");
      C.reset();
    }
    Compact();
  }
  FWaiting.clear();
  ::close(FListen);
  FListen = -1;
}

void TConnectionLoop::Accept() {
  // At most 64 connections per wakeup, so one burst cannot hold up the rest of the loop.
  for (int I = 0; I < 64; ++I) {
    const int Sock = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Sock < 0) {
      // Out of descriptors: the waiting connection nearest its deadline makes room.
      if (errno == EMFILE || errno == ENFILE) EvictOne();
      return;
    }
    int One = 1;
    setsockopt(Sock, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    // At the limit, the connection nearest its deadline is closed to make room for the new one.
    if (FWaiting.size() >= FLimits.MaxWaiting) EvictOne();
    auto C = std::make_unique<TConnection>(FContext, Sock, FLimits);
    // A connection whose TLS setup failed is dropped here, which releases the accepted socket with
    // it.
    if (!C->Tls.Valid()) continue;
    C->Deadline = TClock::now() + FLimits.Handshake;
    FWaiting.push_back(std::move(C));  // its hello wakes the next poll
  }
}

void TConnectionLoop::EvictOne() {
  auto Oldest =
      std::min_element(FWaiting.begin(), FWaiting.end(), [](const auto& Left, const auto& Right) {
        // Empty pointers sort last, so the minimum is the earliest deadline among live
        // connections.
        return Left && (!Right || Left->Deadline < Right->Deadline);
      });
  if (Oldest != FWaiting.end() && *Oldest) {
    FWaiting.erase(Oldest);
  } else {
    // Nothing to close: accepting waits a little instead of spinning.
    FAcceptPausedUntil = TClock::now() + std::chrono::milliseconds(50);
  }
}

// As far as the connection goes without waiting: the handshake, then each
// request that has come whole, answered in turn.
TConnectionLoop::TNext TConnectionLoop::Advance(TConnection& AConnection) {
  while (!FStopping) {
    TStep Step = TStep::Failed;
    switch (AConnection.Phase) {
      case TPhase::Handshake:
        Step = AConnection.Tls.Handshake();
        // A finished handshake moves straight to Idle and loops again, so a request already
        // buffered is scanned without another poll.
        if (Step == TStep::Done) {
          AwaitRequest(AConnection);
          continue;
        }
        break;
      case TPhase::Idle:
      case TPhase::Request:
        switch (AConnection.Framer.Scan(AConnection.Input)) {
          case TRequestFramer::TState::Complete:
            // A request is served as soon as it is whole, so later requests already buffered are
            // answered in order.
            if (!Serve(AConnection)) return TNext::Close;
            AwaitRequest(AConnection);
            continue;
          case TRequestFramer::TState::Refused:
            // Refuse sets the phase to Linger, so the next pass starts discarding input.
            Refuse(AConnection, AConnection.Framer.RefusalStatus());
            continue;
          case TRequestFramer::TState::NeedMore:
            break;
        }
        // At most one 100 Continue per request, since ContinueSent is cleared only when a request
        // is served.
        if (AConnection.Framer.AwaitsContinue() && !AConnection.ContinueSent) {
          AConnection.ContinueSent = true;
          AConnection.Tls.TryWrite("HTTP/1.1 100 Continue\r\n\r\n");
        }
        Step = AConnection.Tls.ReadSome(AConnection.Input);
        if (Step == TStep::Done) {
          // The request deadline starts with the first bytes after idling, not when the previous
          // answer was sent.
          if (AConnection.Phase == TPhase::Idle) {
            AConnection.Phase = TPhase::Request;
            AConnection.Deadline = TClock::now() + FLimits.Request;
          }
          continue;
        }
        break;
      case TPhase::Linger:
        Step = AConnection.Tls.Discard(AConnection.LingerLeft);
        break;
    }
    // Failure, or Done in the Linger phase, closes the connection. Only a wait for the socket
    // keeps it, and it records which direction poll should watch.
    if (Step != TStep::WantRead && Step != TStep::WantWrite) return TNext::Close;
    AConnection.WantWrite = Step == TStep::WantWrite;
    return TNext::Wait;
  }
  return TNext::Close;
}

void TConnectionLoop::AwaitRequest(TConnection& AConnection) {
  AConnection.Phase = TPhase::Idle;
  AConnection.Deadline = TClock::now() + FLimits.Idle;
}

bool TConnectionLoop::Serve(TConnection& AConnection) {
  // The head is copied before TakeEngineRequest takes the request out of Input.
  std::string Head = AConnection.Input.substr(0, AConnection.Framer.HeadLength());
  std::string Request = AConnection.Framer.TakeEngineRequest(AConnection.Input);
  AConnection.Framer.Reset();
  AConnection.ContinueSent = false;
  TExchange Exchange(AConnection.Tls, std::move(Head), std::move(Request), FStopping);
  // The answer is told it is the last when the per-connection limit is reached or the server is
  // stopping.
  const bool Last = ++AConnection.Served >= FLimits.RequestsPerConnection || FStopping;
  TExchange::TCurrent Current(Exchange);
  // The connection stays open only if the handler agrees, the exchange was not silenced, and the
  // server is not stopping.
  return FServe(Exchange, Last) && !Exchange.Silenced() && !FStopping;
}

// Answers a request refused before routing, then lingers; see LingerBytes.
void TConnectionLoop::Refuse(TConnection& AConnection, int AStatus) {
  const std::string Body = FlatError(AStatus, "invalid_request", "Requisição inválida.");
  // Codes with no standard reason phrase are sent with "Error".
  const char* Reason = ReasonPhrase(AStatus);
  AConnection.Tls.TryWrite("HTTP/1.1 " + std::to_string(AStatus) + " " +
                           (Reason ? Reason : "Error") +
                           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                           std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body);
  // Logged before Input is emptied below, because the request line comes from it.
  FLog.Line(RequestLine(AConnection.Input) + " -> " + std::to_string(AStatus));
  // Sending is ended right after the answer. Lingering then only reads and discards, up to
  // LingerBytes or until LingerTime passes.
  AConnection.Tls.EndSending();
  AConnection.Phase = TPhase::Linger;
  AConnection.LingerLeft = LingerBytes;
  AConnection.Deadline = TClock::now() + LingerTime;
  // Swapping with an empty string releases the buffer's memory, which clear would keep.
  std::string().swap(AConnection.Input);
}

void TConnectionLoop::Hand(std::unique_ptr<TConnection> AConnection) {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    FReady.push_back(std::move(AConnection));
  }
  FReadyChanged.notify_one();
}

void TConnectionLoop::Work() {
  BlockSigpipe();
  for (;;) {
    std::unique_ptr<TConnection> C;
    {
      std::unique_lock<std::mutex> Lock(FMutex);
      // Stopping takes priority over queued work. A worker leaves even with connections in FReady,
      // and Stop clears them.
      FReadyChanged.wait(Lock, [this] { return FStopping || !FReady.empty(); });
      if (FStopping) return;
      C = std::move(FReady.front());
      FReady.pop_front();
    }
    // Advance runs outside the lock, so workers serve different connections at the same time.
    if (Advance(*C) == TNext::Close) continue;  // closes it
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FReturned.push_back(std::move(C));
    }
    // The wake pipe makes the poll thread pick up the returned connection without waiting out its
    // poll timeout.
    Wake();
  }
}

}  // namespace PagvelaSandbox::Detail

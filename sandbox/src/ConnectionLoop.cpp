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
  std::string_view line = AInput.substr(0, AInput.find_first_of("\r\n"));
  const size_t version = line.rfind(" HTTP/");
  if (version != std::string_view::npos) line = line.substr(0, version);
  if (line.size() > 512) return std::string(line.substr(0, 512)) + "...";
  return line.empty() ? std::string("request") : std::string(line);
}

}  // namespace

struct TConnectionLoop::TConnection {
  enum class TPhase { Handshake, Idle, Request, Linger };

  TConnection(SSL_CTX* AContext, int ASock, const TConnectionLimits& ALimits)
      : Tls(AContext, ASock), Framer(ALimits.MaxHead, ALimits.MaxBody) {}

  TTlsConnection Tls;
  TPhase Phase = TPhase::Handshake;
  TClock::time_point Deadline;
  bool WantWrite = false;  // what the next step waits for
  std::string Input;       // received, not yet served
  TRequestFramer Framer;
  bool ContinueSent = false;
  int Served = 0;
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
  for (int fd : {FListen, FWakeRead, FWakeWrite}) {
    if (fd >= 0) ::close(fd);
  }
}

int TConnectionLoop::Listen(int APort) {
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListen, SOMAXCONN) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(APort));
  }
  return ntohs(addr.sin_port);
}

void TConnectionLoop::Start() {
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
  FWakeRead = wake[0];
  FWakeWrite = wake[1];
  FLoopThread = std::thread([this] { Loop(); });
  for (int i = 0; i < FLimits.Workers; ++i) FWorkers.emplace_back([this] { Work(); });
}

void TConnectionLoop::Stop() {
  Wake();
  if (FLoopThread.joinable()) FLoopThread.join();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FReadyChanged.notify_all();
  }
  for (auto& worker : FWorkers) worker.join();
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
  std::vector<pollfd> fds;
  auto compact = [this] {
    std::erase_if(FWaiting, [](const auto& AConnection) { return !AConnection; });
  };
  while (!FStopping) {
    const auto now = TClock::now();
    const bool accepting = now >= FAcceptPausedUntil;
    auto wakeAt = accepting ? now + std::chrono::seconds(1) : FAcceptPausedUntil;
    fds.clear();
    fds.push_back({FWakeRead, POLLIN, 0});
    fds.push_back({accepting ? FListen : -1, POLLIN, 0});
    for (const auto& c : FWaiting) {
      fds.push_back({c->Tls.Socket(), static_cast<short>(c->WantWrite ? POLLOUT : POLLIN), 0});
      wakeAt = std::min(wakeAt, c->Deadline);
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<int64_t>(wait, 0, 1000))) < 0 &&
        errno != EINTR)
      break;

    // Whatever is ready goes to a worker: TLS and requests cost CPU, not waiting.
    for (size_t i = 0; i + 2 < fds.size(); ++i) {
      if (fds[i + 2].revents != 0) Hand(std::move(FWaiting[i]));
    }
    compact();
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(FWakeRead, drain, sizeof drain) > 0) {
      }
      std::lock_guard<std::mutex> lock(FMutex);
      for (auto& c : FReturned) FWaiting.push_back(std::move(c));
      FReturned.clear();
    }
    if (fds[1].revents != 0) Accept();

    const auto after = TClock::now();
    for (auto& c : FWaiting) {
      if (after < c->Deadline) continue;
      if (c->Phase == TPhase::Request)
        FLog.Line(RequestLine(c->Input) + " -> closed: the request did not come whole in time");
      c.reset();
    }
    compact();
  }
  FWaiting.clear();
  ::close(FListen);
  FListen = -1;
}

void TConnectionLoop::Accept() {
  for (int i = 0; i < 64; ++i) {
    const int sock = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock < 0) {
      // Out of descriptors: the waiting connection nearest its deadline makes room.
      if (errno == EMFILE || errno == ENFILE) EvictOne();
      return;
    }
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (FWaiting.size() >= FLimits.MaxWaiting) EvictOne();
    auto c = std::make_unique<TConnection>(FContext, sock, FLimits);
    if (!c->Tls.Valid()) continue;
    c->Deadline = TClock::now() + FLimits.Handshake;
    FWaiting.push_back(std::move(c));  // its hello wakes the next poll
  }
}

void TConnectionLoop::EvictOne() {
  auto oldest = std::min_element(
      FWaiting.begin(), FWaiting.end(),
      [](const auto& a, const auto& b) { return a && (!b || a->Deadline < b->Deadline); });
  if (oldest != FWaiting.end() && *oldest) {
    FWaiting.erase(oldest);
  } else {
    // Nothing to close: accepting waits a little instead of spinning.
    FAcceptPausedUntil = TClock::now() + std::chrono::milliseconds(50);
  }
}

// As far as the connection goes without waiting: the handshake, then each
// request that has come whole, answered in turn.
TConnectionLoop::TNext TConnectionLoop::Advance(TConnection& c) {
  while (!FStopping) {
    TStep step = TStep::Failed;
    switch (c.Phase) {
      case TPhase::Handshake:
        step = c.Tls.Handshake();
        if (step == TStep::Done) {
          AwaitRequest(c);
          continue;
        }
        break;
      case TPhase::Idle:
      case TPhase::Request:
        switch (c.Framer.Scan(c.Input)) {
          case TRequestFramer::TState::Complete:
            if (!Serve(c)) return TNext::Close;
            AwaitRequest(c);
            continue;
          case TRequestFramer::TState::Refused:
            Refuse(c, c.Framer.RefusalStatus());
            continue;
          case TRequestFramer::TState::NeedMore:
            break;
        }
        if (c.Framer.AwaitsContinue() && !c.ContinueSent) {
          c.ContinueSent = true;
          c.Tls.TryWrite("HTTP/1.1 100 Continue\r\n\r\n");
        }
        step = c.Tls.ReadSome(c.Input);
        if (step == TStep::Done) {
          if (c.Phase == TPhase::Idle) {
            c.Phase = TPhase::Request;
            c.Deadline = TClock::now() + FLimits.Request;
          }
          continue;
        }
        break;
      case TPhase::Linger:
        step = c.Tls.Discard(c.LingerLeft);
        break;
    }
    if (step != TStep::WantRead && step != TStep::WantWrite) return TNext::Close;
    c.WantWrite = step == TStep::WantWrite;
    return TNext::Wait;
  }
  return TNext::Close;
}

void TConnectionLoop::AwaitRequest(TConnection& c) {
  c.Phase = TPhase::Idle;
  c.Deadline = TClock::now() + FLimits.Idle;
}

bool TConnectionLoop::Serve(TConnection& c) {
  std::string head = c.Input.substr(0, c.Framer.HeadLength());
  std::string request = c.Framer.TakeEngineRequest(c.Input);
  c.Framer.Reset();
  c.ContinueSent = false;
  TExchange exchange(c.Tls, std::move(head), std::move(request), FStopping);
  const bool last = ++c.Served >= FLimits.RequestsPerConnection || FStopping;
  TExchange::TCurrent current(exchange);
  return FServe(exchange, last) && !exchange.Silenced() && !FStopping;
}

// Answers a request refused before routing, then lingers; see LingerBytes.
void TConnectionLoop::Refuse(TConnection& c, int AStatus) {
  const std::string body = FlatError(AStatus, "invalid_request", "Requisição inválida.");
  const char* reason = ReasonPhrase(AStatus);
  c.Tls.TryWrite("HTTP/1.1 " + std::to_string(AStatus) + " " + (reason ? reason : "Error") +
                 "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  FLog.Line(RequestLine(c.Input) + " -> " + std::to_string(AStatus));
  c.Tls.EndSending();
  c.Phase = TPhase::Linger;
  c.LingerLeft = LingerBytes;
  c.Deadline = TClock::now() + LingerTime;
  std::string().swap(c.Input);
}

void TConnectionLoop::Hand(std::unique_ptr<TConnection> AConnection) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FReady.push_back(std::move(AConnection));
  }
  FReadyChanged.notify_one();
}

void TConnectionLoop::Work() {
  BlockSigpipe();
  for (;;) {
    std::unique_ptr<TConnection> c;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FReadyChanged.wait(lock, [this] { return FStopping || !FReady.empty(); });
      if (FStopping) return;
      c = std::move(FReady.front());
      FReady.pop_front();
    }
    if (Advance(*c) == TNext::Close) continue;  // closes it
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FReturned.push_back(std::move(c));
    }
    Wake();
  }
}

}  // namespace PagvelaSandbox::Detail

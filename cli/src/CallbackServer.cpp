/*
 * A single poll loop that serves HTTP/1.1 callbacks on loopback, over TLS when a certificate is
 * given. Bind opens the listening socket and an eventfd, Start runs TImpl::Run on its own thread,
 * and Stop writes the eventfd and joins that thread. Each connection moves through Handshake,
 * Head, Body, Answer and Drain: Advance parses the head with ReadHead and, once the Content-Length
 * body is in, calls the handler once and queues the answer. Each answer carries Connection: close.
 * Deadlines, size limits and the connection count come from TServerLimits, and a handler exception
 * becomes a 503.
 */
#include "CallbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <list>

#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

using TClock = std::chrono::steady_clock;

// Converts fractional seconds to clock ticks: 0.5 gives now plus 500 ms.
TClock::time_point After(double ASeconds) {
  return TClock::now() +
         std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(ASeconds));
}

// A status not listed gets the generic reason phrase "Status".
const char* Reason(int AStatus) {
  switch (AStatus) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Every answer says Connection: close, so a connection never carries a second request. The
// handler's headers follow the fixed ones, and Content-Length counts the bytes of Body.
std::string AnswerText(const TCallbackAnswer& AAnswer) {
  std::string Text =
      "HTTP/1.1 " + std::to_string(AAnswer.Status) + " " + Reason(AAnswer.Status) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(AAnswer.Body.size()) +
      "\r\nConnection: close\r\n";
  for (const auto& [Name, Value] : AAnswer.Headers) Text += Name + ": " + Value + "\r\n";
  return Text + "\r\n" + AAnswer.Body;
}

TCallbackAnswer Refusal(int AStatus, std::string ABody) {
  TCallbackAnswer A;
  A.Status = AStatus;
  // The appended newline counts in Content-Length: "x" becomes "x\n", 2 bytes.
  A.Body = std::move(ABody) + "\n";
  return A;
}

// Compares ASCII case-insensitively. The cast to unsigned char keeps tolower defined for bytes
// above 0x7f.
bool SameName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// What the head asks of the body, or the answer that refuses it.
struct THead {
  TCallbackRequest Request;
  size_t BodyBytes = 0;
  bool Continue = false;  // Expect: 100-continue
  int Refused = 0;
  std::string Why;
};

// AHead ends before the blank line. The request line is cut at its first and last space: "POST /cb
// HTTP/1.1" gives Method "POST" and Target "/cb".
THead ReadHead(std::string_view AHead, size_t AMaxBody) {
  THead H;
  // Each refusal returns a copy of H with the status and reason set.
  const auto Refuse = [&](int AStatus, const char* AWhy) {
    H.Refused = AStatus;
    H.Why = AWhy;
    return H;
  };
  size_t End = AHead.find("\r\n");
  const std::string_view Line = AHead.substr(0, End);
  const size_t Space1 = Line.find(' '), Space2 = Line.rfind(' ');
  // Space2 == Space1 means the line has only one space, so it has no target.
  if (Space1 == std::string_view::npos || Space2 == Space1 ||
      Line.substr(Space2 + 1).rfind("HTTP/1.", 0) != 0)
    return Refuse(400, "not an HTTP/1 request");
  H.Request.Method = std::string(Line.substr(0, Space1));
  H.Request.Target = std::string(Line.substr(Space1 + 1, Space2 - Space1 - 1));
  bool HasLength = false;
  // Takes one header line per pass. When Next is npos the field runs to the end of AHead, and the
  // loop then stops.
  while (End != std::string_view::npos && End + 2 < AHead.size()) {
    const size_t Next = AHead.find("\r\n", End + 2);
    const std::string_view Field = AHead.substr(End + 2, Next - End - 2);
    End = Next;
    const size_t Colon = Field.find(':');
    if (Colon == std::string_view::npos || Colon == 0) return Refuse(400, "a malformed header");
    const std::string_view Name = Field.substr(0, Colon), Value = Trim(Field.substr(Colon + 1));
    if (SameName(Name, "Content-Length")) {
      size_t Bytes = 0;
      const auto [Ptr, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Bytes);
      // from_chars rejects a sign, a non-digit ("12abc") and overflow. A repeated Content-Length
      // must equal the first one.
      if (Error != std::errc() || Ptr != Value.data() + Value.size() ||
          (HasLength && Bytes != H.BodyBytes))
        return Refuse(400, "a malformed Content-Length");
      HasLength = true;
      H.BodyBytes = Bytes;
    } else if (SameName(Name, "Transfer-Encoding")) {
      // Chunked or other transfer codings are not read, so any Transfer-Encoding header gets a 411
      // at once.
      return Refuse(411, "send the callback with a Content-Length");
    } else if (SameName(Name, "Content-Type")) {
      H.Request.ContentType = std::string(Value);
    } else if (SameName(Name, "Expect") && SameName(Value, "100-continue")) {
      H.Continue = true;
    }
  }
  // Refusals found while reading the headers come before these checks, which then run in order:
  // 405, then 411, then 413.
  if (H.Request.Method != "POST") return Refuse(405, "only POST is answered");
  if (!HasLength) return Refuse(411, "send the callback with a Content-Length");
  // The body limit is checked from the header before any body byte is waited for.
  if (H.BodyBytes > AMaxBody) return Refuse(413, "the callback is too large");
  return H;
}

}  // namespace

class TCallbackServer::TImpl {
 public:
  TImpl(THandler AHandler, TServerLimits ALimits)
      : FHandler(std::move(AHandler)), FLimits(ALimits) {}

  // Runs after TCallbackServer's destructor has stopped and joined the loop thread, so no other
  // thread touches the connections.
  ~TImpl() {
    for (auto& C : FConnections) Close(C);
    if (FListen >= 0) close(FListen);
    if (FWake >= 0) close(FWake);
    if (FTls) SSL_CTX_free(FTls);
  }

  void LoadCertificate(const std::string& ACert, const std::string& AKey) {
    FTls = SSL_CTX_new(TLS_server_method());
    // Needs TLS 1.2 at least. Clearing the OpenSSL error queue on failure keeps stale errors out
    // of later SSL_get_error calls. A partly built FTls is freed by the destructor.
    if (!FTls || SSL_CTX_set_min_proto_version(FTls, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(FTls, ACert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FTls, AKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(FTls) != 1) {
      ERR_clear_error();
      throw TUsageError("cannot load the certificate " + ACert + " and key " + AKey);
    }
    // Partial writes let SSL_write return after sending part of the data. A moving write buffer
    // allows a retry after C.Out has grown and moved, for example when an answer is appended
    // behind an unfinished 100 Continue.
    SSL_CTX_set_mode(FTls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }

  // Returns the bound port, or -1 on failure. Port 0 lets the kernel choose, and getsockname reads
  // the chosen port back. Only loopback is bound.
  int Bind(int APort) {
    FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FWake < 0 || FListen < 0) return -1;
    const int On = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(APort));
    socklen_t Size = sizeof Address;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&Address), Size) != 0 ||
        listen(FListen, 128) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
      return -1;
    return ntohs(Address.sin_port);
  }

  // Called from another thread. Writing the non-blocking eventfd wakes poll in Run.
  void Stop() {
    const uint64_t One = 1;
    if (FWake >= 0 && write(FWake, &One, sizeof One) < 0) {
      // The counter cannot overflow from one write; nothing else can fail here.
    }
  }

  void Run() {
    std::vector<pollfd> Watched;
    for (;;) {
      // Index 0 is the wake fd, 1 is the listener, and 2 onward are the connections in list order.
      // The scan below relies on that order, so new connections are accepted only after it.
      Watched.assign({{FWake, POLLIN, 0}, {FListen, POLLIN, 0}});
      // The wait is at most one second, shortened to the earliest connection deadline.
      TClock::time_point Next = After(1);
      for (const auto& C : FConnections) {
        Watched.push_back({C.Fd, static_cast<short>(C.WantWrite ? POLLOUT : POLLIN), 0});
        Next = std::min(Next, C.Deadline);
      }
      // Rounding up makes a deadline 0.3 ms away wait 1 ms instead of spinning with a zero
      // timeout. A deadline already past gives 0.
      const auto Wait = std::chrono::ceil<std::chrono::milliseconds>(Next - TClock::now());
      poll(Watched.data(), Watched.size(), static_cast<int>(std::max<int64_t>(0, Wait.count())));
      // Any event on the wake fd ends the loop. Open connections are left for the destructor to
      // close.
      if (Watched[0].revents != 0) return;

      size_t I = 2;
      for (auto It = FConnections.begin(); It != FConnections.end(); ++I) {
        // Step runs only for a connection with events, including POLLHUP and POLLERR. The deadline
        // is checked for every connection, active or not.
        bool Keep = Watched[I].revents == 0 || Step(*It);
        if (Keep && TClock::now() >= It->Deadline) Keep = Late(*It);
        if (Keep) {
          ++It;
        } else {
          Close(*It);
          It = FConnections.erase(It);
        }
      }
      // Drains the accept queue after the scan so the indices in Watched still match the list.
      if (Watched[1].revents != 0) Accept();
    }
  }

 private:
  // Drain: the answer is out; what the client still sends is read and
  // dropped for a moment, so that closing does not reset the connection
  // before the client has read the answer.
  enum class TPhase { Handshake, Head, Body, Answer, Drain };

  // In holds the head and body, Out the bytes still to send, and Sent the offset already sent from
  // Out.
  struct TConnection {
    int Fd = -1;
    SSL* Tls = nullptr;
    TPhase Phase = TPhase::Head;
    TClock::time_point Accepted, Deadline;
    std::string In, Out;
    size_t Sent = 0;
    THead Head;
    size_t HeadBytes = 0;
    size_t Scanned = 0;  // of In, searched for the head's end
    size_t Drained = 0;
    bool WantWrite = false;
  };

  void Accept() {
    for (;;) {
      // The listener is non-blocking, so the loop ends when accept4 fails, normally with EAGAIN
      // once the queue is empty.
      const int Fd = accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (Fd < 0) return;
      // At the limit, the connection with the earliest Accepted time is closed to make room.
      if (FConnections.size() >= FLimits.MaxConnections) {
        // The oldest has waited longest for a request that a real client sends at once.
        auto Oldest = std::min_element(
            FConnections.begin(), FConnections.end(),
            [](const TConnection& A, const TConnection& B) { return A.Accepted < B.Accepted; });
        Close(*Oldest);
        FConnections.erase(Oldest);
      }
      TConnection C;
      C.Fd = Fd;
      C.Accepted = TClock::now();
      // The first deadline is HeadSeconds from accept and also covers the TLS handshake.
      C.Deadline = After(FLimits.HeadSeconds);
      if (FTls) {
        C.Tls = SSL_new(FTls);
        // A connection whose TLS object cannot be set up is closed and never listed.
        if (!C.Tls || SSL_set_fd(C.Tls, Fd) != 1) {
          Close(C);
          continue;
        }
        C.Phase = TPhase::Handshake;
      }
      FConnections.push_back(std::move(C));
    }
  }

  // In Drain, WriteAnswer has already sent close_notify, so a second SSL_shutdown is skipped.
  // ERR_clear_error drops whatever the shutdown queued.
  static void Close(TConnection& C) {
    if (C.Tls) {
      if (C.Phase != TPhase::Drain) SSL_shutdown(C.Tls);
      SSL_free(C.Tls);
      C.Tls = nullptr;
    }
    if (C.Fd >= 0) close(C.Fd);
    C.Fd = -1;
    ERR_clear_error();
  }

  // A deadline passed: a request still coming gets a 408; false to close.
  bool Late(TConnection& C) {
    // A handshake past its deadline is closed without an answer, as is an answer or drain that
    // outlives its own deadline.
    if (C.Phase != TPhase::Head && C.Phase != TPhase::Body) return false;
    Answer(C, Refusal(408, "the callback took too long"));
    // The 408 goes out as far as it can now. Its phase is Answer, so the next poll continues it,
    // and a later deadline closes it.
    return WriteAnswer(C);
  }

  // Reads or writes what is ready; false when the connection is done.
  bool Step(TConnection& C) {
    if (C.Phase == TPhase::Handshake) {
      // Non-blocking: WANT_READ or WANT_WRITE keeps the connection, and WantWrite makes Run poll
      // for POLLOUT.
      const int R = SSL_accept(C.Tls);
      if (R != 1) {
        const int E = SSL_get_error(C.Tls, R);
        C.WantWrite = E == SSL_ERROR_WANT_WRITE;
        return E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE;
      }
      // The client's first bytes may already sit in the TLS buffer: read now.
      C.Phase = TPhase::Head;
      C.WantWrite = false;
    }
    if (C.Phase == TPhase::Head || C.Phase == TPhase::Body) {
      // A 100 Continue that Advance could not send completely is finished before more body is
      // read.
      if (!C.Out.empty() && Flush(C) < 0) return false;  // 100 Continue
      const TRead R = Receive(C);
      Advance(C);
      // A peer that closes before the request is complete loses its connection. One that closes
      // after the request is complete still gets the answer written.
      if (R == TRead::Failed || (R == TRead::Ended && C.Phase != TPhase::Answer)) return false;
      if (C.Phase != TPhase::Answer) return true;
    }
    if (C.Phase == TPhase::Answer) return WriteAnswer(C);
    return Discard(C);
  }

  enum class TRead { More, Ended, Failed };

  TRead Receive(TConnection& C) {
    char Buffer[8192];
    for (;;) {
      // The 4 covers the blank line between head and body. Reading stops at the limit, so In never
      // exceeds it.
      const size_t Limit = FLimits.MaxHeadBytes + FLimits.MaxBodyBytes + 4;
      if (C.In.size() >= Limit) return TRead::More;
      const size_t Want = std::min(sizeof Buffer, Limit - C.In.size());
      if (C.Tls) {
        const int R = SSL_read(C.Tls, Buffer, static_cast<int>(Want));
        if (R <= 0) {
          const int E = SSL_get_error(C.Tls, R);
          C.WantWrite = E == SSL_ERROR_WANT_WRITE;
          if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) return TRead::More;
          return E == SSL_ERROR_ZERO_RETURN ? TRead::Ended : TRead::Failed;
        }
        C.In.append(Buffer, static_cast<size_t>(R));
      } else {
        const ssize_t N = read(C.Fd, Buffer, Want);
        // EINTR is treated as would-block and retried at the next poll.
        if (N < 0) return errno == EAGAIN || errno == EINTR ? TRead::More : TRead::Failed;
        if (N == 0) return TRead::Ended;
        C.In.append(Buffer, static_cast<size_t>(N));
      }
    }
  }

  // Appends after any pending 100 Continue. The deadline restarts at AnswerSeconds from now.
  void Answer(TConnection& C, const TCallbackAnswer& AAnswer) {
    C.Out += AnswerText(AAnswer);
    C.Phase = TPhase::Answer;
    C.Deadline = After(FLimits.AnswerSeconds);
  }

  // Sends the answer; once it is out, ends sending and drains.
  bool WriteAnswer(TConnection& C) {
    const int R = Flush(C);
    // 1 waits for the socket to take more, and -1 closes the connection.
    if (R != 0) return R > 0;
    if (C.Tls) SSL_shutdown(C.Tls);
    shutdown(C.Fd, SHUT_WR);
    C.Phase = TPhase::Drain;
    // Drain lasts at most one second, or less when the answer's deadline is earlier.
    C.Deadline = std::min(C.Deadline, After(1));
    // The request bytes are no longer needed, and shrink_to_fit releases their memory while
    // draining.
    C.In.clear();
    C.In.shrink_to_fit();
    return Discard(C);
  }

  // Reads and drops until the client closes, a little while at most.
  bool Discard(TConnection& C) {
    char Buffer[8192];
    for (;;) {
      // Reads the socket directly even under TLS, so drained records are dropped without being
      // decrypted.
      const ssize_t N = read(C.Fd, Buffer, sizeof Buffer);
      if (N < 0) return errno == EAGAIN || errno == EINTR;
      if (N == 0) return false;
      C.Drained += static_cast<size_t>(N);
      // Stops draining once the client has sent more than a whole request's worth.
      if (C.Drained > FLimits.MaxHeadBytes + FLimits.MaxBodyBytes) return false;
    }
  }

  void Advance(TConnection& C) {
    if (C.Phase == TPhase::Head) {
      // Starting 3 bytes before the previous scan end catches a separator split across reads: if
      // 100 bytes ending in "\r\n\r" were already scanned, the search starts at 97.
      const size_t End = C.In.find("\r\n\r\n", C.Scanned > 3 ? C.Scanned - 3 : 0);
      C.Scanned = C.In.size();
      // The size is checked whether or not the blank line has arrived. With MaxHeadBytes 8192,
      // 9000 bytes without a blank line give a 431.
      if ((End == std::string::npos ? C.In.size() : End) > FLimits.MaxHeadBytes)
        return Answer(C, Refusal(431, "the head is too large"));
      if (End == std::string::npos) return;
      // Adds 4 to skip past the "\r\n\r\n" separator.
      C.HeadBytes = End + 4;
      C.Head = ReadHead(std::string_view(C.In).substr(0, End), FLimits.MaxBodyBytes);
      if (C.Head.Refused != 0) return Answer(C, Refusal(C.Head.Refused, C.Head.Why));
      C.Phase = TPhase::Body;
      // The body deadline counts from accept, so RequestSeconds bounds the whole request, not only
      // the body.
      C.Deadline = C.Accepted + std::chrono::duration_cast<TClock::duration>(
                                    std::chrono::duration<double>(FLimits.RequestSeconds));
      // A 100 Continue is sent only when the body is not fully here yet.
      if (C.Head.Continue && C.In.size() < C.HeadBytes + C.Head.BodyBytes) {
        C.Out += "HTTP/1.1 100 Continue\r\n\r\n";
        Flush(C);
      }
    }
    // Checked straight after the head, because the body may come in the same read. Bytes after
    // BodyBytes are ignored.
    if (C.Phase == TPhase::Body && C.In.size() >= C.HeadBytes + C.Head.BodyBytes) {
      C.Head.Request.Body = C.In.substr(C.HeadBytes, C.Head.BodyBytes);
      TCallbackAnswer Result;
      try {
        // The handler runs on the loop thread, so no other connection is served until it returns.
        Result = FHandler(C.Head.Request);
      } catch (...) {
        Result = Refusal(503, "the callback could not be taken");
      }
      Answer(C, Result);
    }
  }

  // Writes what is pending: 1 when some is left, 0 when all went, -1 on failure.
  static int Flush(TConnection& C) {
    while (C.Sent < C.Out.size()) {
      const char* Data = C.Out.data() + C.Sent;
      const size_t Left = C.Out.size() - C.Sent;
      ssize_t N = 0;
      if (C.Tls) {
        const int R = SSL_write(C.Tls, Data, static_cast<int>(Left));
        if (R <= 0) {
          const int E = SSL_get_error(C.Tls, R);
          C.WantWrite = E == SSL_ERROR_WANT_WRITE;
          return E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE ? 1 : -1;
        }
        N = R;
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE.
        N = send(C.Fd, Data, Left, MSG_NOSIGNAL);
        if (N < 0) {
          C.WantWrite = errno == EAGAIN;
          return errno == EAGAIN || errno == EINTR ? 1 : -1;
        }
      }
      C.Sent += static_cast<size_t>(N);
    }
    // After a full write, Out is emptied and Sent reset so the next appended text starts at offset
    // 0.
    C.Out.clear();
    C.Sent = 0;
    C.WantWrite = false;
    return 0;
  }

  THandler FHandler;
  TServerLimits FLimits;
  SSL_CTX* FTls = nullptr;
  int FListen = -1, FWake = -1;
  // A list, so erasing one connection during the scan leaves the iterators of the others valid.
  std::list<TConnection> FConnections;
};

TCallbackServer::TCallbackServer(THandler AHandler, TServerLimits ALimits,
                                 const std::string& ACertFile, const std::string& AKeyFile)
    : FImpl(std::make_unique<TImpl>(std::move(AHandler), ALimits)) {
  // If either file is named, both are loaded. An empty path for the other makes LoadCertificate
  // throw.
  if (!ACertFile.empty() || !AKeyFile.empty()) FImpl->LoadCertificate(ACertFile, AKeyFile);
}

TCallbackServer::~TCallbackServer() {
  // Stops and joins the loop thread before FImpl is destroyed.
  Stop();
}

int TCallbackServer::Bind(int APort) {
  return FImpl->Bind(APort);
}

void TCallbackServer::Start() {
  // Call after a successful Bind: Run polls FWake and FListen.
  FThread = std::thread([this] { FImpl->Run(); });
}

void TCallbackServer::Stop() {
  FImpl->Stop();
  // A second call only writes the eventfd again, because the thread is no longer joinable.
  if (FThread.joinable()) FThread.join();
}

}  // namespace PagvelaCli

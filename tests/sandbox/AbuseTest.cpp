// A buggy or hostile local client, needing no credentials: whatever it sends
// gets a bounded answer, and the sandbox keeps answering everyone else.

#include "Gzip.h"
#include "SandboxTestSupport.h"
#include "support/ChildProcess.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace PagvelaSandbox;
using namespace std::chrono_literals;

namespace PagvelaTest {
namespace {

// One mebibyte (1 << 20 = 1,048,576 bytes), the body size the cases below are built around: a
// declared length far past it, chunks 64 KiB past it, and a gzip body that decodes to twice it.
constexpr size_t BodyCap = 1u << 20;

class TAbuseFixture : public TSandboxFixture {
 protected:
  // Returns a whole header line ending in CRLF, so it can be spliced between other header lines of
  // a hand-built request.
  std::string Bearer() const { return "authorization: Bearer " + Token + "\r\n"; }
};

// ATotal bytes in chunks of at most 64 KiB, without the last (empty) chunk.
std::string Chunks(size_t ATotal) {
  // Example: Chunks(BodyCap + 64 KiB) = 1,114,112 bytes makes 17 chunks, each "10000\r\n", then
  // 65,536 'x' bytes, then "\r\n". No terminating "0\r\n\r\n" is added; callers append it when the
  // body must end.
  std::string Out;
  // Sixteen bytes is enough because N never exceeds 65,536, whose size line "10000\r\n" takes 7
  // characters plus the terminator.
  char Size[16];
  for (size_t Left = ATotal; Left > 0;) {
    const size_t N = std::min<size_t>(Left, 64u << 10);
    // HTTP chunked encoding requires each chunk size line in hexadecimal.
    std::snprintf(Size, sizeof Size, "%zx\r\n", N);
    Out += Size + std::string(N, 'x') + "\r\n";
    Left -= N;
  }
  return Out;
}

// Room for AFiles open descriptors in this process; false when the hard limit forbids it.
bool RaiseOpenFileLimit(rlim_t AFiles) {
  // Only the soft limit is raised, and only up to the hard limit, which an unprivileged process
  // may do. Example: soft 256 and hard 1,048,576 with AFiles 820 sets soft to 820. Soft 1024
  // returns true untouched.
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return false;
  if (Limit.rlim_cur >= AFiles) return true;
  if (Limit.rlim_max < AFiles) return false;
  Limit.rlim_cur = AFiles;
  return setrlimit(RLIMIT_NOFILE, &Limit) == 0;
}

}  // namespace

TEST_F(TAbuseFixture, BodiesPastTheCapAreRefusedAtTheCap) {
  // Head stops after the authorization line with no blank line, so each case adds its own framing
  // header and the "\r\n\r\n".
  const std::string Head = "POST /v1/charge HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Bearer();
  // A run of zeros compresses to very little, so the Content-Length on the wire is small while the
  // decoded size is 2 MiB.
  const std::string Inflating = Detail::GzipOfZeros(2 * BodyCap);
  const struct {
    const char* Name;
    std::string Request;
  } Cases[] = {
      // The head alone: its declared length is past the cap.
      {"declared length", Head + "Content-Length: 300000000\r\n\r\n"},
      // Chunks a little past the cap, and no last chunk: the rest never comes.
      {"chunked", Head + "Transfer-Encoding: chunked\r\n\r\n" + Chunks(BodyCap + (64u << 10))},
      // Small on the wire, twice the cap once decoded.
      {"gzip", Head + "Content-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(Inflating.size()) + "\r\n\r\n" + Inflating},
  };
  for (const auto& C : Cases) {
    // A fresh TLS connection per case, so a refusal that closes one connection leaves the next
    // case unaffected.
    TTlsSocket Socket(Sandbox->Port(), Sandbox->CAFile());
    ASSERT_TRUE(Socket.Connected()) << C.Name;
    // The connection stays open with nothing more to come: a server that read on
    // past the cap would still be waiting.
    Socket.Send(C.Request);
    // If the server kept reading for the promised bytes, nothing would arrive within 5 s and the
    // prefix check below would fail.
    const std::string Answer = Socket.ReadAnswer(5s);
    // rfind(prefix, 0) == 0 is a starts-with test: the status line must be the very first bytes of
    // the answer.
    EXPECT_EQ(Answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u)
        << C.Name << ": " << Answer.substr(0, 300);
    EXPECT_NE(Answer.find("\"code\":413"), std::string::npos) << C.Name;
  }
  EXPECT_TRUE(Sandbox->Journal().empty()) << "refused before routing";
  EXPECT_EQ(Sandbox->ChargeCount(), 0u);
  // The fixture's ordinary client still gets an HTTP answer after the three refusals.
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400) << "and still answering";
}

TEST_F(TAbuseFixture, RangeHeadersAreIgnored) {
  // A billet page that exists, so one Range case has a page it could have cut.
  const std::string Billet = "/billet/" + std::to_string(CreatePaidByBillet());
  // 2,700 parts in a head of 8 KB.
  std::string Parts = "bytes=0-";
  // "bytes=0-" plus 2,699 × ",0-" gives 8 + 8,097 = 8,105 bytes, one range spec near 8 KB listing
  // 2,700 overlapping parts.
  for (int I = 1; I < 2700; ++I) Parts += ",0-";
  const struct {
    const char* Name;
    std::string Target, Range, StatusLine;
  } Cases[] = {
      {"2,700 parts of a missing page", "/favicon.ico", Parts, "HTTP/1.1 404 Not Found\r\n"},
      {"the start of a page", Billet, "bytes=0-9", "HTTP/1.1 200 OK\r\n"},
      {"no byte range at all", "/v1/charge/1", "items=1-2", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& C : Cases) {
    // Connection: close makes the server end the exchange, so the raw read finishes with the whole
    // answer.
    const std::string Answer =
        RawExchange(Sandbox->Port(), Sandbox->CAFile(),
                    "GET " + C.Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        Bearer() + "Range: " + C.Range + "\r\n\r\n");
    // Each status is what the target gives with no Range at all: 404, 200 and 400.
    EXPECT_EQ(Answer.rfind(C.StatusLine, 0), 0u) << C.Name << ": " << Answer.substr(0, 300);
    EXPECT_EQ(Answer.find("Content-Range"), std::string::npos) << C.Name;
    EXPECT_EQ(Answer.find("multipart/byteranges"), std::string::npos) << C.Name;
    // Every answer, including the full billet page, stays under 4 KiB, so no repeated part
    // multiplied its size.
    EXPECT_LT(Answer.size(), 4096u) << C.Name;
  }
  // The same 0-9 range without the token still yields the closing tag, so the whole page came back
  // and not 10 bytes.
  const std::string Page = RawExchange(Sandbox->Port(), Sandbox->CAFile(),
                                       "GET " + Billet +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                           "close\r\nRange: bytes=0-9\r\n\r\n");
  EXPECT_NE(Page.find("</html>"), std::string::npos) << "the whole page";
}

TEST_F(TAbuseFixture, JournalIsBoundedInBytesAndCountsWhatItDropped) {
  // The posts below share one connection rather than opening one each.
  ReuseConnection = true;
  // Not JSON, so refused; journaled all the same.
  const std::string Body(100u << 10, 'x');
  // Each kept entry holds at most JournalBodyLimit body bytes, so ByteLimit / BodyLimit entries
  // fill the byte budget. The 44 extra posts must push older entries out.
  const size_t Posts = JournalByteLimit / JournalBodyLimit + 44;
  for (size_t I = 0; I < Posts; ++I) {
    // The body is not JSON, so each post is refused with 400 yet still journaled.
    ASSERT_EQ(Call("POST", "/v1/charge/1/history", Body).Status, 400) << I;
  }
  // A target unlike the posts, so the newest entry can be picked out at the end.
  EXPECT_EQ(Call("GET", "/v1/charge/77").Status, 400);

  const auto Journal = Sandbox->Journal();
  size_t Bytes = 0;
  // The bound is measured as body bytes plus target bytes over all kept entries.
  for (const auto& E : Journal) Bytes += E.Body.size() + E.Target.size();
  EXPECT_LE(Bytes, JournalByteLimit);
  EXPECT_EQ(Journal.front().Body, Body.substr(0, JournalBodyLimit)) << "cut, not dropped";
  // BodySize keeps the length received even when the stored body was cut.
  EXPECT_EQ(Journal.front().BodySize, Body.size());
  EXPECT_EQ(Journal.back().Target, "/v1/charge/77") << "the newest stays";
  EXPECT_GT(Sandbox->JournalDropped(), 0u);
  // Every request is either kept or counted as dropped: the posts plus the one GET.
  EXPECT_EQ(Journal.size() + Sandbox->JournalDropped(), Posts + 1);
  Sandbox->ClearJournal();
  // Clearing the journal also resets the dropped count.
  EXPECT_EQ(Sandbox->JournalDropped(), 0u);
}

class TDeadlineFixture : public TSandboxFixture {
 protected:
  TOptions Options() override {
    TOptions O = TSandboxFixture::Options();
    // All three deadlines at 1 s, so each close is expected well inside the 5 s waits below.
    O.HandshakeTimeoutSeconds = 1;
    O.IdleTimeoutSeconds = 1;
    O.RequestTimeoutSeconds = 1;
    return O;
  }
};

TEST_F(TDeadlineFixture, SlowAndSilentConnectionsAreClosedAtTheirDeadline) {
  const int Port = Sandbox->Port();
  // A plain TCP socket that never sends a TLS handshake, so only the handshake deadline can close
  // it.
  const int Silent = ConnectLoopback(Port);  // never starts TLS
  ASSERT_GE(Silent, 0);
  TTlsSocket Idle(Port, Sandbox->CAFile()), Dripping(Port, Sandbox->CAFile()),
      HalfBody(Port, Sandbox->CAFile());
  ASSERT_TRUE(Idle.Connected() && Dripping.Connected() && HalfBody.Connected());
  // It declares 100 body bytes and sends only "{", so the request deadline must end it.
  HalfBody.Send("POST /v1/charge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
  std::atomic<bool> Done{false};
  // One byte every 100 ms for at most 4 s, so the connection is never silent for a whole second.
  // Closing it within 5 s needs a deadline on the head as a whole.
  std::thread Dripper([&] {
    for (int I = 0; I < 40 && !Done; ++I) {
      // "G" followed by "a"s: a request line with no CRLF, so the head never completes.
      Dripping.Send(I == 0 ? "G" : "a");
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(Idle.ClosedWithin(5s)) << "a connection with no request";
  EXPECT_TRUE(Dripping.ClosedWithin(5s)) << "a head that never ends";
  EXPECT_TRUE(HalfBody.ClosedWithin(5s)) << "a body that stops half way";
  char Byte;
  timeval Tv{5, 0};
  // recv waits at most 5 s, and returns 0 once the server closes the socket.
  setsockopt(Silent, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  EXPECT_LE(::recv(Silent, &Byte, 1, 0), 0) << "a connection that never starts TLS";
  ::close(Silent);
  // Stop the dripper early and join it before Dripping goes out of scope, since the lambda holds
  // it by reference.
  Done = true;
  Dripper.join();
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400) << "and others are served";
}

// The program in a child process, as a shop's CI runs it: its memory is its own.
class TSandboxProcessFixture : public ::testing::Test {
 protected:
  // ALog: keep its log lines on standard error for ErrorLineWith.
  void Start(bool ALog = false) {
    // The process id in the name keeps concurrent test processes from sharing one CA file.
    CAFile = (std::filesystem::temp_directory_path() /
              ("pagvela-abuse-" + std::to_string(getpid()) + ".pem"))
                 .string();
    // Port 0 lets the child take any free port, which it reports on its first output line.
    std::vector<std::string> Args{"--port", "0", "--ca-out", CAFile, "--no-demo-data"};
    if (!ALog) Args.emplace_back("--quiet");
    TChildOptions Options;
    // Log lines go to standard error only when asked for, so only those tests can search them.
    Options.KeepErrors = ALog;
    Process = std::make_unique<TChildProcess>(PAGVELA_SANDBOX_EXE, Args, Options);
    const std::string Host = Process->ReadLine();
    ASSERT_EQ(Host.rfind("host 127.0.0.1:", 0), 0u) << Host;
    Port = std::stoi(Host.substr(15));
    // The second output line is read and discarded so it is consumed before the tests run.
    Process->ReadLine();  // the CA line
  }
  void TearDown() override {
    if (Process) {
      // Terminate's result must be 0: the child exits with status zero once asked to stop.
      EXPECT_EQ(Process->Terminate(), 0);
    }
    std::filesystem::remove(CAFile);
  }

  // Each call builds a new client that verifies the server against the CA file the child wrote.
  std::unique_ptr<httplib::SSLClient> Client() const { return VerifiedClient(Port, CAFile); }

  // Uses the client-credentials grant with basic auth. It returns an empty token if the call
  // fails, after recording the failure.
  std::string Authorize() const {
    auto C = Client();
    C->set_basic_auth(DefaultClientID, DefaultClientSecret);
    auto R =
        C->Post("/v1/authorize", "{\"grant_type\":\"client_credentials\"}", "application/json");
    EXPECT_TRUE(R && R->status == 200);
    return R ? Str(Json(R->body)["access_token"]) : std::string();
  }

  std::unique_ptr<TChildProcess> Process;
  std::string CAFile;
  int Port = 0;
};

// Full size as found: 500 idle connections and 64 dripping ones.
TEST_F(TSandboxProcessFixture, IdleAndDrippingConnectionsDoNotStarveOthers) {
  constexpr int Idle = 500, Dripping = 64, Normal = 8;
  // 500 + 64 + 256 = 820 descriptors. Raised before Start because the child inherits the limit
  // across fork and exec.
  if (!RaiseOpenFileLimit(Idle + Dripping + 256))
    GTEST_SKIP() << "the open-file limit leaves no room for the idle connections";
  Start();
  const std::string Token = Authorize();
  std::vector<int> IdleSockets;
  for (int I = 0; I < Idle; ++I) {
    // Raw TCP sockets that connect and then send nothing.
    IdleSockets.push_back(ConnectLoopback(Port));
    ASSERT_GE(IdleSockets.back(), 0) << I;
  }
  std::vector<std::unique_ptr<TTlsSocket>> Drips;
  for (int I = 0; I < Dripping; ++I) {
    Drips.push_back(std::make_unique<TTlsSocket>(Port, CAFile));
    ASSERT_TRUE(Drips.back()->Connected()) << I;
  }
  // A head that never ends, one byte at a time on every dripping connection.
  std::atomic<bool> Done{false};
  std::thread Dripper([&] {
    // The head is 35 bytes of request line and header name plus 1,000 'a's, 1,035 bytes. At one
    // byte per 100 ms it would take about 103 s, so Done ends it, and it never reaches a blank
    // line.
    const std::string Head = "GET /v1/charge/1 HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
    for (size_t At = 0; !Done && At < Head.size(); ++At) {
      for (auto& S : Drips) S->Send(Head.substr(At, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  auto Slowest = std::chrono::steady_clock::duration::zero();
  for (int I = 0; I < Normal; ++I) {
    const auto Sent = std::chrono::steady_clock::now();
    auto R = Client()->Get("/v1/charge/1", {{"authorization", "Bearer " + Token}});
    const auto Took = std::chrono::steady_clock::now() - Sent;
    EXPECT_TRUE(R) << "request " << I << " got no answer";
    // Stop at the first missing answer, since R would be null below.
    if (!R) break;
    EXPECT_EQ(R->status, 400);
    // Each ordinary request must be answered within 1 s while the idle and dripping connections
    // hold their places.
    EXPECT_LT(Took, 1s) << "request " << I;
    Slowest = std::max(Slowest, Took);
    // With the 100 ms gaps the eight requests span more than a second of dripping.
    std::this_thread::sleep_for(100ms);
  }
  Done = true;
  Dripper.join();
  // The slowest time is kept in the test report as a property, whether or not the limit held.
  RecordProperty(
      "slowest_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Slowest).count()));
  for (int Fd : IdleSockets) ::close(Fd);
}

TEST_F(TSandboxProcessFixture, ControlBytesAreEscapedInLogLines) {
  Start(/*ALog=*/true);
  // Clear the screen, set the window title, ring, and an 8-bit CSI.
  const std::string Answer =
      RawExchange(Port, CAFile,
                  "GET /v1/\x1b[2J\x1b]0;owned\x07\x9b"
                  "1m HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // No authorization header, so the sandbox answers 401 and logs the request line.
  ASSERT_EQ(Answer.rfind("HTTP/1.1 401", 0), 0u) << Answer;
  // Waits up to 5 s for a standard-error line containing "-> 401", and returns an empty string if
  // none arrives.
  const std::string Line = Process->ErrorLineWith("-> 401", 5s);
  ASSERT_FALSE(Line.empty());
  for (const unsigned char C : Line) {
    // This rejects C0 controls and DEL. The 8-bit 0x9b is at least 0x20 and passes, so its
    // escaping is checked by the text search below.
    EXPECT_TRUE(C >= 0x20 && C != 0x7f) << "byte " << int(C) << " in " << Line;
  }
  // Each control byte must appear as a backslash, 'x' and two lowercase hex digits, with the
  // printable bytes around it unchanged.
  EXPECT_NE(Line.find("GET /v1/\\x1b[2J\\x1b]0;owned\\x07\\x9b1m -> 401"), std::string::npos)
      << Line;
}

TEST_F(TSandboxProcessFixture, RequestLinesShowTheRequestIdEscaped) {
  Start(/*ALog=*/true);
  struct TCase {
    std::string Path, Header;
    // The expected end of the log line. Without a request-id header, the line ends at the status.
    const char* Logged;  // the line's end
  };
  const TCase Cases[] = {
      {"/v1/charge/11", "x-request-id: 0b7e7c4e-3a51-4c2e-9f0d-5b8f1d2a6c3e\r\n",
       "GET /v1/charge/11 -> 401 x-request-id 0b7e7c4e-3a51-4c2e-9f0d-5b8f1d2a6c3e"},
      {"/v1/charge/12",
       "X-Request-Id: a\x1b[2J\x9b"
       "1m\r\n",
       "GET /v1/charge/12 -> 401 x-request-id a\\x1b[2J\\x9b1m"},
      {"/v1/charge/13", "", "GET /v1/charge/13 -> 401"},
  };
  for (const auto& Case : Cases) {
    const std::string Answer = RawExchange(Port, CAFile,
                                           "GET " + Case.Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                               Case.Header + "Connection: close\r\n\r\n");
    ASSERT_EQ(Answer.rfind("HTTP/1.1 401", 0), 0u) << Answer;
    // The trailing space makes the match end at the path, so "/v1/charge/1" could not match a line
    // for "/v1/charge/11".
    const std::string Line = Process->ErrorLineWith(Case.Path + " ", 5s);
    ASSERT_FALSE(Line.empty()) << Case.Path;
    // std::min guards a line shorter than the expected end, in which case the whole line is
    // compared.
    EXPECT_EQ(Line.substr(Line.size() - std::min(Line.size(), std::strlen(Case.Logged))),
              Case.Logged);
    for (const unsigned char C : Line) {
      EXPECT_TRUE(C >= 0x20 && C != 0x7f) << "byte " << int(C) << " in " << Line;
    }
  }
}

TEST_F(TSandboxProcessFixture, MemoryStaysBoundedAfterFiveHundredPostsOfOneMegabyte) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; resident size says nothing";
#endif
  Start();
  const std::string Token = Authorize();
  // Two chunked bodies of 32 MiB first: refused at the cap, they leave no peak.
  for (int I = 0; I < 2; ++I) {
    TTlsSocket Socket(Port, CAFile);
    ASSERT_TRUE(Socket.Connected());
    // Chunks(32 MiB) is 512 chunks of 64 KiB, and here the terminating "0\r\n\r\n" is added so the
    // body is complete.
    Socket.Send("POST /v1/charge HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " + Token +
                "\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunks(32u << 20) + "0\r\n\r\n");
    EXPECT_EQ(Socket.ReadAnswer(5s).rfind("HTTP/1.1 413", 0), 0u);
  }
  // Valid charges, each padded to 1 MB with a key the API does not know.
  const std::string Start =
      "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}],\"metadata\":null,\"padding\":\"";
  // Start, then filler 'x' bytes, then the two-byte "\"}" make exactly 1,000,000 bytes.
  const std::string Body = Start + std::string(1000000 - Start.size() - 2, 'x') + "\"}";
  auto Connection = Client();
  // All 500 posts, about 500 MB in total, go over one kept-alive connection.
  Connection->set_keep_alive(true);
  for (int I = 0; I < 500; ++I) {
    auto R = Connection->Post("/v1/charge", {{"authorization", "Bearer " + Token}}, Body,
                              "application/json");
    ASSERT_TRUE(R) << I;
    ASSERT_EQ(R->status, 200) << I;
  }
  // VmRSS is the child's current resident size and VmHWM its peak, both in kB as Linux reports
  // them.
  const long Resident = Process->MemoryKb("VmRSS"), Peak = Process->MemoryKb("VmHWM");
  RecordProperty("resident_kb", std::to_string(Resident));
  RecordProperty("peak_kb", std::to_string(Peak));
  // 64 × 1024 kB is 64 MiB, far below the half gigabyte that passed through.
  EXPECT_LT(Resident, 64 * 1024);
  EXPECT_LT(Peak, 64 * 1024);
}

}  // namespace PagvelaTest

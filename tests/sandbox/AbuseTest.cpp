// A buggy or hostile local client, needing no credentials: whatever it sends
// gets a bounded answer, and the sandbox keeps answering everyone else.

#include "SandboxTestSupport.h"
#include "Util.h"
#include "support/ChildProcess.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace PagvelaSandbox;
using namespace std::chrono_literals;

namespace PagvelaTest {
namespace {

constexpr size_t BodyCap = 1u << 20;

class TAbuseFixture : public TSandboxFixture {
 protected:
  std::string Bearer() const { return "authorization: Bearer " + Token + "\r\n"; }
};

// ATotal bytes in chunks of at most 64 KiB, without the last (empty) chunk.
std::string Chunks(size_t ATotal) {
  std::string out;
  char size[16];
  for (size_t left = ATotal; left > 0;) {
    const size_t n = std::min<size_t>(left, 64u << 10);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + std::string(n, 'x') + "\r\n";
    left -= n;
  }
  return out;
}

// Room for AFiles open descriptors in this process; false when the hard limit forbids it.
bool RaiseOpenFileLimit(rlim_t AFiles) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= AFiles) return true;
  if (limit.rlim_max < AFiles) return false;
  limit.rlim_cur = AFiles;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

TEST_F(TAbuseFixture, BodiesPastTheCapAreRefusedAtTheCap) {
  const std::string head = "POST /v1/charge HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Bearer();
  const std::string inflating = Detail::GzipOfZeros(2 * BodyCap);
  const struct {
    const char* Name;
    std::string Request;
  } cases[] = {
      // The head alone: its declared length is past the cap.
      {"declared length", head + "Content-Length: 300000000\r\n\r\n"},
      // Chunks a little past the cap, and no last chunk: the rest never comes.
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunks(BodyCap + (64u << 10))},
      // Small on the wire, twice the cap once decoded.
      {"gzip", head + "Content-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(inflating.size()) + "\r\n\r\n" + inflating},
  };
  for (const auto& c : cases) {
    TTlsSocket socket(Sandbox->Port(), Sandbox->CAFile());
    ASSERT_TRUE(socket.Connected()) << c.Name;
    // The connection stays open with nothing more to come: a server that read on
    // past the cap would still be waiting.
    socket.Send(c.Request);
    const std::string answer = socket.ReadAnswer(5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u)
        << c.Name << ": " << answer.substr(0, 300);
    EXPECT_NE(answer.find("\"code\":413"), std::string::npos) << c.Name;
  }
  EXPECT_TRUE(Sandbox->Journal().empty()) << "refused before routing";
  EXPECT_EQ(Sandbox->ChargeCount(), 0u);
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400) << "and still answering";
}

TEST_F(TAbuseFixture, RangeHeadersAreIgnored) {
  const std::string billet = "/billet/" + std::to_string(CreatePaidByBillet());
  // 2,700 parts in a head of 8 KB.
  std::string parts = "bytes=0-";
  for (int i = 1; i < 2700; ++i) parts += ",0-";
  const struct {
    const char* Name;
    std::string Target, Range, StatusLine;
  } cases[] = {
      {"2,700 parts of a missing page", "/favicon.ico", parts, "HTTP/1.1 404 Not Found\r\n"},
      {"the start of a page", billet, "bytes=0-9", "HTTP/1.1 200 OK\r\n"},
      {"no byte range at all", "/v1/charge/1", "items=1-2", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    const std::string answer =
        RawExchange(Sandbox->Port(), Sandbox->CAFile(),
                    "GET " + c.Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        Bearer() + "Range: " + c.Range + "\r\n\r\n");
    EXPECT_EQ(answer.rfind(c.StatusLine, 0), 0u) << c.Name << ": " << answer.substr(0, 300);
    EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << c.Name;
    EXPECT_EQ(answer.find("multipart/byteranges"), std::string::npos) << c.Name;
    EXPECT_LT(answer.size(), 4096u) << c.Name;
  }
  const std::string page = RawExchange(Sandbox->Port(), Sandbox->CAFile(),
                                       "GET " + billet +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                           "close\r\nRange: bytes=0-9\r\n\r\n");
  EXPECT_NE(page.find("</html>"), std::string::npos) << "the whole page";
}

TEST_F(TAbuseFixture, JournalIsBoundedInBytesAndCountsWhatItDropped) {
  ReuseConnection = true;
  // Not JSON, so refused; journaled all the same.
  const std::string body(100u << 10, 'x');
  const size_t posts = JournalByteLimit / JournalBodyLimit + 44;
  for (size_t i = 0; i < posts; ++i) {
    ASSERT_EQ(Call("POST", "/v1/charge/1/history", body).Status, 400) << i;
  }
  EXPECT_EQ(Call("GET", "/v1/charge/77").Status, 400);

  const auto journal = Sandbox->Journal();
  size_t bytes = 0;
  for (const auto& e : journal) bytes += e.Body.size() + e.Target.size();
  EXPECT_LE(bytes, JournalByteLimit);
  EXPECT_EQ(journal.front().Body, body.substr(0, JournalBodyLimit)) << "cut, not dropped";
  EXPECT_EQ(journal.front().BodySize, body.size());
  EXPECT_EQ(journal.back().Target, "/v1/charge/77") << "the newest stays";
  EXPECT_GT(Sandbox->JournalDropped(), 0u);
  EXPECT_EQ(journal.size() + Sandbox->JournalDropped(), posts + 1);
  Sandbox->ClearJournal();
  EXPECT_EQ(Sandbox->JournalDropped(), 0u);
}

class TDeadlineFixture : public TSandboxFixture {
 protected:
  TOptions Options() override {
    TOptions o = TSandboxFixture::Options();
    o.HandshakeTimeoutSeconds = 1;
    o.IdleTimeoutSeconds = 1;
    o.RequestTimeoutSeconds = 1;
    return o;
  }
};

TEST_F(TDeadlineFixture, SlowAndSilentConnectionsAreClosedAtTheirDeadline) {
  const int port = Sandbox->Port();
  const int silent = ConnectLoopback(port);  // never starts TLS
  ASSERT_GE(silent, 0);
  TTlsSocket idle(port, Sandbox->CAFile()), dripping(port, Sandbox->CAFile()),
      halfBody(port, Sandbox->CAFile());
  ASSERT_TRUE(idle.Connected() && dripping.Connected() && halfBody.Connected());
  halfBody.Send("POST /v1/charge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    for (int i = 0; i < 40 && !done; ++i) {
      dripping.Send(i == 0 ? "G" : "a");
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_TRUE(idle.ClosedWithin(5s)) << "a connection with no request";
  EXPECT_TRUE(dripping.ClosedWithin(5s)) << "a head that never ends";
  EXPECT_TRUE(halfBody.ClosedWithin(5s)) << "a body that stops half way";
  char byte;
  timeval tv{5, 0};
  setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_LE(::recv(silent, &byte, 1, 0), 0) << "a connection that never starts TLS";
  ::close(silent);
  done = true;
  dripper.join();
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400) << "and others are served";
}

// The program in a child process, as a shop's CI runs it: its memory is its own.
class TSandboxProcessFixture : public ::testing::Test {
 protected:
  // ALog: keep its log lines on standard error for ErrorLineWith.
  void Start(bool ALog = false) {
    CAFile = (std::filesystem::temp_directory_path() /
              ("pagvela-abuse-" + std::to_string(getpid()) + ".pem"))
                 .string();
    std::vector<std::string> args{"--port", "0", "--ca-out", CAFile, "--no-demo-data"};
    if (!ALog) args.emplace_back("--quiet");
    TChildOptions options;
    options.KeepErrors = ALog;
    Process = std::make_unique<TChildProcess>(PAGVELA_SANDBOX_EXE, args, options);
    const std::string host = Process->ReadLine();
    ASSERT_EQ(host.rfind("host 127.0.0.1:", 0), 0u) << host;
    Port = std::stoi(host.substr(15));
    Process->ReadLine();  // the CA line
  }
  void TearDown() override {
    if (Process) {
      EXPECT_EQ(Process->Terminate(), 0);
    }
    std::filesystem::remove(CAFile);
  }

  std::unique_ptr<httplib::SSLClient> Client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", Port);
    c->set_ca_cert_path(CAFile.c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(5, 0);
    c->set_tcp_nodelay(true);  // else head and body wait on each other for ~40 ms
    return c;
  }

  std::string Authorize() const {
    auto c = Client();
    c->set_basic_auth(DefaultClientID, DefaultClientSecret);
    auto r =
        c->Post("/v1/authorize", "{\"grant_type\":\"client_credentials\"}", "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return r ? Str(Json(r->body)["access_token"]) : std::string();
  }

  std::unique_ptr<TChildProcess> Process;
  std::string CAFile;
  int Port = 0;
};

// Full size as found: 500 idle connections and 64 dripping ones.
TEST_F(TSandboxProcessFixture, IdleAndDrippingConnectionsDoNotStarveOthers) {
  constexpr int Idle = 500, Dripping = 64, Normal = 8;
  if (!RaiseOpenFileLimit(Idle + Dripping + 256))
    GTEST_SKIP() << "the open-file limit leaves no room for the idle connections";
  Start();
  const std::string token = Authorize();
  std::vector<int> idle;
  for (int i = 0; i < Idle; ++i) {
    idle.push_back(ConnectLoopback(Port));
    ASSERT_GE(idle.back(), 0) << i;
  }
  std::vector<std::unique_ptr<TTlsSocket>> drips;
  for (int i = 0; i < Dripping; ++i) {
    drips.push_back(std::make_unique<TTlsSocket>(Port, CAFile));
    ASSERT_TRUE(drips.back()->Connected()) << i;
  }
  // A head that never ends, one byte at a time on every dripping connection.
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    const std::string head = "GET /v1/charge/1 HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
    for (size_t at = 0; !done && at < head.size(); ++at) {
      for (auto& s : drips) s->Send(head.substr(at, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < Normal; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = Client()->Get("/v1/charge/1", {{"authorization", "Bearer " + token}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r) << "request " << i << " got no answer";
    if (!r) break;
    EXPECT_EQ(r->status, 400);
    EXPECT_LT(took, 1s) << "request " << i;
    slowest = std::max(slowest, took);
    std::this_thread::sleep_for(100ms);
  }
  done = true;
  dripper.join();
  RecordProperty(
      "slowest_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  for (int fd : idle) ::close(fd);
}

TEST_F(TSandboxProcessFixture, ControlBytesAreEscapedInLogLines) {
  Start(/*ALog=*/true);
  // Clear the screen, set the window title, ring, and an 8-bit CSI.
  const std::string answer =
      RawExchange(Port, CAFile,
                  "GET /v1/\x1b[2J\x1b]0;owned\x07\x9b"
                  "1m HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
  const std::string line = Process->ErrorLineWith("-> 401", 5s);
  ASSERT_FALSE(line.empty());
  for (const unsigned char c : line) {
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << int(c) << " in " << line;
  }
  EXPECT_NE(line.find("GET /v1/\\x1b[2J\\x1b]0;owned\\x07\\x9b1m -> 401"), std::string::npos)
      << line;
}

TEST_F(TSandboxProcessFixture, MemoryStaysBoundedAfterFiveHundredPostsOfOneMegabyte) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; resident size says nothing";
#endif
  Start();
  const std::string token = Authorize();
  // Two chunked bodies of 32 MiB first: refused at the cap, they leave no peak.
  for (int i = 0; i < 2; ++i) {
    TTlsSocket socket(Port, CAFile);
    ASSERT_TRUE(socket.Connected());
    socket.Send("POST /v1/charge HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " + token +
                "\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunks(32u << 20) + "0\r\n\r\n");
    EXPECT_EQ(socket.ReadAnswer(5s).rfind("HTTP/1.1 413", 0), 0u);
  }
  // Valid charges, each padded to 1 MB with a key the API does not know.
  const std::string start =
      "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}],\"metadata\":null,\"padding\":\"";
  const std::string body = start + std::string(1000000 - start.size() - 2, 'x') + "\"}";
  auto client = Client();
  client->set_keep_alive(true);
  for (int i = 0; i < 500; ++i) {
    auto r = client->Post("/v1/charge", {{"authorization", "Bearer " + token}}, body,
                          "application/json");
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->status, 200) << i;
  }
  const long resident = Process->MemoryKb("VmRSS"), peak = Process->MemoryKb("VmHWM");
  RecordProperty("resident_kb", std::to_string(resident));
  RecordProperty("peak_kb", std::to_string(peak));
  EXPECT_LT(resident, 64 * 1024);
  EXPECT_LT(peak, 64 * 1024);
}

}  // namespace PagvelaTest

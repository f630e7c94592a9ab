// Per-call options of the client object: cancellation at every stage, a
// deadline of its own, request IDs on the wire, in the log and on failures,
// and the transport seam under the client's policies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pagvela/PVClient.h>
#include <pagvela_sandbox/Sandbox.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "WireFixture.h"
#include "support/Sanitizers.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using PVClient::TPVCallOptions;
using PVClient::TPVCancelToken;
using PVClient::TPVClient;
using PVClient::TPVClientOptions;

namespace PagvelaTest {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed on the steady clock since AStart.
double SecondsSince(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

// A port that takes connections into its backlog and never says a word: a
// client waits there for the TLS handshake.
class TSilentPort {
 public:
  // The port is left at 0 by value-initialisation, so bind picks a free port and getsockname reads
  // it back. Connections complete into the listen backlog without ever being accepted.
  TSilentPort() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    EXPECT_EQ(bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    EXPECT_EQ(listen(FSocket, 16), 0);
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &L);
    FPort = ntohs(A.sin_port);
  }
  ~TSilentPort() { close(FSocket); }
  TSilentPort(const TSilentPort&) = delete;
  TSilentPort& operator=(const TSilentPort&) = delete;
  std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }

 private:
  int FSocket = -1;
  int FPort = 0;
};

// Collects every log entry under a mutex, since the logger may run on the client's threads.
struct TLogs {
  std::mutex Guard;
  std::vector<PVClient::TPVRequestLog> Entries;
  std::function<void(const PVClient::TPVRequestLog&)> Listener() {
    return [this](const PVClient::TPVRequestLog& E) {
      std::lock_guard<std::mutex> Lock(Guard);
      Entries.push_back(E);
    };
  }
};

class TCallOptionsFixture : public TWireFixture {
 protected:
  // A 120 s attempt limit means no case here ends by time-out. The maximum retry wait of 8 s is
  // above the 5 s Retry-After of the retry stage.
  TPVClientOptions ClientOptions() {
    TPVClientOptions O = ClientOptionsFor(Sandbox());
    O.RequestTimeoutSeconds = 120;
    O.RetryMaxDelaySeconds = 8;
    O.Logger = FLogs.Listener();
    return O;
  }
  static double NewCharge(TPVClient& AClient) {
    return AClient.CreateCharge(*SampleCharge())->data->charge_id;
  }
  // Long enough for every case here; short, since each silent request holds
  // one of the sandbox's workers for the tests that follow.
  static TFault Silence(std::string APath) {
    TFault F(TFaultKind::Hang);
    F.HangMillis = 2'500;
    F.PathPrefix = std::move(APath);
    return F;
  }

  TLogs FLogs;
};

// How one call may be made: blocking, through a future, through a callback.
enum class TMode { Blocking, Future, Callback };

// Runs AClient.GetCharge(AId, AOptions) in AMode; returns its failure.
std::exception_ptr GetChargeFailure(TPVClient& AClient, double AId, const TPVCallOptions& AOptions,
                                    TMode AMode) {
  try {
    switch (AMode) {
      case TMode::Blocking:
        AClient.GetCharge(AId, AOptions);
        break;
      case TMode::Future:
        AClient.GetChargeAsync(AId, AOptions).get();
        break;
      case TMode::Callback: {
        std::promise<std::exception_ptr> Done;
        AClient.GetChargeAsync(
            AId,
            [&](std::unique_ptr<PVCharge::TPVChargeDetail>, const std::exception_ptr& AError) {
              Done.set_value(AError);
            },
            AOptions);
        if (auto E = Done.get_future().get()) std::rethrow_exception(E);
        break;
      }
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

const char* NameOf(TMode AMode) {
  return AMode == TMode::Blocking ? "blocking" : AMode == TMode::Future ? "future" : "callback";
}

// In four stages and three modes, a token cancelled after 400 ms must end the call as cancelled
// between 0.39 and 0.5 s.
TEST_F(TCallOptionsFixture, ACancelledCallEndsWithin100MsWhereverItIs) {
  const struct {
    const char* Stage;
    std::function<void(TPVClientOptions&, TSilentPort&)> Setup;
  } Stages[] = {
      {"connecting to a silent port",
       [](TPVClientOptions& O, TSilentPort& Port) { O.SandboxHost = Port.Host(); }},
      {"waiting for an answer that never comes",
       [this](TPVClientOptions&, TSilentPort&) { Sandbox().InjectFault(Silence("charge"), 4); }},
      {"sleeping before a retry",
       [this](TPVClientOptions&, TSilentPort&) {
         TFault F(TFaultKind::Status, 503, "{}");
         F.Headers = {{"Retry-After", "5"}};
         F.PathPrefix = "charge";
         Sandbox().InjectFault(F, 4);
       }},
      {"waiting for a renewal",
       [this](TPVClientOptions&, TSilentPort&) { Sandbox().InjectFault(Silence("authorize"), 4); }},
  };
  for (const TMode Mode : {TMode::Blocking, TMode::Future, TMode::Callback})
    for (const auto& S : Stages) {
      SCOPED_TRACE(std::string(NameOf(Mode)) + ", " + S.Stage);
      TSilentPort Port;
      TPVClientOptions O = ClientOptions();
      // The charge is created by a separate client before any fault is set. Setup then changes O
      // for the client under test.
      TPVClient Setup(O);
      const double Id = NewCharge(Setup);
      S.Setup(O, Port);
      TPVClient Client(O);
      // Authorizing first puts the call in the stage under test. For the renewal stage, the call
      // itself must renew. For the silent port, there is nothing to authorize against.
      if (std::string(S.Stage) != "waiting for a renewal" &&
          std::string(S.Stage) != "connecting to a silent port")
        Client.Authorize();
      TPVCallOptions Call;
      // Cancelling the copy of the token ends the call using Call. The shared-token test below
      // relies on the same thing.
      std::thread Canceller([Token = Call.Cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Token.Cancel();
      });
      const Clock::time_point Start = Clock::now();
      const std::exception_ptr Failure = GetChargeFailure(Client, Id, Call, Mode);
      const double Seconds = SecondsSince(Start);
      Canceller.join();
      ASSERT_TRUE(Failure);
      try {
        std::rethrow_exception(Failure);
      } catch (const PVLib::EPVTransportError& E) {
        EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Cancelled) << E.what();
        // rfind at position 0 returns 0 only if the message starts with this text.
        EXPECT_EQ(std::string(E.what()).rfind("ChargeGet Error: Request Error: the call was "
                                              "cancelled",
                                              0),
                  0u)
            << E.what();
      }
      EXPECT_GE(Seconds, 0.39);
      EXPECT_LE(Seconds, 0.5);
      Sandbox().ClearFaults();
      // The client goes on: a renewal its cancelled call was running is not
      // left half-done for the next call to wait on.
      if (std::string(S.Stage) != "connecting to a silent port") {
        TPVCallOptions Again;
        Again.TimeoutSeconds = 5;
        EXPECT_TRUE(Client.GetCharge(Id, Again));
      }
    }
}

// A POST cancelled while the sandbox hangs must report that it was sent, since it may have been
// acted on. A POST cancelled before it starts must report that it was not sent.
TEST_F(TCallOptionsFixture, ACancelledPostSaysItMayHaveLeft) {
  TPVClient Client(ClientOptions());
  const double Id = NewCharge(Client);
  Sandbox().InjectFault(Silence("charge"));
  TPVCallOptions Call;
  std::thread Canceller([Token = Call.Cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Token.Cancel();
  });
  try {
    Client.HistoryCharge(Id, "linha", Call);
    ADD_FAILURE() << "answered";
  } catch (const PVLib::EPVTransportError& E) {
    EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Cancelled);
    EXPECT_TRUE(E.RequestSent()) << E.what();
  }
  Canceller.join();
  // Cancelled before anything was sent: it says so too.
  TPVCallOptions Early;
  Early.Cancel.Cancel();
  try {
    Client.HistoryCharge(Id, "linha", Early);
    ADD_FAILURE() << "answered";
  } catch (const PVLib::EPVTransportError& E) {
    EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Cancelled);
    EXPECT_FALSE(E.RequestSent());
  }
}

// One token shared by eight calls, odd threads blocking and even threads through a future. A
// single Cancel must end all eight as cancelled within 0.1 s, stretched by SanitizerTimeFactor
// under ThreadSanitizer.
TEST_F(TCallOptionsFixture, EightThreadsSharingOneTokenAllEnd) {
  TPVClient Client(ClientOptions());
  const double Id = NewCharge(Client);
  Sandbox().InjectFault(Silence("charge"), 16);
  TPVCancelToken Shared;
  std::atomic<int> Cancelled{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      TPVCallOptions Call;
      Call.Cancel = Shared;
      try {
        if (T % 2)
          Client.GetCharge(Id, Call);
        else
          Client.GetChargeAsync(Id, Call).get();
      } catch (const PVLib::EPVTransportError& E) {
        Cancelled += E.Kind() == PVLib::TTransportKind::Cancelled;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point Start = Clock::now();
  Shared.Cancel();
  for (auto& T : Threads) T.join();
  EXPECT_LE(SecondsSince(Start), 0.1 * SanitizerTimeFactor);
  EXPECT_EQ(Cancelled.load(), 8);
  EXPECT_TRUE(Shared.IsCancelled());
}

// With 0.7 s attempts and 0, 2 or 10 retries, a per-call limit of 2 s must end the call as a
// time-out by 2.2 s. The client's stored options must stay unchanged, and the next call must be
// bound by the client's own limits again.
TEST_F(TCallOptionsFixture, APerCallDeadlineBoundsTheCallAndChangesNoOption) {
  for (const int Retries : {0, 2, 10}) {
    SCOPED_TRACE(Retries);
    TPVClientOptions O = ClientOptions();
    O.MaxRetries = Retries;
    O.RequestTimeoutSeconds = 0.7;
    TPVClient Client(O);
    const double Id = NewCharge(Client);
    Sandbox().InjectFault(Silence("charge"), 20);
    TPVCallOptions Call;
    Call.TimeoutSeconds = 2;
    const Clock::time_point Start = Clock::now();
    try {
      Client.GetCharge(Id, Call);
      ADD_FAILURE() << "answered";
    } catch (const PVLib::EPVTransportError& E) {
      EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Timeout) << E.what();
    }
    EXPECT_LE(SecondsSince(Start), 2.2);
    EXPECT_EQ(Client.Options().CallTimeoutSeconds, 300);
    EXPECT_EQ(Client.Options().RequestTimeoutSeconds, 0.7);
    Sandbox().ClearFaults();
    // The next call has the client's own deadline again.
    EXPECT_TRUE(Client.GetCharge(Id));
  }
}

TEST_F(TCallOptionsFixture, RequestIdsTieTheJournalTheLogAndTheFailure) {
  TPVClient Client(ClientOptions());
  const double Id = NewCharge(Client);
  // Clears the journal and log so only the calls below are counted. Creating the charge and
  // authorizing are left out.
  Sandbox().ClearJournal();
  FLogs.Entries.clear();
  TFault Busy(TFaultKind::Status, 503, R"({"error":"busy","error_description":"x"})");
  Busy.PathPrefix = "charge";
  // Three 503 answers: each attempt of the first call gets one until it fails. The later calls
  // answer normally.
  Sandbox().InjectFault(Busy, 3);
  std::string Failed;
  try {
    Client.GetCharge(Id);
    ADD_FAILURE() << "answered";
  } catch (const PVLib::EPVApiError& E) {
    Failed = E.RequestId();
  }
  EXPECT_TRUE(Client.GetCharge(Id));
  TPVCallOptions Mine;
  Mine.RequestId = "pedido-1001-consulta";
  EXPECT_TRUE(Client.GetCharge(Id, Mine));

  // A version-4 UUID in lowercase hex. The version digit is 4, and the variant digit is 8, 9, a or
  // b.
  const std::regex Uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(Failed, Uuid4)) << Failed;
  std::vector<std::string> Sent;
  for (const auto& E : Sandbox().Journal()) Sent.push_back(E.Header("x-request-id"));
  ASSERT_EQ(Sent.size(), 5u);
  // Three attempts of the failed call, one of the next, one of the caller's own.
  EXPECT_EQ(Sent[0], Failed);
  EXPECT_EQ(Sent[1], Failed);
  EXPECT_EQ(Sent[2], Failed);
  EXPECT_NE(Sent[3], Failed);
  EXPECT_TRUE(std::regex_match(Sent[3], Uuid4)) << Sent[3];
  EXPECT_EQ(Sent[4], "pedido-1001-consulta");
  ASSERT_EQ(FLogs.Entries.size(), 5u);
  for (size_t I = 0; I < 5; ++I) {
    EXPECT_EQ(FLogs.Entries[I].RequestId, Sent[I]);
    EXPECT_EQ(FLogs.Entries[I].Operation, "GetCharge");
  }
  // A request ID that would break the header block is refused before sending.
  TPVCallOptions Broken;
  // A CR LF in the ID must be refused before sending. The journal must stay at five entries.
  Broken.RequestId = "a\r\nX-Injected: 1";
  try {
    Client.GetCharge(Id, Broken);
    ADD_FAILURE() << "sent";
  } catch (const PVLib::EPVException& E) {
    EXPECT_NE(std::string(E.what()).find("request ID holds a line break"), std::string::npos)
        << E.what();
  }
  EXPECT_EQ(Sandbox().Journal().size(), 5u);
}

// A fake transport answering 503 once, then 200; it counts what it is given.
class TFlakyTransport final : public PVClient::TPVTransport {
 public:
  // Authorize requests get a fake token and are not recorded. The first other request gets a 503,
  // and every later one gets a 200. A mutex guards the record, since Exchange may run on the
  // client's threads.
  PVClient::TPVTransportAnswer Exchange(const PVClient::TPVTransportRequest& ARequest) override {
    std::lock_guard<std::mutex> Lock(FGuard);
    if (ARequest.Url.ends_with("/authorize"))
      return {200, {}, R"({"access_token":"fake","token_type":"Bearer","expires_in":600})"};
    FMethods.push_back(ARequest.Method);
    if (FMethods.size() == 1) return {503, {}, R"({"error":"busy","error_description":"x"})"};
    return {200, {}, R"({"code":200})"};
  }
  std::vector<std::string> Methods() {
    std::lock_guard<std::mutex> Lock(FGuard);
    return FMethods;
  }

 private:
  std::mutex FGuard;
  std::vector<std::string> FMethods;
};

// The fake transport shows the client's retry policy. A GET that got a 503 is retried once, giving
// two GETs. A POST is sent once, and its 503 surfaces as an API error.
TEST(ClientSeam, AFakeTransportShowsAGetRetriedAndAPostNever) {
  for (const bool Post : {false, true}) {
    SCOPED_TRACE(Post ? "POST" : "GET");
    auto Fake = std::make_shared<TFlakyTransport>();
    TPVClientOptions O;
    O.ClientID = "id";
    O.ClientSecret = "secret";
    // Keeps the wait before the GET's retry short.
    O.RetryBaseDelaySeconds = 0.01;
    O.Transport = Fake;
    TPVClient Client(O);
    if (Post) {
      EXPECT_THROW(Client.HistoryCharge(7, "linha"), PVLib::EPVApiError);
      EXPECT_EQ(Fake->Methods(), std::vector<std::string>{"POST"});
    } else {
      EXPECT_TRUE(Client.GetCharge(7));
      EXPECT_EQ(Fake->Methods(), (std::vector<std::string>{"GET", "GET"}));
    }
  }
}

}  // namespace
}  // namespace PagvelaTest

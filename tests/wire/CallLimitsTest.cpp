// What bounds a call of the client object as a whole: its deadline across
// attempts, waits and renewal; one renewal shared by every waiting caller,
// failure included; and token lifetimes no clock can hold.
#include <gtest/gtest.h>
#include <pagvela/PVClient.h>
#include <pagvela_sandbox/Sandbox.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "WireFixture.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using PVClient::TPVClient;
using PVClient::TPVClientOptions;

namespace PagvelaTest {
namespace {

class TCallLimitsFixture : public TWireFixture {
 protected:
  // A 120 s attempt limit leaves only the limit under test to end a call. Retry waits stay between
  // 0.2 and 0.5 s. The logger counts requests to "authorize".
  TPVClientOptions ClientOptions() {
    TPVClientOptions O = ClientOptionsFor(Sandbox());
    O.RequestTimeoutSeconds = 120;
    O.RetryBaseDelaySeconds = 0.2;
    O.RetryMaxDelaySeconds = 0.5;
    O.Logger = [this](const PVClient::TPVRequestLog& ALog) {
      FAuthorizations += ALog.Path == "authorize";
    };
    return O;
  }

  // A 10 s hang on paths starting with APath, longer than any limit used here.
  static TFault Silence(std::string APath) {
    TFault F(TFaultKind::Hang);
    F.HangMillis = 10'000;
    F.PathPrefix = std::move(APath);
    return F;
  }

  // Atomic, since the logger may run on the client's own threads.
  std::atomic<int> FAuthorizations{0};
};

double SecondsOf(const std::function<void()>& AAction) {
  const auto Start = std::chrono::steady_clock::now();
  AAction();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// A GET attempt times out at 1.5 s and is retried, and the retry is cut at the 2 s call limit. A
// POST gets one 5 s attempt, which is also cut at 2 s. Both must end between 1.9 and 2.5 s as a
// time-out that was sent.
TEST_F(TCallLimitsFixture, TheCallDeadlineBoundsAttemptsAndWaitsTogether) {
  // The GET's attempts time out and are repeated; the POST's one attempt
  // would outlast the call.
  const struct {
    const char* Name;
    double AttemptSeconds;
    std::function<void(TPVClient&)> Call;
  } Calls[] = {
      {"GET, retried", 1.5, [](TPVClient& C) { C.GetCharge(1); }},
      {"POST", 5, [](TPVClient& C) { C.HistoryCharge(1, "linha"); }},
  };
  for (const auto& Call : Calls) {
    SCOPED_TRACE(Call.Name);
    TPVClientOptions O = ClientOptions();
    O.RequestTimeoutSeconds = Call.AttemptSeconds;
    O.CallTimeoutSeconds = 2;
    O.MaxRetries = 5;
    TPVClient Client(O);
    // The token is obtained before the fault, so the 2 s are spent on the charge request alone.
    Client.Authorize();
    Sandbox().InjectFault(Silence("charge"), 10);
    const double Seconds = SecondsOf([&] {
      try {
        Call.Call(Client);
        ADD_FAILURE() << "answered";
      } catch (const PVLib::EPVTransportError& E) {
        EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Timeout);
        EXPECT_NE(std::string(E.what()).find("within its limit of 2 s"), std::string::npos)
            << E.what();
        EXPECT_TRUE(E.RequestSent());
      }
    });
    EXPECT_GE(Seconds, 1.9);
    EXPECT_LE(Seconds, 2.5);
    Sandbox().ClearFaults();
  }
}

// With authorize hung, eight threads need a token at once. Exactly one renewal request may be
// made, and all eight callers must fail with its time-out within 2.5 s.
TEST_F(TCallLimitsFixture, WaitingCallersTakeTheOneRenewalsFailure) {
  TPVClientOptions O = ClientOptions();
  O.CallTimeoutSeconds = 2;
  TPVClient Client(O);
  Sandbox().InjectFault(Silence("authorize"), 16);
  std::atomic<int> Failed{0};
  std::vector<std::thread> Threads;
  const double Seconds = SecondsOf([&] {
    for (int T = 0; T < 8; ++T)
      Threads.emplace_back([&] {
        try {
          Client.GetCharge(1);
        } catch (const PVLib::EPVTransportError& E) {
          Failed += E.Kind() == PVLib::TTransportKind::Timeout;
        }
      });
    for (auto& T : Threads) T.join();
  });
  EXPECT_EQ(Failed.load(), 8);
  EXPECT_LE(Seconds, 2.5);
  EXPECT_EQ(FAuthorizations.load(), 1);
}

// An expires_in far beyond any clock must not be treated as already expired. After one
// authorization, creating a charge and 20 reads must need no more. The fault answers authorize
// with a real token up to 100 times, so any extra renewal would show in the count.
TEST_F(TCallLimitsFixture, AnEndlessLifetimeDoesNotRenewOnEveryCall) {
  for (const char* Lifetime : {"1e10", "1e300", "9223372036854775807"}) {
    SCOPED_TRACE(Lifetime);
    FAuthorizations = 0;
    TFault Answer(TFaultKind::Status, 200,
                  R"({"access_token":")" + Sandbox().IssueTokenForTests() +
                      R"(","token_type":"Bearer","expires_in":)" + Lifetime + "}");
    Answer.PathPrefix = "authorize";
    Sandbox().InjectFault(Answer, 100);
    TPVClient Client(ClientOptions());
    const double Id = Client.CreateCharge(*SampleCharge())->data->charge_id;
    for (int I = 0; I < 20; ++I) EXPECT_TRUE(Client.GetCharge(Id));
    EXPECT_EQ(FAuthorizations.load(), 1);
    Sandbox().ClearFaults();
  }
}

}  // namespace
}  // namespace PagvelaTest

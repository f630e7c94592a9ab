// The non-blocking forms of the client object: many calls in flight on the
// client's one event thread, the blocking call's failures through a future and
// through a callback, renewal under load, callbacks on a program's own
// executor, and a client destroyed with calls in flight.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pagvela/PVClient.h>
#include <pagvela_sandbox/Sandbox.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "WireFixture.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using PVCharge::TPVChargeDetail;
using PVClient::TPVCallOptions;
using PVClient::TPVClient;
using PVClient::TPVClientOptions;

namespace PagvelaTest {
namespace {

using Clock = std::chrono::steady_clock;

// Creates the sample charge through AClient and returns the ID the sandbox gave it, so later calls
// read a charge that exists.
double NewCharge(TPVClient& AClient) {
  return AClient.CreateCharge(*SampleCharge())->data->charge_id;
}

// Each entry of /proc/self/task is one thread of this process. Names that start with '.' are "."
// and "..", and they are not counted. If the directory cannot be opened, the result is 0.
size_t ThreadCount() {
  size_t N = 0;
  if (DIR* D = opendir("/proc/self/task")) {
    while (dirent* E = readdir(D)) N += E->d_name[0] != '.';
    closedir(D);
  }
  return N;
}

// Reads the resident set size in kB from the "VmRSS:" line. atol skips the spaces after the
// 6-character label and stops at " kB", so "VmRSS:   12345 kB" gives 12345. If no such line is
// found, the result is 0.
long ResidentKb() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0) return std::atol(Line.c_str() + 6);
  return 0;
}

class ClientAsync : public TWireFixture {};

TEST_F(ClientAsync, AThousandCallsInFlightOnOneEventThread) {
  TPVClient Client(ClientOptionsFor(Sandbox()));
  const double Id = NewCharge(Client);
  // The answer of one blocking call is the reference that all 1000 asynchronous answers must match
  // byte for byte.
  const std::string Expected = Client.GetCharge(Id)->ToJsonString();
  // The baseline is taken after blocking calls have already run. Any thread those calls started is
  // therefore counted in it, and the bound below allows one thread more.
  const size_t ThreadsBefore = ThreadCount();
  const long KbBefore = ResidentKb();

  constexpr int Calls = 1000;
  std::vector<std::future<std::unique_ptr<TPVChargeDetail>>> Futures;
  Futures.reserve(Calls);
  for (int I = 0; I < Calls; ++I) Futures.push_back(Client.GetChargeAsync(Id));
  // Sampled right after the last call is issued and before any get(). The difference from KbBefore
  // is memory held by calls still in flight, though some may already have finished.
  const long KbInFlight = ResidentKb();
  const size_t ThreadsInFlight = ThreadCount();
  int Equal = 0;
  for (auto& F : Futures) {
    const auto Detail = F.get();
    // A null result counts as unequal, so a future that yields nothing is caught here as well.
    Equal += Detail && Detail->ToJsonString() == Expected;
  }
  EXPECT_EQ(Equal, Calls);
  // The client's one event thread, and no other.
  EXPECT_LE(ThreadsInFlight, ThreadsBefore + 1);
  EXPECT_LE(ThreadCount(), ThreadsBefore + 1);
  // RecordProperty takes an int, so the value is kept in thousandths of a KB per call. For
  // example, 2000 KB over 1000 calls records 2000, and the line below prints it as 2.0. The value
  // can be negative if resident memory shrank.
  RecordProperty("KbPerCallInFlight", static_cast<int>((KbInFlight - KbBefore) * 1000 / Calls));
  std::printf("memory in flight: %.1f KB per call (%ld KB for %d calls)\n",
              static_cast<double>(KbInFlight - KbBefore) / Calls, KbInFlight - KbBefore, Calls);
}

// What a call gave: the failure's type, message, status and whether it
// carried a request ID; "none" when it answered.
struct TOutcome {
  std::string Type = "none", Message;
  int Status = 0;
  bool HasRequestId = false;
  PVLib::TTransportKind Kind = PVLib::TTransportKind::Other;
  // The defaulted comparison covers all five fields. The three forms of a call must therefore
  // agree on type, message, status, whether a request ID was present, and transport kind.
  bool operator==(const TOutcome&) const = default;
};

// Durations in a message ("after 501 milliseconds") differ from run to run.
std::string WithoutNumbers(std::string AText) {
  // Every digit becomes '#'. "after 501 milliseconds" and "after 498 milliseconds" then compare
  // equal.
  for (char& C : AText)
    if (C >= '0' && C <= '9') C = '#';
  return AText;
}

// A null pointer means the call answered, and the outcome stays "none". Kind is set only for
// transport failures; for the others it stays Other. An exception of none of the four caught types
// is not caught here and leaves OutcomeOf.
TOutcome OutcomeOf(const std::exception_ptr& AError) {
  TOutcome O;
  if (!AError) return O;
  try {
    std::rethrow_exception(AError);
  } catch (const PVLib::EPVTransportError& E) {
    O.Type = "transport", O.Kind = E.Kind();
    // Only transport messages carry durations, so only they lose their digits.
    O.Message = WithoutNumbers(E.what()), O.Status = E.HttpStatus();
    O.HasRequestId = !E.RequestId().empty();
  } catch (const PVLib::EPVAuthError& E) {
    O.Type = "auth", O.Message = E.what(), O.Status = E.HttpStatus();
    O.HasRequestId = !E.RequestId().empty();
  } catch (const PVLib::EPVApiError& E) {
    O.Type = "api", O.Message = E.what(), O.Status = E.HttpStatus();
    O.HasRequestId = !E.RequestId().empty();
  } catch (const PVLib::EPVException& E) {
    O.Type = "library", O.Message = E.what(), O.Status = E.HttpStatus();
    O.HasRequestId = !E.RequestId().empty();
  }
  return O;
}

// Each row sets up one kind of failure. The same call then runs three ways: blocking, through a
// future and through a callback. All three must give the same outcome, and the blocking one must
// also match the row's type and status.
TEST_F(ClientAsync, EveryFailureIsTheBlockingCallsThroughAFutureAndACallback) {
  struct TRow {
    const char* Name;
    std::function<void(TPVClientOptions&, TPVCallOptions&)> Setup;
    std::string Type;
    int Status;
  };
  // Used for a charge that the first row expects the sandbox to refuse with a 400.
  const double Unknown = 999999;
  const std::vector<TRow> Rows = {
      {"400", [](TPVClientOptions&, TPVCallOptions&) {}, "api", 400},
      {"500",
       [this](TPVClientOptions&, TPVCallOptions&) {
         TFault F(TFaultKind::Status, 500, R"({"error":"internal","error_description":"x"})");
         F.PathPrefix = "charge";
         Sandbox().InjectFault(F);
       },
       "api", 500},
      {"broken connection",
       [this](TPVClientOptions& O, TPVCallOptions&) {
         O.MaxRetries = 0;
         TFault F(TFaultKind::CloseMidAnswer, 200);
         F.PathPrefix = "charge";
         Sandbox().InjectFault(F);
       },
       "transport", 0},
      {"refused credentials",
       [](TPVClientOptions& O, TPVCallOptions&) { O.ClientSecret = "wrong-secret"; }, "auth", 401},
      {"nothing listening",
       [Port = UnusedPort()](TPVClientOptions& O, TPVCallOptions&) {
         O.SandboxHost = "127.0.0.1:" + std::to_string(Port);
         O.MaxRetries = 0;
       },
       "transport", 0},
      {"time-out",
       [this](TPVClientOptions& O, TPVCallOptions&) {
         O.MaxRetries = 0;
         // The hang of 1500 ms outlasts the 0.5 s attempt limit. With no retries, the single
         // attempt must end as a time-out.
         O.RequestTimeoutSeconds = 0.5;
         TFault F(TFaultKind::Hang);
         F.HangMillis = 1500;
         F.PathPrefix = "charge";
         Sandbox().InjectFault(F);
       },
       "transport", 0},
      {"cancelled", [](TPVClientOptions&, TPVCallOptions& C) { C.Cancel.Cancel(); }, "transport",
       0},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    TOutcome Outcomes[3];
    for (int Via = 0; Via < 3; ++Via) {
      // Setup changes the options and injects a fault. Options and client are therefore built anew
      // for each form, so each form starts from the same state.
      TPVClientOptions O = ClientOptionsFor(Sandbox());
      TPVCallOptions Call;
      Row.Setup(O, Call);
      TPVClient Client(O);
      std::exception_ptr Error;
      if (Via == 0) {
        try {
          Client.GetCharge(Unknown, Call);
        } catch (...) {
          Error = std::current_exception();
        }
      } else if (Via == 1) {
        try {
          Client.GetChargeAsync(Unknown, Call).get();
        } catch (...) {
          Error = std::current_exception();
        }
      } else {
        std::promise<std::exception_ptr> Done;
        // Counts callback runs. A failure must be reported exactly once, with no result alongside
        // it.
        int Called = 0;
        Client.GetChargeAsync(
            Unknown,
            [&](std::unique_ptr<TPVChargeDetail> AResult, const std::exception_ptr& AError) {
              ++Called;
              EXPECT_FALSE(AResult);
              Done.set_value(AError);
            },
            Call);
        Error = Done.get_future().get();
        EXPECT_EQ(Called, 1);
      }
      Outcomes[Via] = OutcomeOf(Error);
      // Clears the fault this form may not have used up, so the next form's Setup injects a fresh
      // one.
      Sandbox().ClearFaults();
    }
    EXPECT_EQ(Outcomes[0].Type, Row.Type) << Outcomes[0].Message;
    EXPECT_EQ(Outcomes[0].Status, Row.Status);
    // Required even where nothing reached the server, as in nothing listening or cancelled.
    EXPECT_TRUE(Outcomes[0].HasRequestId);
    EXPECT_EQ(Outcomes[1], Outcomes[0]) << Outcomes[1].Message;
    EXPECT_EQ(Outcomes[2], Outcomes[0]) << Outcomes[2].Message;
  }
}

// A payment request with no payment must fail. The failure must come through the future, not from
// PayBilletAsync itself, which is called outside the try. Nothing may be sent, so the journal
// stays empty.
TEST_F(ClientAsync, ADescriptionThatFailsFailsThroughTheFuture) {
  TPVClient Client(ClientOptionsFor(Sandbox()));
  PVPaymentBillet::TPVPaymentBillet Payment;
  Payment.payment.reset();
  auto Future = Client.PayBilletAsync(1, Payment);
  try {
    Future.get();
    ADD_FAILURE() << "answered";
  } catch (const PVLib::EPVException& E) {
    EXPECT_STREQ(E.what(), "PayChargeBankBillet Error: the payment request has no payment");
    EXPECT_FALSE(E.RequestId().empty());
  }
  EXPECT_TRUE(Sandbox().Journal().empty());
}

TEST_F(ClientAsync, CallbacksRunOnTheProgramsOwnExecutor) {
  std::mutex Guard;
  std::deque<std::function<void()>> Queue;
  TPVClientOptions O = ClientOptionsFor(Sandbox());
  // The executor only queues each callback. The loop below runs them on the test thread, which is
  // why OnMine can reach 10.
  O.CallbackExecutor = [&](std::function<void()> ACall) {
    std::lock_guard<std::mutex> Lock(Guard);
    Queue.push_back(std::move(ACall));
  };
  TPVClient Client(O);
  const double Id = NewCharge(Client);
  const auto Me = std::this_thread::get_id();
  std::atomic<int> OnMine{0}, Done{0};
  for (int I = 0; I < 10; ++I)
    Client.GetChargeAsync(Id,
                          [&](std::unique_ptr<TPVChargeDetail> AResult, const std::exception_ptr&) {
                            // A callback counts only if it ran on this thread and got a result.
                            OnMine += std::this_thread::get_id() == Me && AResult;
                            ++Done;
                          });
  // The 10 s limit ends the loop if a callback is never queued. OnMine then falls short instead of
  // the test hanging.
  const auto Until = Clock::now() + std::chrono::seconds(10);
  while (Done < 10 && Clock::now() < Until) {
    std::function<void()> Next;
    {
      std::lock_guard<std::mutex> Lock(Guard);
      if (!Queue.empty()) {
        Next = std::move(Queue.front());
        Queue.pop_front();
      }
    }
    // The callback runs after the lock is released, so the client can go on queueing while it
    // runs.
    if (Next)
      Next();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(OnMine.load(), 10);
}

// Destroying the client with 200 calls held by a hung sandbox must end each of them as cancelled.
// Each callback must run exactly once, and every future must be ready, all within 1 s, well under
// the 3 s hang.
TEST_F(ClientAsync, DestroyingTheClientEndsEveryCallInFlightOnce) {
  TFault Silence(TFaultKind::Hang);
  Silence.HangMillis = 3000;
  Silence.PathPrefix = "charge";
  auto Client = std::make_unique<TPVClient>(ClientOptionsFor(Sandbox()));
  // The charge is created before the fault is injected, so its creation is not held by the hang.
  const double Id = NewCharge(*Client);
  Sandbox().InjectFault(Silence, 1000);
  constexpr int Calls = 100;
  std::atomic<int> Called{0}, Cancelled{0};
  std::vector<std::future<std::unique_ptr<TPVChargeDetail>>> Futures;
  for (int I = 0; I < Calls; ++I) {
    Client->GetChargeAsync(
        Id, [&](std::unique_ptr<TPVChargeDetail>, const std::exception_ptr& AError) {
          ++Called;
          Cancelled += OutcomeOf(AError).Kind == PVLib::TTransportKind::Cancelled;
        });
    Futures.push_back(Client->GetChargeAsync(Id));
  }
  // Gives the requests time to reach the sandbox and sit in the hang before the client is
  // destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto Start = Clock::now();
  Client.reset();
  EXPECT_LE(std::chrono::duration<double>(Clock::now() - Start).count(), 1.0);
  // Every callback ran once, before the destructor returned.
  EXPECT_EQ(Called.load(), Calls);
  EXPECT_EQ(Cancelled.load(), Calls);
  for (auto& F : Futures) {
    // Each future must already be ready when the destructor returns, without waiting.
    ASSERT_EQ(F.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    try {
      F.get();
      ADD_FAILURE() << "answered";
    } catch (const PVLib::EPVTransportError& E) {
      EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Cancelled);
    }
  }
  Sandbox().ClearFaults();
}

// Uses its own sandbox with 2 s tokens, so the client must renew many times while 64 calls stay in
// flight. The default run is 20 s; PAGVELA_CLIENT_LOAD_SECONDS overrides it, with a minimum of 1.
TEST(ClientAsyncUnderLoad, RenewsTokensWhileSixtyFourCallsAreInFlight) {
  const char* Env = std::getenv("PAGVELA_CLIENT_LOAD_SECONDS");
  const int Seconds = Env ? std::max(1, std::atoi(Env)) : 20;
  PagvelaSandbox::TOptions SO = TWireFixture::Options();
  SO.TokenLifetimeSeconds = 2;
  PagvelaSandbox::TSandbox Sandbox(SO);
  Sandbox.Start();
  TPVClientOptions O = ClientOptionsFor(Sandbox);
  std::atomic<size_t> Authorizations{0}, Refusals{0};
  // Counts requests to "authorize" and 401 answers across the whole run.
  O.Logger = [&](const PVClient::TPVRequestLog& ALog) {
    Authorizations += ALog.Path == "authorize";
    Refusals += ALog.Status == 401;
  };
  TPVClient Client(O);
  const double Id = NewCharge(Client);

  std::atomic<int> Succeeded{0}, Failed{0}, InFlight{0};
  std::mutex Guard;
  std::string FirstFailure;
  const auto Until = Clock::now() + std::chrono::seconds(Seconds);
  // Each finished call starts the next until the time is up: 64 in flight.
  std::function<void()> Issue = [&] {
    ++InFlight;
    Client.GetChargeAsync(
        Id, [&](std::unique_ptr<TPVChargeDetail> AResult, const std::exception_ptr& AError) {
          if (AResult && !AError) {
            ++Succeeded;
          } else {
            ++Failed;
            std::lock_guard<std::mutex> Lock(Guard);
            if (FirstFailure.empty()) FirstFailure = OutcomeOf(AError).Message;
          }
          // The next call is issued before InFlight is decremented. The count therefore never
          // drops to 0 while the chain goes on; if the order were reversed, the wait below could
          // end early.
          if (Clock::now() < Until) Issue();
          --InFlight;
        });
  };
  for (int I = 0; I < 64; ++I) Issue();
  while (InFlight > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Failed.load(), 0) << FirstFailure;
  // Requires more than 64 successes per second on average.
  EXPECT_GT(Succeeded.load(), 64 * Seconds);
  // About one renewal per 1.8 s; a refusal at most now and then.
  EXPECT_GE(Authorizations.load(), static_cast<size_t>(Seconds / 2));
  EXPECT_LE(Authorizations.load(), static_cast<size_t>(Seconds * 2 + 2));
  // There may be no more 401 answers than there were renewals.
  EXPECT_LE(Refusals.load(), Authorizations.load());
}

}  // namespace
}  // namespace PagvelaTest

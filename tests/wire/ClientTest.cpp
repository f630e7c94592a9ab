// The client object against in-process sandboxes: typed failures, retries read
// back from the journal, token renewal under load, the log listener, and two
// accounts in one process.
#include <gtest/gtest.h>
#include <pagvela/PVClient.h>
#include <pagvela_sandbox/Sandbox.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "WireFixture.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using PagvelaTest::SampleCharge;
using PVClient::TPVClient;
using PVClient::TPVClientOptions;
using PVClient::TPVRequestLog;

namespace {

// Collects what a client's listener is given.
struct TLogs {
  // The mutex is taken both inside the listener and wherever a test reads Entries, so a client
  // reporting from another thread cannot append while the list is being walked.
  std::mutex Guard;
  std::vector<TPVRequestLog> Entries;
  // The returned function captures this, so the TLogs object must outlive every client it is given
  // to.
  std::function<void(const TPVRequestLog&)> Listener() {
    return [this](const TPVRequestLog& E) {
      std::lock_guard<std::mutex> Lock(Guard);
      Entries.push_back(E);
    };
  }
};

size_t CountRequests(const std::vector<PagvelaSandbox::TJournalEntry>& AJournal,
                     const std::string& AMethod, const std::string& ATarget) {
  size_t N = 0;
  // The bool adds 0 or 1, so only exact matches of both method and target count: a journal holding
  // two GETs of /v1/charge/5 and one POST to /v1/authorize gives 2 for ("GET", "/v1/charge/5").
  for (const auto& E : AJournal) N += E.Method == AMethod && E.Target == ATarget;
  return N;
}

class Client : public PagvelaTest::TWireFixture {
 protected:
  // Every test starts with an authorized client and one fresh charge.
  void SetUp() override {
    TWireFixture::SetUp();
    FClient = std::make_unique<TPVClient>(Options());
    FClient->Authorize();
    FChargeID = FClient->CreateCharge(*SampleCharge())->data->charge_id;
    // Clearing here leaves only the test's own requests in the journal, which is why the
    // expired-token test can expect exactly three entries.
    Sandbox().ClearJournal();
  }
  // Clients built from these options report into the same FLogs, so the listener test sees
  // FClient's attempts and those of its extra clients together.
  TPVClientOptions Options() {
    TPVClientOptions O = PagvelaTest::ClientOptionsFor(Sandbox());
    O.Logger = FLogs.Listener();
    return O;
  }
  // The target as the journal records it, for example "/v1/charge/<id>/history" for the suffix
  // "/history".
  std::string ChargeTarget(const std::string& ASuffix = {}) const {
    return "/v1/charge/" + PVLib::FloatToStr(FChargeID) + ASuffix;
  }

  // FLogs is declared before FClient and so is destroyed after it, which keeps the listener's
  // captured pointer valid for the client's whole life.
  TLogs FLogs;
  std::unique_ptr<TPVClient> FClient;
  double FChargeID = 0;
};

}  // namespace

TEST_F(Client, RunsEveryKindOfOperationWithoutTheGlobals) {
  // The client keeps its token to itself: the static API's global token stays empty before and
  // after every operation.
  EXPECT_FALSE(PVRequest::PVAuthToken);
  EXPECT_EQ(FClient->TokenExpiresIn(), 600);  // the sandbox's default lifetime
  auto Detail = FClient->GetCharge(FChargeID);
  ASSERT_TRUE(Detail && Detail->data);
  EXPECT_EQ(Detail->data->status, "new");
  auto Cancelled = FClient->CancelCharge(FChargeID);
  ASSERT_TRUE(Cancelled);
  EXPECT_EQ(Cancelled->code, 200);
  EXPECT_EQ(FClient->GetCharge(FChargeID)->data->status, "canceled");
  // The raw request: the answer exactly as received.
  const std::string Raw = FClient->Send("GET", ChargeTarget().substr(4), "");
  // rfind with position 0 only matches at the start, so this checks that the raw text begins with
  // the code field.
  EXPECT_EQ(Raw.rfind("{\"code\":200", 0), 0u) << Raw.substr(0, 60);
  auto Events = FClient->NotificationGet(PagvelaSandbox::DefaultNotificationToken);
  ASSERT_TRUE(Events);
  EXPECT_FALSE(Events->data.empty());
  EXPECT_FALSE(PVRequest::PVAuthToken);
}

TEST_F(Client, CreatesACarnetWithoutChangingTheCallersRecord) {
  PVCarnet::TPVCarnet Carnet;
  auto Item = std::make_unique<PVCarnet::TPVCarnetItem>();
  Item->name = "Curso";
  Item->amount = 1;
  Item->value = 30000;
  Carnet.AddItem(std::move(Item));
  Carnet.customer->name = "Maria da Silva";
  Carnet.customer->cpf = "52998224725";
  Carnet.customer->phone_number = "5144916523";
  Carnet.customer->juridical_person->cnpj = " ";  // a person payer
  Carnet.Expire_at = PagvelaTest::DaysFromToday(10);
  Carnet.repeats = 3;
  auto Created = FClient->CreateCarnet(Carnet);
  ASSERT_TRUE(Created && Created->data);
  EXPECT_EQ(Created->data->charges.size(), 3u);
  // The caller's juridical person is still set after the call, yet the body of the last request
  // sent carries no such key.
  EXPECT_TRUE(Carnet.customer->juridical_person);
  const auto J = Sandbox().Journal();
  ASSERT_FALSE(J.empty());
  EXPECT_EQ(J.back().Body.find("juridical_person"), std::string::npos) << J.back().Body;
}

// Each failure through the client and through the static API: same type,
// status and message.
TEST_F(Client, FailuresAreTypedAndWordedAsTheStaticApi) {
  using PagvelaSandbox::DefaultClientID;
  using PagvelaSandbox::DefaultClientSecret;
  // The static half of each row runs on the global authorization made here, while each client
  // authorizes on its own.
  Authorize();
  struct TRow {
    const char* Name;
    std::function<void(TPVClient&)> ViaClient;
    std::function<void()> ViaStatic;
    int Status;
    const char* Type;
  };
  const auto Unknown = [](TPVClient& C) { C.GetCharge(999999); };
  const auto UnknownStatic = [] { PVCharge::TPVCharge::GetCharge(999999); };
  // The first two rows get their 400 from the sandbox itself; only "server error" and "broken
  // connection" inject a fault.
  const std::vector<TRow> Rows = {
      {"unknown charge", Unknown, UnknownStatic, 400, "api"},
      {"refused by validation",
       [Id = FChargeID](TPVClient& C) { C.BilletUpdate(Id, "31/12/2030"); },
       [Id = FChargeID] { PVCharge::TPVCharge::BilletUpdate(Id, "31/12/2030"); }, 400, "api"},
      {"server error", Unknown, UnknownStatic, 500, "api"},
      {"broken connection", Unknown, UnknownStatic, 0, "transport"},
  };
  for (const TRow& Row : Rows) {
    std::string Messages[2], Types[2];
    // Starting at -1 keeps a path that threw nothing from matching the transport row's status of
    // 0.
    int Statuses[2] = {-1, -1};
    for (int Via = 0; Via < 2; ++Via) {
      // The fault is built on every pass but injected only for the two rows named below.
      TFault F(TFaultKind::Status, 500, "{\"error\":\"internal\",\"error_description\":\"x\"}");
      if (std::string(Row.Name) == "broken connection") F = TFault(TFaultKind::CloseMidAnswer, 200);
      F.PathPrefix = "charge";
      if (std::string(Row.Name) == "server error" || std::string(Row.Name) == "broken connection")
        Sandbox().InjectFault(F);
      TPVClientOptions O = PagvelaTest::ClientOptionsFor(Sandbox());
      // Without retries a GET closed mid-answer would be sent again and succeed, so the "broken
      // connection" row would see no failure at all.
      O.MaxRetries = 0;
      TPVClient C(O);
      try {
        if (Via == 0)
          Row.ViaClient(C);
        else
          Row.ViaStatic();
        // "none" marks a call that did not throw, so the type comparison below reports it.
        Types[Via] = "none";
      } catch (const PVLib::EPVTransportError& E) {
        Types[Via] = "transport", Messages[Via] = E.what(), Statuses[Via] = E.HttpStatus();
        EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Broken) << Row.Name;
      } catch (const PVLib::EPVAuthError& E) {
        Types[Via] = "auth", Messages[Via] = E.what(), Statuses[Via] = E.HttpStatus();
      } catch (const PVLib::EPVApiError& E) {
        Types[Via] = "api", Messages[Via] = E.what(), Statuses[Via] = E.HttpStatus();
      }
      // Clearing after each pass keeps a fault the call did not consume from reaching the static
      // pass or the next row.
      Sandbox().ClearFaults();
    }
    EXPECT_EQ(Types[0], Row.Type) << Row.Name;
    EXPECT_EQ(Types[1], Row.Type) << Row.Name;
    EXPECT_EQ(Statuses[0], Row.Status) << Row.Name;
    EXPECT_EQ(Statuses[1], Row.Status) << Row.Name;
    // Both paths must give the same text as well as the same type and status.
    EXPECT_EQ(Messages[0], Messages[1]) << Row.Name;
  }
}

TEST(ClientFailures, RefusedCredentialsAndNoServerAreTyped) {
  PagvelaSandbox::TSandbox Sandbox(PagvelaTest::TWireFixture::Options());
  Sandbox.Start();
  TPVClientOptions O = PagvelaTest::ClientOptionsFor(Sandbox);
  O.ClientSecret = "wrong-secret";
  TPVClient Refused(O);
  try {
    Refused.GetCharge(1);
    ADD_FAILURE() << "no failure";
  } catch (const PVLib::EPVAuthError& E) {
    EXPECT_EQ(E.HttpStatus(), 401);
    EXPECT_EQ(std::string(E.what()).rfind("ChargeGet Error: ", 0), 0u) << E.what();
    // The refused secret must not appear in the message.
    EXPECT_EQ(std::string(E.what()).find("wrong-secret"), std::string::npos);
  }
  // The static API's authorization fails with the same type.
  PVRequest::PVCAFile = Sandbox.CAFile();
  PVRequest::PVSandboxHost = Sandbox.Host();
  EXPECT_THROW(PVRequest::PVAuthorization(O.ClientID, O.ClientSecret, true), PVLib::EPVAuthError);

  O = PagvelaTest::ClientOptionsFor(Sandbox);
  O.Sandbox = false;  // production points at a port nobody listens on
  // With no retries, the connection failure is reported after a single attempt.
  O.MaxRetries = 0;
  TPVClient Nowhere(O);
  try {
    Nowhere.GetCharge(1);
    ADD_FAILURE() << "no failure";
  } catch (const PVLib::EPVTransportError& E) {
    EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Connect);
    // The connection was never made, so no byte of the request was sent.
    EXPECT_FALSE(E.RequestSent());
    EXPECT_EQ(E.HttpStatus(), 0);
  }
}

// Fault x operation -> how many times the request reached the server.
TEST_F(Client, RepeatsOnlyWhatCannotTakeEffectTwice) {
  struct TRow {
    const char* Name;
    TFault Fault;
    int FaultCount;
    std::function<void(TPVClient&, double)> Call;
    std::string Method, Suffix;
    // How many times the exact method and target reached the sandbox, faulted attempts included.
    size_t Requests;
    bool Succeeds;
  };
  const auto Get = [](TPVClient& C, double Id) { C.GetCharge(Id); };
  const auto Cancel = [](TPVClient& C, double Id) { C.CancelCharge(Id); };
  const auto History = [](TPVClient& C, double Id) { C.HistoryCharge(Id, "nota"); };
  const auto Status = [](int S) { return TFault(TFaultKind::Status, S, "{}"); };
  const TFault Closed(TFaultKind::CloseMidAnswer, 200);
  // Read together, the rows show that GET and PUT are repeated on 503, 429, 502 and 504, that GET
  // is also repeated after a connection closed mid-answer, and that 500 and any POST whose request
  // was already sent are never repeated; "GET 504 past the retries" shows three attempts in all
  // before the client gives up.
  const std::vector<TRow> Rows = {
      {"GET 503", Status(503), 1, Get, "GET", "", 2, true},
      {"GET 429", Status(429), 1, Get, "GET", "", 2, true},
      {"GET 502 twice", Status(502), 2, Get, "GET", "", 3, true},
      {"GET 504 past the retries", Status(504), 3, Get, "GET", "", 3, false},
      {"GET 500", Status(500), 1, Get, "GET", "", 1, false},
      {"GET closed mid-answer", Closed, 1, Get, "GET", "", 2, true},
      {"PUT 503", Status(503), 1, Cancel, "PUT", "/cancel", 2, true},
      {"POST 503", Status(503), 1, History, "POST", "/history", 1, false},
      {"POST 429", Status(429), 1, History, "POST", "/history", 1, false},
      {"POST closed mid-answer", Closed, 1, History, "POST", "/history", 1, false},
  };
  for (const TRow& Row : Rows) {
    Sandbox().ClearJournal();
    TFault F = Row.Fault;
    // Aiming the fault at the full target keeps it from hitting any other request.
    F.PathPrefix = ChargeTarget(Row.Suffix);
    // FaultCount is how many matching requests get the fault before the sandbox answers normally
    // again.
    Sandbox().InjectFault(F, Row.FaultCount);
    bool Succeeded = true;
    try {
      Row.Call(*FClient, FChargeID);
    } catch (const PVLib::EPVException&) {
      Succeeded = false;
    }
    // Removes faults left unconsumed, such as those of a row whose call was not repeated, before
    // the next row runs.
    Sandbox().ClearFaults();
    // Counting only this method and target leaves out any authorization the client makes along the
    // way.
    EXPECT_EQ(CountRequests(Sandbox().Journal(), Row.Method, ChargeTarget(Row.Suffix)),
              Row.Requests)
        << Row.Name;
    EXPECT_EQ(Succeeded, Row.Succeeds) << Row.Name;
  }
}

TEST_F(Client, HonoursRetryAfterUpToTheCap) {
  TFault F(TFaultKind::Status, 503, "{}");
  F.Headers = {{"Retry-After", "1"}};
  F.PathPrefix = ChargeTarget();
  TPVClientOptions O = Options();
  // The five-second cap is above the one second asked for, so the full wait is honoured.
  O.RetryMaxDelaySeconds = 5;
  TPVClient Patient(O);
  // Authorized before the fault is injected and before the clock starts, so only the faulted GET
  // and its wait are timed.
  Patient.Authorize();
  Sandbox().InjectFault(F);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Patient.GetCharge(FChargeID));
  // 950 ms rather than a full second leaves room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(950));

  // A server asking for an hour is waited for only as long as the cap.
  F.Headers = {{"Retry-After", "3600"}};
  // An hour would outlast the test, so the 30-second bound below shows the 0.2-second cap was
  // applied.
  O.RetryMaxDelaySeconds = 0.2;
  TPVClient Capped(O);
  Capped.Authorize();
  Sandbox().InjectFault(F);
  Start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Capped.GetCharge(FChargeID));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
}

TEST(ClientRetries, ARequestThatNeverLeftIsRepeatedWhateverItsMethod) {
  PagvelaSandbox::TSandbox Sandbox(PagvelaTest::TWireFixture::Options());
  Sandbox.Start();
  TLogs Logs;
  TPVClientOptions O = PagvelaTest::ClientOptionsFor(Sandbox);
  O.Logger = Logs.Listener();
  const auto AttemptsAt = [&](const std::string& APath) {
    std::vector<int> Attempts;
    for (const auto& L : Logs.Entries)
      if (L.Path == APath) Attempts.push_back(L.Attempt);
    return Attempts;
  };

  TPVClient C(O);
  C.Authorize();
  Sandbox.Stop();  // nothing listens any more: every new connection is refused
  // The kept-alive connection dies under this GET, which may go again anyway.
  EXPECT_THROW(C.GetCharge(1), PVLib::EPVTransportError);
  try {
    // CreateCharge is a POST, yet it is repeated because the refused connection means nothing was
    // sent.
    C.CreateCharge(*SampleCharge());
    ADD_FAILURE() << "no failure";
  } catch (const PVLib::EPVTransportError& E) {
    EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Connect);
    EXPECT_FALSE(E.RequestSent());
    EXPECT_EQ(std::string(E.what()).rfind("CreateCharge Error: Request Error: ", 0), 0u)
        << E.what();
  }
  // The log path of the create request is "charge", so these are its three attempts; the GET above
  // logs under its own path.
  EXPECT_EQ(AttemptsAt("charge"), (std::vector<int>{1, 2, 3}));

  // The authorization request too.
  TPVClient Fresh(O);
  EXPECT_THROW(Fresh.Authorize(), PVLib::EPVTransportError);
  EXPECT_EQ(AttemptsAt("authorize"), (std::vector<int>{1, 1, 2, 3}));  // the first from C
}

TEST_F(Client, AnExpiredTokenIsRenewedOnceAndTheCallRepeatedOnce) {
  // All tokens expire, so the first GET is refused with 401, then the client renews its token and
  // repeats the GET once: 401, authorize, 200.
  Sandbox().ExpireAllTokens();
  ASSERT_TRUE(FClient->GetCharge(FChargeID));
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 3u);
  EXPECT_EQ(J[0].Status, 401);
  EXPECT_EQ(J[1].Target, "/v1/authorize");
  EXPECT_EQ(J[2].Status, 200);

  // A server that refuses every token: one renewal, then the 401 is the answer.
  Sandbox().ClearJournal();
  TFault F(TFaultKind::Status, 401, "{}");
  F.PathPrefix = ChargeTarget();
  // Five faults are more than the client would consume, so any further renewal or repeat would
  // show in the counts below.
  Sandbox().InjectFault(F, 5);
  EXPECT_THROW(FClient->GetCharge(FChargeID), PVLib::EPVApiError);
  EXPECT_EQ(CountRequests(Sandbox().Journal(), "GET", ChargeTarget()), 2u);
  EXPECT_EQ(CountRequests(Sandbox().Journal(), "POST", "/v1/authorize"), 1u);
}

TEST_F(Client, TheListenerSeesEveryAttemptAndNoSecret) {
  // Failure paths: retried 503, a broken connection, a refused token, refused
  // credentials, a server nowhere.
  TFault Busy(TFaultKind::Status, 503, "{}");
  Busy.PathPrefix = ChargeTarget();
  Sandbox().InjectFault(Busy);
  // The 503 is retried, giving "GET 503 #1" followed by "GET 200 #2" in the log.
  FClient->GetCharge(FChargeID);
  TFault Closed(TFaultKind::CloseMidAnswer, 200);
  Closed.PathPrefix = ChargeTarget("/history");
  Sandbox().InjectFault(Closed);
  // The POST whose connection broke is not repeated and logs status 0.
  EXPECT_THROW(FClient->HistoryCharge(FChargeID, "x"), PVLib::EPVTransportError);
  Sandbox().ExpireAllTokens();
  FClient->GetCharge(FChargeID);
  // The notification token travels in the path, which is why it is among the secrets checked
  // below.
  FClient->NotificationGet(PagvelaSandbox::DefaultNotificationToken);
  TPVClientOptions O = Options();
  O.ClientSecret = "another-secret-value";
  // Built from Options(), this client reports into FLogs too, adding the refused "POST 401 #1".
  TPVClient Refused(O);
  EXPECT_THROW(Refused.GetCharge(FChargeID), PVLib::EPVAuthError);

  std::vector<std::string> Secrets = {PagvelaSandbox::DefaultClientSecret, "another-secret-value",
                                      PagvelaSandbox::DefaultNotificationToken};
  for (const auto& E : Sandbox().Journal()) {
    const std::string Auth = E.Header("authorization");
    // "Bearer " is seven characters and "Basic " six, so what remains is the token or the encoded
    // credentials as sent.
    if (Auth.rfind("Bearer ", 0) == 0) Secrets.push_back(Auth.substr(7));
    if (Auth.rfind("Basic ", 0) == 0) Secrets.push_back(Auth.substr(6));
  }
  // The three fixed values plus at least three collected from headers.
  ASSERT_GT(Secrets.size(), 5u);
  std::lock_guard<std::mutex> Lock(FLogs.Guard);
  std::map<std::string, int> Seen;
  for (const TPVRequestLog& L : FLogs.Entries) {
    for (const std::string& S : Secrets) {
      for (const std::string* Field : {&L.Method, &L.Path, &L.Error})
        EXPECT_EQ(Field->find(S), std::string::npos) << *Field;
    }
    // Keys read like "GET 503 #1": method, status, attempt number.
    ++Seen[L.Method + " " + std::to_string(L.Status) + " #" + std::to_string(L.Attempt)];
  }
  EXPECT_GE(Seen["GET 503 #1"], 1);
  EXPECT_GE(Seen["GET 200 #2"], 1);
  EXPECT_GE(Seen["POST 0 #1"], 1);  // the broken history request
  EXPECT_GE(Seen["GET 401 #1"], 1);
  EXPECT_GE(Seen["POST 401 #1"], 1);  // refused credentials
  // The POST 200 entries include the fixture's authorization and the renewal after expiry, as well
  // as other successful POSTs such as the charge creation.
  EXPECT_GE(Seen["POST 200 #1"], 2);  // authorizations
}

// Many threads on one client while tokens run out every two seconds: no call
// fails, and tokens are renewed ahead of time rather than after refusals.
TEST(ClientUnderLoad, RenewsTokensWhileEightThreadsCall) {
  const char* Env = std::getenv("PAGVELA_CLIENT_LOAD_SECONDS");
  // An unset variable gives 20 seconds; anything that parses to zero or below gives 1.
  const int Seconds = Env ? std::max(1, std::atoi(Env)) : 20;
  PagvelaSandbox::TOptions SO = PagvelaTest::TWireFixture::Options();
  SO.TokenLifetimeSeconds = 2;
  PagvelaSandbox::TSandbox Sandbox(SO);
  Sandbox.Start();
  TPVClientOptions O = PagvelaTest::ClientOptionsFor(Sandbox);
  // Keeps each retry wait short, so a refused or busy call is unlikely to overrun its thread's
  // time slot.
  O.RetryMaxDelaySeconds = 0.2;
  // Counted from the log: the sandbox's journal is bounded and drops its
  // oldest entries in a run this long.
  std::atomic<size_t> Authorizations{0}, Refusals{0};
  // The listener runs on all eight threads at once, hence the atomic counters.
  O.Logger = [&](const PVClient::TPVRequestLog& ALog) {
    Authorizations += ALog.Path == "authorize";
    Refusals += ALog.Status == 401;
  };
  TPVClient C(O);
  // No Authorize call precedes this: the client fetches its token on its first operation.
  const double Id = C.CreateCharge(*SampleCharge())->data->charge_id;

  std::atomic<int> Calls{0};
  std::mutex Guard;
  std::vector<std::string> Failures;
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T) {
    Threads.emplace_back([&, T] {
      int N = 0;
      while (std::chrono::steady_clock::now() < Until) {
        try {
          // On even threads every tenth call is a POST to the history; all other calls are reads
          // that must return this charge.
          if (++N % 10 == 0 && T % 2 == 0) {
            C.HistoryCharge(Id, "linha " + std::to_string(N));
          } else {
            auto D = C.GetCharge(Id);
            if (!D || !D->data || D->data->charge_id != Id)
              throw std::runtime_error("wrong answer");
          }
          ++Calls;
        } catch (const std::exception& E) {
          std::lock_guard<std::mutex> Lock(Guard);
          Failures.push_back(E.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_TRUE(Failures.empty()) << Failures.size() << " failed, first: " << Failures.front();
  // More than eight successful calls per second across all threads.
  EXPECT_GT(Calls.load(), 8 * Seconds);

  // About one renewal per 1.8 s; a refusal at most now and then.
  EXPECT_GE(Authorizations.load(), static_cast<size_t>(Seconds / 2));
  EXPECT_LE(Authorizations.load(), static_cast<size_t>(Seconds * 2 + 2));
  EXPECT_LE(Refusals.load(), Authorizations.load());
}

TEST(ClientAccounts, TwoClientsWithTheirOwnCredentialsAndHostsAtOnce) {
  // B starts as a copy of A, so the two sandboxes differ only in their credentials.
  PagvelaSandbox::TOptions A = PagvelaTest::TWireFixture::Options(), B = A;
  A.ClientID = "Client_Id_loja_a";
  A.ClientSecret = "Client_Secret_loja_a";
  B.ClientID = "Client_Id_loja_b";
  B.ClientSecret = "Client_Secret_loja_b";
  PagvelaSandbox::TSandbox SA(A), SB(B);
  SA.Start();
  SB.Start();
  const size_t BeforeA = SA.ChargeCount(), BeforeB = SB.ChargeCount();
  // A failed ASSERT inside the lambda ends only that thread's loop; the count checks below then
  // show the shortfall.
  const auto Run = [](PagvelaSandbox::TSandbox& S, const PagvelaSandbox::TOptions& SO, int N) {
    TPVClientOptions O = PagvelaTest::ClientOptionsFor(S);
    O.ClientID = SO.ClientID;
    O.ClientSecret = SO.ClientSecret;
    TPVClient C(O);
    for (int I = 0; I < N; ++I) {
      auto Created = C.CreateCharge(*SampleCharge());
      ASSERT_TRUE(Created && Created->data);
      ASSERT_TRUE(C.GetCharge(Created->data->charge_id));
    }
  };
  std::thread TA([&] { Run(SA, A, 20); });
  std::thread TB([&] { Run(SB, B, 30); });
  TA.join();
  TB.join();
  // Each sandbox gained exactly its own client's charges, so no request reached the other account.
  EXPECT_EQ(SA.ChargeCount() - BeforeA, 20u);
  EXPECT_EQ(SB.ChargeCount() - BeforeB, 30u);
}

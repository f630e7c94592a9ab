// pagvela sandbox: the sandbox's test controls, sent with the client's token,
// and never to production.

#include <support/TestDates.h>

#include <regex>

#include "CliTestSupport.h"

using namespace PagvelaCliTest;
using PagvelaTest::DaysFromToday;

// Each pay case needs a charge that is still waiting, and a paid charge cannot be paid again, so
// the test makes three: Id for the first payment and the refused repeat, Other for --quiet, and
// Third for --json.
TEST_F(CliTest, SandboxPayMakesThePayerPayAndNeverGoesToProduction) {
  // A charge is only waiting once a billet is issued on it: `-q` makes `charge create` print the
  // new ID as its first line, and the billet is issued to a named payer and expires ten days from
  // today.
  const auto NewWaitingCharge = [&] {
    const TResult Created = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
    std::string Id = Created.Out.substr(0, Created.Out.find('\n'));
    const TResult Issued = Run({"charge", "issue-billet", Id, "--expire-at", DaysFromToday(10),
                                "--name", "Maria", "--cpf", "52998224725", "-q"});
    EXPECT_EQ(Issued.Exit, 0) << Issued.Err;
    return Id;
  };
  const std::string Id = NewWaitingCharge(), Other = NewWaitingCharge(), Third = NewWaitingCharge();
  // The production config points production_host at the sandbox, so any request the CLI sent under
  // it would show in the sandbox journal rather than go unseen.
  const std::string Production =
      WriteTempFile("config-production",
                    "environment = production\nproduction_host = " + Sandbox().Host() + "\n", 0600);

  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    // Out and Err are found as substrings. An empty Err always matches because find("") returns 0,
    // so it puts no demand on standard error.
    std::string Out, Err;  // each must appear; Out empty: nothing printed
    std::string Sent;      // the charge whose control reached the sandbox; empty: nothing sent
  };
  const std::vector<TCase> Cases = {
      // Refused before anything is sent, wherever production was chosen; the
      // hosts given lead to the sandbox, so a request would show in its journal.
      {{"--production", "sandbox", "pay", Id, "--host", Sandbox().Host()},
       2,
       "",
       "sandbox pay is a test control of the sandbox and is never sent to production",
       ""},
      {{"sandbox", "pay", Id, "--config", Production}, 2, "", "never sent to production", ""},
      {{"sandbox", "pay", "12x"}, 2, "", "not a positive whole number", ""},
      {{"sandbox", "pay", Id}, 0, "Charge " + Id + " paid.\n", "", Id},
      // Only a waiting charge is paid: the sandbox's own message.
      {{"sandbox", "pay", Id}, 1, "", "Somente cobranças aguardando pagamento", Id},
      {{"sandbox", "pay", Other, "--quiet"}, 0, Other + "\n", "", Other},
      {{"--json", "sandbox", "pay", Third}, 0, "{\"code\":200", "", Third},
  };
  // Each case runs from a cleared journal, so what the journal holds afterwards is exactly what
  // that one invocation sent.
  for (const auto& Case : Cases) {
    Sandbox().ClearJournal();
    std::vector<std::string> Args = Case.Args;
    // Only cases that are expected to send get the sandbox host appended. The refused cases carry
    // their own host or config, or are refused before a host matters.
    Args.insert(Args.end(), {"--ca-file", Sandbox().CAFile()});
    if (!Case.Sent.empty()) Args.insert(Args.end(), {"--host", Sandbox().Host()});
    // The CLI executable is started with exactly these arguments and the fixture's environment,
    // and the test waits for it to exit.
    const TResult R = TChildProcess(PAGVELA_CLI_EXE, Args, {Env()}).Finish();
    EXPECT_EQ(R.Exit, Case.Exit) << Joined(Args) << "\n" << R.Err;
    if (Case.Out.empty()) {
      EXPECT_EQ(R.Out, "") << Joined(Args);
    } else {
      EXPECT_NE(R.Out.find(Case.Out), std::string::npos) << Joined(Args) << "\n" << R.Out;
    }
    EXPECT_NE(R.Err.find(Case.Err), std::string::npos) << Joined(Args) << "\n" << R.Err;
    const auto Journal = Sandbox().Journal();
    if (Case.Sent.empty()) {
      // The streamed message is evaluated only when the expectation fails, and the journal is not
      // empty then, so front() has an entry to read.
      EXPECT_TRUE(Journal.empty()) << Joined(Args) << " sent " << Journal.front().Path;
      continue;
    }
    ASSERT_FALSE(Journal.empty()) << Joined(Args);
    // The last entry is the control itself; any earlier entry belongs to the authorization that
    // obtained the token.
    const auto& Control = Journal.back();
    EXPECT_EQ(Control.Method, "POST");
    EXPECT_EQ(Control.Path, "/v1/_sandbox/charge/" + Case.Sent + "/paid");
    // rfind with position 0 is a prefix test: the control must carry a bearer token in its
    // authorization header.
    EXPECT_EQ(Control.Header("authorization").rfind("Bearer ", 0), 0u);
  }

  // After the loop Id has been paid once. `charge get` must now show a line that reads status, one
  // or more spaces, then paid.
  const TResult Paid = Run({"charge", "get", Id});
  EXPECT_TRUE(std::regex_search(Paid.Out, std::regex("\nstatus +paid\n"))) << Paid.Out;
}

TEST_F(CliTest, SandboxFaultsAreArmedAndClearedFromTheCommandLine) {
  const std::string Faults = "/v1/_sandbox/faults";
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    // Sent is compared byte for byte with the body the sandbox received, so it fixes the CLI's key
    // order and number formatting.
    std::string Sent;  // the order as the sandbox received it; empty: nothing sent
    std::string Out, Err;
  };
  const std::string Warning = "pagvela: this fault hits the authorization too";
  const std::vector<TCase> Cases = {
      {{"status", "503", "--path", "charge/*/pay", "--count", "2", "--retry-after", "0"},
       0,
       R"({"kind":"status","path":"charge/*/pay","count":2,"status":503,"retry_after":0})",
       "Fault status armed: the next 2 requests to charge/*/pay; 1 armed now.\n",
       ""},
      {{"delay", "1500", "--until-cleared", "--path", "notification/*"},
       0,
       R"({"kind":"hang","path":"notification/*","until_cleared":true,"delay_ms":1500})",
       "Fault hang armed: every request to notification/* until cleared; 1 armed now.\n",
       ""},
      {{"trickle", "--path", "carnet/*", "--status", "202", "--body", R"({"code":202})",
        "--retry-after", "1", "--interval-ms", "5"},
       0,
       R"({"kind":"trickle","path":"carnet/*","status":202,"body":"{\"code\":202}","retry_after":1,"interval_ms":5})",
       "Fault trickle armed: the next request to carnet/*; 1 armed now.\n",
       ""},
      {{"drop-after-apply", "--path", "charge", "--count", "1"},
       0,
       R"({"kind":"drop_after_apply","path":"charge","count":1})",
       "Fault drop_after_apply armed",
       ""},
      {{"close-mid-answer", "--path", "charge/**", "--status", "200", "--body", "abc"},
       0,
       R"({"kind":"close_mid_answer","path":"charge/**","status":200,"body":"abc"})",
       "Fault close_mid_answer armed",
       ""},
      {{"corrupt-gzip", "--path", "notification/*", "--status", "200"},
       0,
       R"({"kind":"corrupt_gzip","path":"notification/*","status":200})",
       "Fault corrupt_gzip armed",
       ""},
      {{"redirect", "--path", "carnet/*/cancel"},
       0,
       R"({"kind":"redirect","path":"carnet/*/cancel"})",
       "Fault redirect armed",
       ""},
      // A fault on the authorization stops the next commands: said before it
      // is armed, and that clear cannot help when it lasts.
      {{"status", "503"}, 0, R"({"kind":"status","status":503})", "the next request;", Warning},
      {{"status", "500", "--path", "authorize", "--until-cleared"},
       0,
       R"({"kind":"status","path":"authorize","until_cleared":true,"status":500})",
       "every request to authorize until cleared",
       "sandbox fault clear cannot authorize either: restart the sandbox to clear it"},
      {{"delay", "10", "--path", "*/**"},
       0,
       R"({"kind":"hang","path":"*/**","delay_ms":10})",
       "",
       Warning},
      // The sandbox's own refusal.
      {{"status", "99"}, 1, R"({"kind":"status","status":99})", "", "de 200 a 599"},
      // Refused before anything is sent.
      {{"status", "503", "--count", "2", "--until-cleared"}, 2, "", "", "excludes"},
      {{"status", "--path", "charge"}, 2, "", "", "status is required"},
      {{"delay", "soon"}, 2, "", "", "soon"},
      {{"redirect", "--status", "302"}, 2, "", "", "unknown option --status"},
      {{"clear", "--production"}, 2, "", "", "never sent to production"},
      {{"status", "503", "--production"}, 2, "", "", "never sent to production"},
  };
  for (const auto& Case : Cases) {
    Sandbox().ClearJournal();
    // Every case is a `sandbox fault` subcommand, so only the arguments after that prefix are
    // listed in the table.
    std::vector<std::string> Args = {"sandbox", "fault"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    const TResult R = Run(Args);
    // Faults are cleared right after each run. Otherwise a fault armed on authorize or on every
    // path would break the authorization of the next case and of the checks below.
    Sandbox().ClearFaults();
    EXPECT_EQ(R.Exit, Case.Exit) << Joined(Args) << "\n" << R.Err;
    EXPECT_NE(R.Out.find(Case.Out), std::string::npos) << Joined(Args) << "\n" << R.Out;
    // In this test an empty Err means standard error must be empty, unlike Out, which is searched
    // as a substring.
    if (Case.Err.empty()) {
      EXPECT_EQ(R.Err, "") << Joined(Args);
    } else {
      EXPECT_NE(R.Err.find(Case.Err), std::string::npos) << Joined(Args) << "\n" << R.Err;
    }
    // Authorization requests are skipped. Every other request must be a POST to the faults
    // endpoint, and their bodies, in order, must equal the single expected order or nothing.
    std::vector<std::string> Orders;
    for (const auto& Entry : Sandbox().Journal())
      if (Entry.Path != "/v1/authorize") {
        EXPECT_EQ(Entry.Path, Faults) << Joined(Args);
        EXPECT_EQ(Entry.Method, "POST") << Joined(Args);
        Orders.push_back(Entry.Body);
      }
    EXPECT_EQ(Orders,
              Case.Sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{Case.Sent})
        << Joined(Args);
  }

  // Armed from outside, the fault hits: a GET answered 418 is no retry.
  const TResult Created = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
  const std::string Id = Created.Out.substr(0, Created.Out.find('\n'));
  // With neither --count nor --until-cleared, a fault arms only the next matching request.
  ASSERT_EQ(Run({"sandbox", "fault", "status", "418", "--path", "charge/" + Id}).Exit, 0);
  const TResult Hit = Run({"charge", "get", Id});
  EXPECT_EQ(Hit.Exit, 1) << Hit.Err;
  EXPECT_NE(Hit.Err.find("HTTP 418"), std::string::npos) << Hit.Err;
  // The fault was spent on the first get, and that 418 answer was not retried, so a fresh get
  // succeeds.
  EXPECT_EQ(Run({"charge", "get", Id}).Exit, 0);

  // Clearing disarms every fault, counted.
  for (const char* Path : {"charge/*", "carnet/*"})
    ASSERT_EQ(Run({"sandbox", "fault", "status", "503", "--path", Path, "--until-cleared"}).Exit,
              0);
  // The journal is cleared so its last entry can only come from the clear command.
  Sandbox().ClearJournal();
  const TResult Cleared = Run({"sandbox", "fault", "clear"});
  EXPECT_EQ(Cleared.Exit, 0) << Cleared.Err;
  // Exactly the two until-cleared faults armed just above are still armed, so the count is 2.
  EXPECT_EQ(Cleared.Out, "2 fault(s) cleared.\n");
  ASSERT_FALSE(Sandbox().Journal().empty());
  EXPECT_EQ(Sandbox().Journal().back().Path, "/v1/_sandbox/faults/clear");
  EXPECT_EQ(Run({"charge", "get", Id}).Exit, 0);
  // Nothing is left to clear. --quiet prints the bare count and --json prints the sandbox's
  // envelope.
  EXPECT_EQ(Run({"sandbox", "fault", "clear", "--quiet"}).Out, "0\n");
  EXPECT_EQ(Run({"sandbox", "fault", "clear", "--json"}).Out,
            "{\"code\":200,\"data\":{\"cleared\":0}}\n");
}

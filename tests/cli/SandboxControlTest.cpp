// pagvela sandbox: the sandbox's test controls, sent with the client's token,
// and never to production.

#include <support/TestDates.h>

#include <regex>

#include "CliTestSupport.h"

using namespace PagvelaCliTest;
using PagvelaTest::DaysFromToday;

TEST_F(CliTest, SandboxPayMakesThePayerPayAndNeverGoesToProduction) {
  const auto NewWaitingCharge = [&] {
    const TResult Created = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
    std::string Id = Created.Out.substr(0, Created.Out.find('\n'));
    const TResult Issued = Run({"charge", "issue-billet", Id, "--expire-at", DaysFromToday(10),
                                "--name", "Maria", "--cpf", "52998224725", "-q"});
    EXPECT_EQ(Issued.Exit, 0) << Issued.Err;
    return Id;
  };
  const std::string Id = NewWaitingCharge(), Other = NewWaitingCharge(), Third = NewWaitingCharge();
  const std::string Production =
      WriteTempFile("config-production",
                    "environment = production\nproduction_host = " + Sandbox().Host() + "\n", 0600);

  struct TCase {
    std::vector<std::string> Args;
    int Exit;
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
  for (const auto& Case : Cases) {
    Sandbox().ClearJournal();
    std::vector<std::string> Args = Case.Args;
    Args.insert(Args.end(), {"--ca-file", Sandbox().CAFile()});
    if (!Case.Sent.empty()) Args.insert(Args.end(), {"--host", Sandbox().Host()});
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
      EXPECT_TRUE(Journal.empty()) << Joined(Args) << " sent " << Journal.front().Path;
      continue;
    }
    ASSERT_FALSE(Journal.empty()) << Joined(Args);
    const auto& Control = Journal.back();
    EXPECT_EQ(Control.Method, "POST");
    EXPECT_EQ(Control.Path, "/v1/_sandbox/charge/" + Case.Sent + "/paid");
    EXPECT_EQ(Control.Header("authorization").rfind("Bearer ", 0), 0u);
  }

  const TResult Paid = Run({"charge", "get", Id});
  EXPECT_TRUE(std::regex_search(Paid.Out, std::regex("\nstatus +paid\n"))) << Paid.Out;
}

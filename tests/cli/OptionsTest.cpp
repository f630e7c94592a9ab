// The shape of the command line: options anywhere, the names a shop reads
// right with the old ones still working, mistyped options never echoing their
// values, and --verbose.

#include <support/TestDates.h>

#include <algorithm>
#include <regex>

#include "CliTestSupport.h"

using namespace PagvelaCliTest;
using PagvelaTest::DaysFromToday;

namespace {

// "{host}" and "{ca}" stand for the sandbox's, "{id}" for AId.
std::vector<std::string> Expanded(std::vector<std::string> AArgs, const std::string& AId,
                                  const std::string& AHost, const std::string& ACA) {
  for (auto& A : AArgs)
    for (const auto& [Key, Value] :
         {std::pair<std::string, std::string>{"{host}", AHost}, {"{ca}", ACA}, {"{id}", AId}})
      if (const size_t At = A.find(Key); At != std::string::npos) A.replace(At, Key.size(), Value);
  return AArgs;
}

}  // namespace

TEST_F(CliTest, ConnectionAndOutputOptionsStandAnywhere) {
  const TResult Created = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
  ASSERT_EQ(Created.Exit, 0) << Created.Err;
  const std::string Id = Created.Out.substr(0, Created.Out.find('\n'));

  enum TForm { Text, Json, Quiet };
  const std::vector<std::pair<std::vector<std::string>, TForm>> Cases = {
      // Before the subcommands.
      {{"--host", "{host}", "--ca-file", "{ca}", "charge", "get", "{id}"}, Text},
      {{"--json", "--host", "{host}", "--ca-file", "{ca}", "charge", "get", "{id}"}, Json},
      {{"-q", "--timeout", "20", "--host={host}", "--ca-file", "{ca}", "charge", "get", "{id}"},
       Quiet},
      // Between them.
      {{"charge", "--json", "get", "{id}", "--host", "{host}", "--ca-file", "{ca}"}, Json},
      {{"charge", "--host", "{host}", "--ca-file", "{ca}", "get", "{id}"}, Text},
      {{"charge", "get", "--quiet", "{id}", "--host", "{host}", "--ca-file", "{ca}"}, Quiet},
      // After them, and mixed.
      {{"charge", "get", "{id}", "--host", "{host}", "--ca-file", "{ca}", "--json"}, Json},
      {{"--host", "{host}", "charge", "--ca-file", "{ca}", "get", "{id}", "-q"}, Quiet},
      {{"--sandbox", "charge", "--timeout", "20", "get", "{id}", "--host", "{host}", "--ca-file",
        "{ca}"},
       Text},
      {{"--host", "{host}", "auth", "--ca-file", "{ca}", "--json"}, Json},
  };
  for (const auto& [Args, Form] : Cases) {
    const auto Line = Expanded(Args, Id, Sandbox().Host(), Sandbox().CAFile());
    const TResult R = TChildProcess(PAGVELA_CLI_EXE, Line, {Env()}).Finish();
    EXPECT_EQ(R.Exit, 0) << Joined(Line) << "\n" << R.Err;
    EXPECT_EQ(R.Err, "") << Joined(Line);
    switch (Form) {
      case Json:
        EXPECT_EQ(R.Out.rfind("{\"", 0), 0u) << Joined(Line) << "\n" << R.Out;
        break;
      case Quiet:
        EXPECT_EQ(R.Out, Id + "\n") << Joined(Line);
        break;
      case Text:
        EXPECT_NE(R.Out.find("status "), std::string::npos) << Joined(Line);
        break;
    }
  }

  // Options of a command stay its own.
  const TResult Misplaced = Run({"charge", "--expire-at", DaysFromToday(5), "get", Id});
  EXPECT_EQ(Misplaced.Exit, 2);
  EXPECT_NE(Misplaced.Err.find("unknown option --expire-at"), std::string::npos) << Misplaced.Err;
}

TEST_F(CliTest, CommandsHaveNamesThatSayWhatTheyDoAndKeepTheOldOnes) {
  const TResult Created = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
  ASSERT_EQ(Created.Exit, 0) << Created.Err;
  const std::string Id = Created.Out.substr(0, Created.Out.find('\n'));
  const TResult Carnet =
      Run({"carnet", "create", "--item", "Curso:1:30.00", "--repeats", "2", "--split-items",
           "--expire-at", DaysFromToday(30), "--name", "Maria", "--cpf", "52998224725", "-q"});
  ASSERT_EQ(Carnet.Exit, 0) << Carnet.Err;
  const std::string CarnetId = Carnet.Out.substr(0, Carnet.Out.find('\n'));

  // The old names reach the same commands.
  const std::vector<std::pair<std::vector<std::string>, std::string>> Old = {
      {{"charge", "pay", Id, "--expire-at", DaysFromToday(10), "--name", "Maria", "--cpf",
        "52998224725"},
       "status    waiting"},
      {{"charge", "billet", Id, "--expire-at", DaysFromToday(20)}, "now due"},
      {{"charge", "history", Id, "--description", "Ligação"}, "Line added to the history"},
      {{"charge", "metadata", Id, "--custom-id", "p-9"}, "Metadata of charge"},
      {{"carnet", "history", CarnetId, "--description", "Ligação"}, "Line added to the history"},
      {{"carnet", "metadata", CarnetId, "--custom-id", "c-9"}, "Metadata of carnet"},
      {{"parcel", "update", CarnetId, "2", "--expire-at", DaysFromToday(70)}, "Parcel 2 of carnet"},
  };
  for (const auto& [Args, Shown] : Old) {
    const TResult R = Run(Args);
    EXPECT_EQ(R.Exit, 0) << Joined(Args) << "\n" << R.Err;
    EXPECT_NE(R.Out.find(Shown), std::string::npos) << Joined(Args) << "\n" << R.Out;
  }

  // The help names the new ones and the old ones as aliases.
  const TResult Charge = TChildProcess(PAGVELA_CLI_EXE, {"charge", "--help"}, {Env()}).Finish();
  for (const char* Listed : {"issue-billet, pay ", "set-due-date, billet ", "add-history, history ",
                             "set-metadata, metadata "})
    EXPECT_NE(Charge.Out.find(Listed), std::string::npos) << Listed << "\n" << Charge.Out;
  const TResult Parcel = TChildProcess(PAGVELA_CLI_EXE, {"parcel", "--help"}, {Env()}).Finish();
  EXPECT_NE(Parcel.Out.find("set-due-date, update "), std::string::npos) << Parcel.Out;

  // What a carnet without --split-items costs, said where the flag is.
  const TResult Help =
      TChildProcess(PAGVELA_CLI_EXE, {"carnet", "create", "--help"}, {Env()}).Finish();
  for (const char* Said : {"EVERY parcel", "R$ 7,200.00 in all", "three of R$ 800.00"})
    EXPECT_NE(Help.Out.find(Said), std::string::npos) << Said << "\n" << Help.Out;
}

TEST_F(CliTest, MistypedOptionsNeverEchoTheirValues) {
  const std::string Secret = "Client_Secret_typed-into-the-wrong-option";
  const std::vector<std::vector<std::string>> Cases = {
      {"auth", "--client-secrets=" + Secret},
      {"auth", "--client_secret", Secret},
      {"--client_secret", Secret, "auth"},
      {"charge", "--clientsecret=" + Secret, "get", "1"},
      {"charge", "get", "1", "--secret", Secret},
      {"charge", "get", "--client-secert", Secret, "1"},
  };
  for (const auto& Args : Cases) {
    const TResult R = Run(Args);
    EXPECT_EQ(R.Exit, 2) << Joined(Args);
    EXPECT_EQ((R.Out + R.Err).find("typed-into"), std::string::npos) << Joined(Args) << "\n"
                                                                     << R.Err;
    EXPECT_NE(R.Err.find("unknown option --"), std::string::npos) << Joined(Args) << "\n" << R.Err;
  }
}

TEST_F(CliTest, VerboseLogsEachAttemptAndNoSecret) {
  const TResult Created = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
  ASSERT_EQ(Created.Exit, 0) << Created.Err;
  const std::string Id = Created.Out.substr(0, Created.Out.find('\n'));
  const std::string Token = PagvelaSandbox::DefaultNotificationToken;
  Sandbox().ClearJournal();

  const std::string Time = R"( in [0-9]+\.[0-9]{3} s \(attempt )";
  // The library operation sent, and the call's request ID.
  const std::string Request =
      ", request [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}";
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    std::vector<std::string> Lines;  // patterns of stderr's lines, in order
  };
  const std::vector<TCase> Cases = {
      {{"auth", "--verbose"}, 0, {"pagvela: POST authorize: 200" + Time + "1\\)"}},
      {{"-v", "charge", "get", Id},
       0,
       {"pagvela: POST authorize: 200" + Time + "1\\)",
        "pagvela: GET charge/" + Id + ": 200" + Time + "1, GetCharge" + Request + "\\)"}},
      // A refusal: its status line; a lookup: the token masked.
      {{"charge", "cancel", "987654", "--verbose"},
       1,
       {"pagvela: POST authorize: 200.*",
        "pagvela: PUT charge/987654/cancel: 400" + Time + "1, CancelCharge" + Request +
            "\\): HTTP/1\\.1 400 .*",
        "pagvela: the API refused .*"}},
      {{"notification", "-v", "get", Token},
       0,
       {"pagvela: POST authorize: 200.*", "pagvela: GET notification/\\*\\*\\*\\*" +
                                              Token.substr(Token.size() - 4) + ": 200" + Time +
                                              "1, NotificationGet" + Request + "\\)"}},
      // One line per attempt.
      {{"charge", "get", Id, "--verbose"},
       0,
       {"pagvela: POST authorize: 200.*",
        "pagvela: GET charge/" + Id + ": 503" + Time + "1, GetCharge" + Request + "\\).*",
        "pagvela: GET charge/" + Id + ": 200" + Time + "2, GetCharge" + Request + "\\)"}},
      {{"charge", "get", Id, "--verbose", "--host", "127.0.0.1:1"},
       3,
       {"pagvela: POST authorize: no answer" + Time + "1\\): .*",
        "pagvela: POST authorize: no answer" + Time + "2\\): .*",
        "pagvela: POST authorize: no answer" + Time + "3\\): .*", "pagvela: .*"}},
  };
  std::string Everything;
  std::vector<std::string> Shown;  // the request IDs, in the order printed
  for (const auto& Case : Cases) {
    if (Case.Lines.size() > 2 && Case.Lines[1].find(": 503") != std::string::npos) {
      PagvelaSandbox::TFault Busy(PagvelaSandbox::TFaultKind::Status, 503, "{}");
      Busy.PathPrefix = "charge/" + Id;
      Busy.Headers = {{"Retry-After", "0"}};
      Sandbox().InjectFault(Busy);
    }
    // A line that names its own host reaches nothing.
    std::vector<std::string> Args = Case.Args;
    if (std::find(Args.begin(), Args.end(), "--host") == Args.end())
      for (const auto& A : Connection()) Args.push_back(A);
    const TResult R = TChildProcess(PAGVELA_CLI_EXE, Args, {Env()}).Finish();
    Sandbox().ClearFaults();
    EXPECT_EQ(R.Exit, Case.Exit) << Joined(Case.Args) << "\n" << R.Err;
    std::vector<std::string> Lines;
    for (size_t From = 0, End; (End = R.Err.find('\n', From)) != std::string::npos; From = End + 1)
      Lines.push_back(R.Err.substr(From, End - From));
    ASSERT_EQ(Lines.size(), Case.Lines.size()) << Joined(Case.Args) << "\n" << R.Err;
    for (size_t I = 0; I < Lines.size(); ++I) {
      EXPECT_TRUE(std::regex_match(Lines[I], std::regex(Case.Lines[I])))
          << Joined(Case.Args) << "\nline: " << Lines[I] << "\npattern: " << Case.Lines[I];
      std::smatch M;
      if (std::regex_search(Lines[I], M, std::regex(", request ([0-9a-f-]+)\\)")))
        Shown.push_back(M[1]);
    }
    Everything += R.Out + R.Err;
  }

  // Each ID shown is the one its request carried; a retry carries its call's.
  std::vector<std::string> Carried;
  for (const auto& Entry : Sandbox().Journal())
    if (Entry.Path != "/v1/authorize") Carried.push_back(Entry.Header("x-request-id"));
  EXPECT_EQ(Shown, Carried);
  ASSERT_EQ(Shown.size(), 5u);
  EXPECT_EQ(Shown[3], Shown[4]);
  EXPECT_NE(Shown[2], Shown[3]);

  // Neither the secret, the Basic credentials, any bearer token nor the
  // notification token.
  std::vector<std::string> Secrets = {PagvelaSandbox::DefaultClientSecret, Token};
  for (const auto& Entry : Sandbox().Journal()) {
    const std::string Authorization = Entry.Header("authorization");
    const size_t Blank = Authorization.find(' ');
    if (Blank != std::string::npos) Secrets.push_back(Authorization.substr(Blank + 1));
  }
  EXPECT_GT(Secrets.size(), 4u);
  for (const auto& Secret : Secrets)
    EXPECT_EQ(Everything.find(Secret), std::string::npos) << Secret;
}

TEST_F(CliTest, ProxyFromTheFlagOrTheEnvironmentAndNone) {
  // A loopback port nothing listens on stands for an unreachable proxy.
  const std::string Dead = "http://127.0.0.1:1";
  struct TCase {
    std::vector<std::string> Args;
    std::string EnvironmentProxy;  // https_proxy; empty: unset
    int Exit;
    std::string Said;  // on stderr
  };
  const std::vector<TCase> Cases = {
      {{"auth"}, Dead, 3, "(through the proxy http://127.0.0.1:1 from the environment)"},
      {{"--proxy", Dead, "auth"}, "", 3, "(through the proxy http://127.0.0.1:1)"},
      {{"charge", "get", "1", "--proxy", Dead}, "", 3, "(through the proxy http://127.0.0.1:1)"},
      // The flag wins over the environment, "none" included.
      {{"auth", "--proxy", "none"}, Dead, 0, ""},
      {{"auth", "--proxy", "http://127.0.0.1:2"},
       Dead,
       3,
       "(through the proxy http://127.0.0.1:2)"},
      // A password in the URL is never repeated.
      {{"auth", "--proxy", "http://shop:Pr0xyPass@127.0.0.1:1"},
       "",
       3,
       "(through the proxy http://127.0.0.1:1)"},
      // Not a proxy's URL: refused before anything is sent.
      {{"auth", "--proxy", "127.0.0.1:3128"}, "", 2, "--proxy must be none or a proxy's URL"},
      {{"auth", "--proxy", "ftp://127.0.0.1:1"}, "", 2, "--proxy must be none"},
      {{"auth", "--proxy", "http://"}, "", 2, "--proxy must be none"},
      {{"auth", "--proxy", "http://127.0.0.1:1\r\nX: y"}, "", 2, "--proxy must be none"},
  };
  for (const auto& Case : Cases) {
    auto Environment = Env();
    if (!Case.EnvironmentProxy.empty()) Environment["https_proxy"] = Case.EnvironmentProxy;
    const TResult R = Run(Case.Args, Environment);
    EXPECT_EQ(R.Exit, Case.Exit) << Joined(Case.Args) << "\n" << R.Err;
    EXPECT_NE(R.Err.find(Case.Said), std::string::npos) << Joined(Case.Args) << "\n" << R.Err;
    EXPECT_EQ(R.Err.find("Pr0xyPass"), std::string::npos) << R.Err;
    if (Case.Exit == 0) {
      EXPECT_NE(R.Out.find("credentials  accepted"), std::string::npos) << R.Out;
    }
  }
}

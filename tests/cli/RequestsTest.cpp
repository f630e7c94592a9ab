// What the program puts on the wire, read from the sandbox's journal: the
// library's own request for every operation, so that the command line and a
// program using the library never disagree on a path or a body.

#include <httplib.h>
#include <support/TestDates.h>

#include "CliTestSupport.h"

using namespace PagvelaCliTest;
using PagvelaTest::DaysFromToday;

namespace {

// The last request of the journal other than the authorization; null if none.
const PagvelaSandbox::TJournalEntry* LastCall(
    const std::vector<PagvelaSandbox::TJournalEntry>& AJournal) {
  for (auto It = AJournal.rbegin(); It != AJournal.rend(); ++It)
    if (It->Path != "/v1/authorize") return &*It;
  return nullptr;
}

}  // namespace

TEST_F(CliTest, EachCommandSendsTheLibrarysRequest) {
  const std::string Due = DaysFromToday(30);
  struct TCase {
    std::vector<std::string> Args;
    std::string Method, Target;       // as sent
    std::vector<std::string> InBody;  // each must be in the body, the next in none
    std::vector<std::string> NotInBody;
  };
  const std::vector<TCase> Cases = {
      // A token's dots are unreserved: sent as they are, but for a bare "." or
      // "..", which would move the request to another path.
      {{"notification", "get", "abc.def"}, "GET", "/v1/notification/abc.def", {}, {}},
      {{"notification", "get", ".."}, "GET", "/v1/notification/%2E%2E", {}, {}},
      {{"notification", "get", "a b/c?d#e"}, "GET", "/v1/notification/a%20b%2Fc%3Fd%23e", {}, {}},
      // A company without a CNPJ is no company: left out, as the library does.
      {{"carnet", "create", "--item", "Curso:1:300.00", "--repeats", "1", "--expire-at", Due,
        "--name", "ACME", "--cnpj", " ", "--corporate-name", "ACME"},
       "POST",
       "/v1/carnet",
       {R"("name":"ACME")"},
       {"juridical_person", R"("cpf")", R"("cnpj")"}},
      {{"carnet", "create", "--item", "Curso:1:300.00", "--repeats", "2", "--split-items",
        "--expire-at", Due, "--name", "Maria", "--cpf", "52998224725"},
       "POST",
       "/v1/carnet",
       {R"("cpf":"52998224725")", R"("repeats":2)", R"("split_items":true)"},
       {"juridical_person"}},
      {{"charge", "create", "--item", "Caneca:3:10.05", "--custom-id", "p-1"},
       "POST",
       "/v1/charge",
       {R"("value":1005)", R"("amount":3)", R"("custom_id":"p-1")"},
       {}},
      {{"charge", "issue-billet", "424242", "--expire-at", Due, "--name", "Maria", "--cpf",
        "52998224725"},
       "POST",
       "/v1/charge/424242/pay",
       {R"("expire_at":")" + Due + "\"", R"("cpf":"52998224725")"},
       {"juridical_person", R"("email")"}},
      {{"charge", "set-due-date", "424242", "--expire-at", Due},
       "PUT",
       "/v1/charge/424242/billet",
       {R"({"expire_at":")" + Due + "\"}"},
       {}},
      {{"charge", "resend", "424242", "--email", "m@example.com"},
       "POST",
       "/v1/charge/424242/billet/resend",
       {R"({"email":"m@example.com"})"},
       {}},
      {{"carnet", "add-history", "4242", "--description", "Ligação"},
       "POST",
       "/v1/carnet/4242/history",
       {R"({"description":"Liga\u00E7\u00E3o"})"},
       {}},
      {{"carnet", "set-metadata", "4242", "--notification-url", "https://example.com/h"},
       "PUT",
       "/v1/carnet/4242/metadata",
       {R"("notification_url":"https:\/\/example.com\/h")"},
       {}},
      {{"parcel", "set-due-date", "4242", "2", "--expire-at", Due},
       "PUT",
       "/v1/carnet/4242/parcel/2",
       {R"({"expire_at":")" + Due + "\"}"},
       {}},
      {{"parcel", "cancel", "4242", "3"}, "PUT", "/v1/carnet/4242/parcel/3/cancel", {}, {}},
      {{"parcel", "resend", "4242", "1", "--email", "m@example.com"},
       "POST",
       "/v1/carnet/4242/parcel/1/resend",
       {R"({"email":"m@example.com"})"},
       {}},
      {{"carnet", "get", "4242"}, "GET", "/v1/carnet/4242", {}, {}},
      {{"charge", "cancel", "424242"}, "PUT", "/v1/charge/424242/cancel", {}, {}},
  };
  for (const auto& Case : Cases) {
    Sandbox().ClearJournal();
    const TResult R = Run(Case.Args);
    const auto Journal = Sandbox().Journal();
    const PagvelaSandbox::TJournalEntry* Sent = LastCall(Journal);
    ASSERT_NE(Sent, nullptr) << Joined(Case.Args) << "\n" << R.Err;
    EXPECT_EQ(Sent->Method, Case.Method) << Joined(Case.Args);
    EXPECT_EQ(Sent->Target, Case.Target) << Joined(Case.Args);
    for (const auto& Part : Case.InBody)
      EXPECT_NE(Sent->Body.find(Part), std::string::npos)
          << Joined(Case.Args) << "\nmissing: " << Part << "\nbody: " << Sent->Body;
    for (const auto& Part : Case.NotInBody)
      EXPECT_EQ(Sent->Body.find(Part), std::string::npos)
          << Joined(Case.Args) << "\nunexpected: " << Part << "\nbody: " << Sent->Body;
  }
}

TEST_F(CliTest, ListenLooksTokensUpAsTheLibraryDoes) {
  std::vector<std::string> Args = {"listen", "--port", "0", "--max-events", "1"};
  for (auto& A : Connection()) Args.push_back(A);
  TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();
  Sandbox().ClearJournal();

  httplib::Client Client("127.0.0.1", Port);
  const auto Answer = Client.Post("/", "notification=abc.def", "application/x-www-form-urlencoded");
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->status, 200);
  const TResult R = Listener.Finish(std::chrono::seconds(60));
  EXPECT_EQ(R.Exit, 0) << R.Err;

  const auto Journal = Sandbox().Journal();
  const PagvelaSandbox::TJournalEntry* Sent = LastCall(Journal);
  ASSERT_NE(Sent, nullptr) << R.Err;
  EXPECT_EQ(Sent->Target, "/v1/notification/abc.def");
}

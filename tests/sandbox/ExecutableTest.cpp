// The pagvela-sandbox program: its options, its start-up lines, and a clean exit
// on SIGTERM.

#include "SandboxTestSupport.h"
#include "support/ChildProcess.h"

#include <filesystem>

namespace PagvelaTest {

// Runs the program with --help and expects exit status 0 and a text that contains every listed
// option, control path, fault kind and the default notification token. Only the presence of each
// string is checked, not where it appears or what it says.
TEST(Executable, HelpNamesEveryOption) {
  TChildProcess Run(PAGVELA_SANDBOX_EXE, {"--help"});
  const std::string Text = Run.ReadAll();
  EXPECT_EQ(Run.Wait(), 0);
  for (const char* Option :
       {"--port", "--ca-out", "--cert", "--key", "--client-id", "--client-secret",
        "--token-lifetime", "--seed", "--quiet", "--no-demo-data", "--allow-past-due-dates",
        "/v1/_sandbox/charge/<id>/paid", "/v1/_sandbox/faults", "/v1/_sandbox/faults/clear",
        "drop_after_apply", "until_cleared", PagvelaSandbox::DefaultNotificationToken}) {
    // Putting the string in the failure message names which entry the help text lacks.
    EXPECT_NE(Text.find(Option), std::string::npos) << Option;
  }
}

// Each argument list must end the program with status 2: an unknown option, a port above 65535,
// --port with no value, and a token lifetime that is not a number.
TEST(Executable, RefusesUnknownOptionsAndBadNumbers) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--port", "70000"}, {"--port"}, {"--token-lifetime", "ten"}}) {
    TChildProcess Run(PAGVELA_SANDBOX_EXE, Args);
    // Args[0] only labels the case, so the two --port cases share one label.
    EXPECT_EQ(Run.Wait(), 2) << Args[0];
  }
}

TEST(Executable, PrintsHostAndCaThenServesUntilSigterm) {
  // The process id in the file name keeps two runs at the same time from writing the same file.
  const std::string Ca = (std::filesystem::temp_directory_path() /
                          ("pagvela-exe-test-" + std::to_string(getpid()) + ".pem"))
                             .string();
  TChildProcess Run(PAGVELA_SANDBOX_EXE,
                    {"--port", "0", "--ca-out", Ca, "--quiet", "--token-lifetime", "30"});
  const std::string HostLine = Run.ReadLine();
  const std::string CaLine = Run.ReadLine();
  // rfind at position 0 only matches at the start, so this is a prefix test. ASSERT stops the test
  // here because parsing the port depends on it.
  ASSERT_EQ(HostLine.rfind("host 127.0.0.1:", 0), 0u) << HostLine;
  EXPECT_EQ(CaLine, "ca " + Ca);
  const int Port = std::stoi(HostLine.substr(15));

  // The client verifies the server against the CA file that was just written, so a successful call
  // also shows that the file holds the right CA.
  const auto Client = VerifiedClient(Port, Ca);
  httplib::Headers Headers;
  Client->set_basic_auth(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret);
  auto R = Client->Post("/v1/authorize", Headers, "{ \"grant_type\": \"client_credentials\" }",
                        "application/json");
  ASSERT_TRUE(R);
  EXPECT_EQ(R->status, 200) << R->body;
  // The token lifetime given on the command line, 30, comes back as expires_in.
  EXPECT_EQ(Json(R->body)["expires_in"].GetInt(), 30);

  // The child must end with status 0 when it is terminated, not by a signal or an error code. The
  // CA file is removed only after that.
  EXPECT_EQ(Run.Terminate(), 0);
  std::filesystem::remove(Ca);
}

// A shop's tests steer the program's faults over HTTPS, with a token of its own.
TEST(Executable, FaultsAreArmedAndClearedFromAnotherProcess) {
  // Without demo data, charge 5 does not exist, so once the fault is cleared the same GET gets the
  // ordinary 400.
  TChildProcess Run(PAGVELA_SANDBOX_EXE, {"--port", "0", "--quiet", "--no-demo-data"});
  const std::string HostLine = Run.ReadLine();
  const std::string CALine = Run.ReadLine();
  ASSERT_EQ(HostLine.rfind("host 127.0.0.1:", 0), 0u) << HostLine;
  // substr(3) drops "ca " from the second line, which leaves the CA file path.
  const auto Client = VerifiedClient(std::stoi(HostLine.substr(15)), CALine.substr(3));
  Client->set_basic_auth(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret);
  auto Token = Client->Post("/v1/authorize", "{ \"grant_type\": \"client_credentials\" }",
                            "application/json");
  ASSERT_TRUE(Token && Token->status == 200);
  const httplib::Headers Bearer{
      {"authorization", "Bearer " + Str(Json(Token->body)["access_token"])}};

  auto Armed = Client->Post("/v1/_sandbox/faults", Bearer,
                            R"({"kind":"status","path":"charge/*","status":503,"retry_after":2,)"
                            R"("until_cleared":true})",
                            "application/json");
  ASSERT_TRUE(Armed);
  EXPECT_EQ(Armed->body, "{\"code\":200,\"data\":{\"armed\":1}}");
  // Both hits get 503 with Retry-After 2, which shows the order is not used up by the first one.
  for (int I = 0; I < 2; ++I) {
    auto Hit = Client->Get("/v1/charge/5", Bearer);
    ASSERT_TRUE(Hit);
    EXPECT_EQ(Hit->status, 503);
    EXPECT_EQ(Hit->get_header_value("Retry-After"), "2");
  }
  auto Cleared = Client->Post("/v1/_sandbox/faults/clear", Bearer, "", "application/json");
  ASSERT_TRUE(Cleared);
  EXPECT_EQ(Cleared->body, "{\"code\":200,\"data\":{\"cleared\":1}}");
  auto After = Client->Get("/v1/charge/5", Bearer);
  ASSERT_TRUE(After);
  EXPECT_EQ(After->status, 400);
  EXPECT_EQ(Run.Terminate(), 0);
}

// In process, a second sandbox on the port the first one holds must throw from Start. The
// executable on that busy port must exit with 1, unlike the 2 it gives for bad options.
TEST(Executable, ABusyPortIsAStartFailure) {
  PagvelaSandbox::TOptions O;
  O.SeedDemoData = false;
  PagvelaSandbox::TSandbox First(O);
  First.Start();
  O.Port = First.Port();
  PagvelaSandbox::TSandbox Second(O);
  EXPECT_THROW(Second.Start(), std::runtime_error);

  TChildProcess Run(PAGVELA_SANDBOX_EXE, {"--port", std::to_string(First.Port()), "--quiet"});
  EXPECT_EQ(Run.Wait(), 1);
}

}  // namespace PagvelaTest

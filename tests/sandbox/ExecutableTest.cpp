// The pagvela-sandbox program: its options, its start-up lines, and a clean exit
// on SIGTERM.

#include "SandboxProcess.h"
#include "SandboxTestSupport.h"

#include <filesystem>

namespace PagvelaTest {

TEST(Executable, HelpNamesEveryOption) {
  TSandboxProcess run({"--help"});
  const std::string text = run.ReadAll();
  EXPECT_EQ(run.Wait(), 0);
  for (const char* option :
       {"--port", "--ca-out", "--cert", "--key", "--client-id", "--client-secret",
        "--token-lifetime", "--seed", "--quiet", "--no-demo-data", "--allow-past-due-dates",
        "/v1/_sandbox/charge/<id>/paid", "/v1/_sandbox/faults", "/v1/_sandbox/faults/clear",
        "drop_after_apply", "until_cleared", PagvelaSandbox::DefaultNotificationToken}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(Executable, RefusesUnknownOptionsAndBadNumbers) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--port", "70000"}, {"--port"}, {"--token-lifetime", "ten"}}) {
    TSandboxProcess run(args);
    EXPECT_EQ(run.Wait(), 2) << args[0];
  }
}

TEST(Executable, PrintsHostAndCaThenServesUntilSigterm) {
  const std::string ca = (std::filesystem::temp_directory_path() /
                          ("pagvela-exe-test-" + std::to_string(getpid()) + ".pem"))
                             .string();
  TSandboxProcess run({"--port", "0", "--ca-out", ca, "--quiet", "--token-lifetime", "30"});
  const std::string hostLine = run.ReadLine();
  const std::string caLine = run.ReadLine();
  ASSERT_EQ(hostLine.rfind("host 127.0.0.1:", 0), 0u) << hostLine;
  EXPECT_EQ(caLine, "ca " + ca);
  const int port = std::stoi(hostLine.substr(15));

  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(ca.c_str());
  client.enable_server_certificate_verification(true);
  httplib::Headers headers;
  client.set_basic_auth(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret);
  auto r = client.Post("/v1/authorize", headers, "{ \"grant_type\": \"client_credentials\" }",
                       "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json(r->body)["expires_in"].GetInt(), 30);

  EXPECT_EQ(run.Terminate(), 0);
  std::filesystem::remove(ca);
}

// A shop's tests steer the program's faults over HTTPS, with a token of its own.
TEST(Executable, FaultsAreArmedAndClearedFromAnotherProcess) {
  TSandboxProcess Run({"--port", "0", "--quiet", "--no-demo-data"});
  const std::string HostLine = Run.ReadLine();
  const std::string CALine = Run.ReadLine();
  ASSERT_EQ(HostLine.rfind("host 127.0.0.1:", 0), 0u) << HostLine;
  httplib::SSLClient Client("127.0.0.1", std::stoi(HostLine.substr(15)));
  Client.set_ca_cert_path(CALine.substr(3).c_str());
  Client.enable_server_certificate_verification(true);
  Client.set_basic_auth(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret);
  auto Token = Client.Post("/v1/authorize", "{ \"grant_type\": \"client_credentials\" }",
                           "application/json");
  ASSERT_TRUE(Token && Token->status == 200);
  const httplib::Headers Bearer{
      {"authorization", "Bearer " + Str(Json(Token->body)["access_token"])}};

  auto Armed = Client.Post("/v1/_sandbox/faults", Bearer,
                           R"({"kind":"status","path":"charge/*","status":503,"retry_after":2,)"
                           R"("until_cleared":true})",
                           "application/json");
  ASSERT_TRUE(Armed);
  EXPECT_EQ(Armed->body, "{\"code\":200,\"data\":{\"armed\":1}}");
  for (int I = 0; I < 2; ++I) {
    auto Hit = Client.Get("/v1/charge/5", Bearer);
    ASSERT_TRUE(Hit);
    EXPECT_EQ(Hit->status, 503);
    EXPECT_EQ(Hit->get_header_value("Retry-After"), "2");
  }
  auto Cleared = Client.Post("/v1/_sandbox/faults/clear", Bearer, "", "application/json");
  ASSERT_TRUE(Cleared);
  EXPECT_EQ(Cleared->body, "{\"code\":200,\"data\":{\"cleared\":1}}");
  auto After = Client.Get("/v1/charge/5", Bearer);
  ASSERT_TRUE(After);
  EXPECT_EQ(After->status, 400);
  EXPECT_EQ(Run.Terminate(), 0);
}

TEST(Executable, ABusyPortIsAStartFailure) {
  PagvelaSandbox::TOptions o;
  o.SeedDemoData = false;
  PagvelaSandbox::TSandbox first(o);
  first.Start();
  o.Port = first.Port();
  PagvelaSandbox::TSandbox second(o);
  EXPECT_THROW(second.Start(), std::runtime_error);

  TSandboxProcess run({"--port", std::to_string(first.Port()), "--quiet"});
  EXPECT_EQ(run.Wait(), 1);
}

}  // namespace PagvelaTest

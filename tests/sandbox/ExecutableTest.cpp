// The pagvela-sandbox program: its options, its start-up lines, and a clean exit
// on SIGTERM.

#include "SandboxTestSupport.h"
#include "support/ChildProcess.h"

#include <filesystem>

namespace PagvelaTest {

TEST(Executable, HelpNamesEveryOption) {
  TChildProcess run(PAGVELA_SANDBOX_EXE, {"--help"});
  const std::string text = run.ReadAll();
  EXPECT_EQ(run.Wait(), 0);
  for (const char* option :
       {"--port", "--ca-out", "--cert", "--key", "--client-id", "--client-secret",
        "--token-lifetime", "--seed", "--quiet", "--no-demo-data", "--allow-past-due-dates",
        "/v1/_sandbox/charge/<id>/paid", PagvelaSandbox::DefaultNotificationToken}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(Executable, RefusesUnknownOptionsAndBadNumbers) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--port", "70000"}, {"--port"}, {"--token-lifetime", "ten"}}) {
    TChildProcess run(PAGVELA_SANDBOX_EXE, args);
    EXPECT_EQ(run.Wait(), 2) << args[0];
  }
}

TEST(Executable, PrintsHostAndCaThenServesUntilSigterm) {
  const std::string ca = (std::filesystem::temp_directory_path() /
                          ("pagvela-exe-test-" + std::to_string(getpid()) + ".pem"))
                             .string();
  TChildProcess run(PAGVELA_SANDBOX_EXE,
                    {"--port", "0", "--ca-out", ca, "--quiet", "--token-lifetime", "30"});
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

TEST(Executable, ABusyPortIsAStartFailure) {
  PagvelaSandbox::TOptions o;
  o.SeedDemoData = false;
  PagvelaSandbox::TSandbox first(o);
  first.Start();
  o.Port = first.Port();
  PagvelaSandbox::TSandbox second(o);
  EXPECT_THROW(second.Start(), std::runtime_error);

  TChildProcess run(PAGVELA_SANDBOX_EXE, {"--port", std::to_string(first.Port()), "--quiet"});
  EXPECT_EQ(run.Wait(), 1);
}

}  // namespace PagvelaTest

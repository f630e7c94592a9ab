// The pagvela-sandbox program: its options, its start-up lines, and a clean exit
// on SIGTERM.

#include "SandboxTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <filesystem>

namespace PagvelaTest {
namespace {

struct TRun {
  pid_t Pid = -1;
  FILE* Out = nullptr;
};

// Starts the program with its stdout on a pipe; stderr is discarded.
TRun Spawn(const std::vector<std::string>& AArgs) {
  // Everything the child needs is built before fork: other threads may hold locks.
  std::vector<char*> argv{const_cast<char*>(PAGVELA_SANDBOX_EXE)};
  for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  TRun run;
  run.Pid = fork();
  if (run.Pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    close(fds[0]);
    execv(PAGVELA_SANDBOX_EXE, argv.data());
    _exit(127);
  }
  close(fds[1]);
  run.Out = fdopen(fds[0], "r");
  return run;
}

std::string ReadLine(FILE* AIn) {
  char buf[4096];
  if (!std::fgets(buf, sizeof buf, AIn)) return {};
  std::string line(buf);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

int Wait(pid_t APid) {
  int status = 0;
  waitpid(APid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Executable, HelpNamesEveryOption) {
  TRun run = Spawn({"--help"});
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, run.Out)) > 0) text.append(buf, n);
  std::fclose(run.Out);
  EXPECT_EQ(Wait(run.Pid), 0);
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
    TRun run = Spawn(args);
    std::fclose(run.Out);
    EXPECT_EQ(Wait(run.Pid), 2) << args[0];
  }
}

TEST(Executable, PrintsHostAndCaThenServesUntilSigterm) {
  const std::string ca = (std::filesystem::temp_directory_path() /
                          ("pagvela-exe-test-" + std::to_string(getpid()) + ".pem"))
                             .string();
  TRun run = Spawn({"--port", "0", "--ca-out", ca, "--quiet", "--token-lifetime", "30"});
  const std::string hostLine = ReadLine(run.Out);
  const std::string caLine = ReadLine(run.Out);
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

  kill(run.Pid, SIGTERM);
  EXPECT_EQ(Wait(run.Pid), 0);
  std::fclose(run.Out);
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

  TRun run = Spawn({"--port", std::to_string(first.Port()), "--quiet"});
  std::fclose(run.Out);
  EXPECT_EQ(Wait(run.Pid), 1);
}

}  // namespace PagvelaTest

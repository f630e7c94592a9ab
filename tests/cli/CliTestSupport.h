// Runs the built pagvela program against an in-process sandbox over HTTPS on
// loopback: a child process whose environment is only what the test gives, so
// the developer's own variables and config file play no part.
#pragma once

#include <gtest/gtest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFiles.h"

namespace PagvelaCliTest {

using PagvelaTest::ReadTextFile;
using PagvelaTest::TChildProcess;
using PagvelaTest::TempDir;
using PagvelaTest::WriteTempFile;
using TResult = PagvelaTest::TChildResult;

// A command line as one text, for failure messages.
inline std::string Joined(const std::vector<std::string>& AArgs) {
  std::string Text;
  for (const auto& A : AArgs) Text += (Text.empty() ? "" : " ") + A;
  return Text;
}

// The port a "pagvela listen" announced on stderr; 0 when it did not in time.
inline int WaitForListening(const TChildProcess& AListener) {
  const std::regex Ready("Listening on https?://127\\.0\\.0\\.1:([0-9]+)/");
  for (int I = 0; I < 600; ++I) {
    std::smatch M;
    const std::string Err = AListener.Err();
    if (std::regex_search(Err, M, Ready)) return std::stoi(M[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// One sandbox for the suite; the program reaches it with --host and --ca-file
// and the sandbox's test credentials from the environment.
class CliTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    PagvelaSandbox::TOptions O;
    O.Seed = 11;
    FSandbox = std::make_unique<PagvelaSandbox::TSandbox>(O);
    FSandbox->Start();
  }
  static void TearDownTestSuite() { FSandbox.reset(); }

 protected:
  static PagvelaSandbox::TSandbox& Sandbox() { return *FSandbox; }

  static std::map<std::string, std::string> Env() {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", (TempDir() / "home").string()},
            {"PAGVELA_CLIENT_ID", PagvelaSandbox::DefaultClientID},
            {"PAGVELA_CLIENT_SECRET", PagvelaSandbox::DefaultClientSecret}};
  }

  static std::vector<std::string> Connection() {
    return {"--host", FSandbox->Host(), "--ca-file", FSandbox->CAFile()};
  }

  // The command with the connection options after it.
  static TResult Run(std::vector<std::string> AArgs,
                     const std::map<std::string, std::string>& AEnv = Env()) {
    for (auto& A : Connection()) AArgs.push_back(A);
    return TChildProcess(PAGVELA_CLI_EXE, AArgs, {AEnv}).Finish();
  }

 private:
  static inline std::unique_ptr<PagvelaSandbox::TSandbox> FSandbox;
};

}  // namespace PagvelaCliTest

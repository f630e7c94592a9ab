// Runs the built pagvela program against an in-process sandbox over HTTPS on
// loopback: a child process whose environment is only what the test gives, so
// the developer's own variables and config file play no part.
#pragma once

#include <gtest/gtest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempFiles.h"

namespace PagvelaCliTest {

using PagvelaTest::TChildProcess;
using PagvelaTest::TempDir;
using PagvelaTest::WriteTempFile;
using TResult = PagvelaTest::TChildResult;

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

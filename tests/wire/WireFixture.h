// One sandbox per test suite, and the library's process-wide state pointed at
// it and reset around every test.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "support/TempFiles.h"
#include "support/TestDates.h"

namespace PagvelaTest {

// A loopback port that nothing listens on (bound, then released).
inline int UnusedPort() {
  const int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  const bool Bound = bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
                     getsockname(S, reinterpret_cast<sockaddr*>(&A), &L) == 0;
  close(S);
  EXPECT_TRUE(Bound);
  return ntohs(A.sin_port);
}

class TWireFixture : public ::testing::Test {
 public:
  static PagvelaSandbox::TOptions Options() {
    PagvelaSandbox::TOptions O;
    O.Seed = 7;
    return O;
  }
  static void SetUpTestSuite() {
    FSandbox = std::make_unique<PagvelaSandbox::TSandbox>(Options());
    FSandbox->Start();
  }
  static void TearDownTestSuite() { FSandbox.reset(); }

 protected:
  void SetUp() override {
    using namespace PVRequest;
    PVSandbox = true;
    PVAuthToken.reset();
    PVSandboxHost = FSandbox->Host();
    PVProductionHost = "127.0.0.1:" + std::to_string(UnusedPort());
    PVCAFile = FSandbox->CAFile();
    FSavedSeparator = PVLib::FormatSettings().DecimalSeparator;
    FSandbox->ClearFaults();
    FSandbox->ClearJournal();
  }
  void TearDown() override {
    PVRequest::PVAuthToken.reset();
    PVLib::FormatSettings().DecimalSeparator = FSavedSeparator;
  }

  static PagvelaSandbox::TSandbox& Sandbox() { return *FSandbox; }

  // Authorizes with the sandbox's test credentials.
  static void Authorize() {
    ASSERT_TRUE(PVRequest::PVAuthorization(PagvelaSandbox::DefaultClientID,
                                           PagvelaSandbox::DefaultClientSecret, true));
  }

  static std::string CombinedCA(std::initializer_list<PagvelaSandbox::TSandbox*> ASandboxes) {
    std::string Pem;
    for (auto* S : ASandboxes) Pem += S->CAPem();
    return WriteTempFile("combined-ca-" + std::to_string(++FCombined) + ".pem", Pem);
  }

 private:
  static inline std::unique_ptr<PagvelaSandbox::TSandbox> FSandbox;
  static inline int FCombined = 0;
  char FSavedSeparator = '.';
};

// The same, authorized with the sandbox's test credentials before each test,
// with the journal cleared after that request.
class TAuthorizedWireFixture : public TWireFixture {
 protected:
  void SetUp() override {
    TWireFixture::SetUp();
    Authorize();
    Sandbox().ClearJournal();
  }
};

}  // namespace PagvelaTest

// One sandbox per test suite, and the library's process-wide state pointed at
// it and reset around every test.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVClient.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVPaymentBillet.h>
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

// A client object of ASandbox's test account, with short waits between retries.
inline PVClient::TPVClientOptions ClientOptionsFor(const PagvelaSandbox::TSandbox& ASandbox) {
  PVClient::TPVClientOptions O;
  O.ClientID = PagvelaSandbox::DefaultClientID;
  O.ClientSecret = PagvelaSandbox::DefaultClientSecret;
  O.SandboxHost = ASandbox.Host();
  O.CAFile = ASandbox.CAFile();
  O.RetryBaseDelaySeconds = 0.01;
  O.RetryMaxDelaySeconds = 0.05;
  O.RequestTimeoutSeconds = 10;
  return O;
}

// A charge of one item, R$ 15.90.
inline std::unique_ptr<PVCharge::TPVCharge> SampleCharge() {
  auto Charge = std::make_unique<PVCharge::TPVCharge>();
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Name = "Camiseta";
  Item->Amount = 1;
  Item->Value = 1590;
  Charge->AddItem(std::move(Item));
  return Charge;
}

// A billet for a person payer, the parts a person lacks detached.
inline std::unique_ptr<PVPaymentBillet::TPVPaymentBillet> PersonBillet(
    const std::string& AExpireAt) {
  auto R = std::make_unique<PVPaymentBillet::TPVPaymentBillet>();
  auto& B = *R->payment->banking_billet;
  auto& C = *B.customer;
  C.address.reset();
  C.post_office_address.reset();
  C.juridical_person.reset();
  B.discount.reset();
  B.configurations.reset();
  C.cpf = "52998224725";
  C.name = "Ana Lima";
  B.expire_at = AExpireAt;
  return R;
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

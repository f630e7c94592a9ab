// Kept-alive connections of the static API never outlive the trust setting
// they were verified under.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include "WireFixture.h"
#include "support/FailureOf.h"

namespace {

class KeepAlive : public PagvelaTest::TWireFixture {};

}  // namespace

TEST_F(KeepAlive, ChangingTheCAFileDropsConnectionsMadeUnderTheOldOne) {
  Authorize();
  const auto Get = [] { PVCharge::TPVCharge::GetCharge(1); };
  const std::string Trusted = PagvelaTest::FailureOf(Get);  // leaves a connection open
  EXPECT_EQ(Trusted.find("Request Error"), std::string::npos) << Trusted;

  // A CA that does not sign this server: a reused connection would still answer.
  const auto Other = PagvelaSandbox::GenerateCertificates({"localhost"}, {"127.0.0.1"}, 30);
  PVRequest::PVCAFile = PagvelaTest::WriteTempFile("unrelated-ca.pem", Other.CAPem);
  const std::string Untrusted = PagvelaTest::FailureOf(Get);
  EXPECT_EQ(Untrusted.rfind("ChargeGet Error: Request Error: ", 0), 0u) << Untrusted;

  // And back: a fresh, verified connection.
  PVRequest::PVCAFile = Sandbox().CAFile();
  EXPECT_EQ(PagvelaTest::FailureOf(Get), Trusted);
}

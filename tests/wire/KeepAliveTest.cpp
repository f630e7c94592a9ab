// Kept-alive connections of the static API never outlive the trust setting
// they were verified under.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <functional>
#include <utility>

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

// A kept-alive connection to a server that went away: every request fails as a
// fresh connection does, the first one too, and nothing is sent twice.
TEST(KeepAliveStale, AServerThatWentAwayGivesAFreshConnectionsFailure) {
  PagvelaSandbox::TSandbox Gone(PagvelaTest::TWireFixture::Options());
  Gone.Start();
  PVRequest::PVSandbox = true;
  PVRequest::PVSandboxHost = Gone.Host();
  PVRequest::PVCAFile = Gone.CAFile();
  ASSERT_TRUE(PVRequest::PVAuthorization(PagvelaSandbox::DefaultClientID,
                                         PagvelaSandbox::DefaultClientSecret, true));
  const auto Get = [] { PVCharge::TPVCharge::GetCharge(1); };
  const auto History = [] { PVCharge::TPVCharge::HistoryCharge(1, "linha"); };
  EXPECT_EQ(PagvelaTest::FailureOf(Get).find("Request Error"), std::string::npos);
  Gone.Stop();
  for (const auto& [Name, Call] : {std::pair{"GET", std::function<void()>(Get)},
                                   std::pair{"POST", std::function<void()>(History)}})
    for (int I = 1; I <= 2; ++I) {
      SCOPED_TRACE(std::string(Name) + " #" + std::to_string(I));
      try {
        Call();
        ADD_FAILURE() << "answered";
      } catch (const PVLib::EPVTransportError& E) {
        EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Connect) << E.what();
        EXPECT_FALSE(E.RequestSent());
      }
    }
  PVRequest::PVAuthToken.reset();
}

// The request deadline, bounded status lines and paths sent as given, against
// the in-process sandbox.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <chrono>

#include "WireFixture.h"
#include "support/FailureOf.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using namespace PVRequest;

namespace {

class Deadline : public PagvelaTest::TWireFixture {
 protected:
  // The deadline is a global that the tests change, so it is saved here and restored in TearDown.
  void SetUp() override {
    TWireFixture::SetUp();
    FSaved = PVRequestTimeoutSeconds;
  }
  void TearDown() override {
    PVRequestTimeoutSeconds = FSaved;
    TWireFixture::TearDown();
  }

  // An answer of 200 bytes at two bytes a second: above the stall limit, far
  // beyond any deadline.
  static TFault Trickle(std::string APath) {
    TFault F(TFaultKind::Trickle, 200,
             "{\"code\":200,\"padding\":\"" + std::string(170, 'x') + "\"}");
    // 500 ms per byte is two bytes a second, so about 200 bytes take 100 s.
    F.TrickleMillis = 500;
    F.PathPrefix = std::move(APath);
    return F;
  }

 private:
  // Overwritten in SetUp before any test runs.
  long FSaved = 120;
};

double SecondsOf(const std::function<void()>& AAction) {
  const auto Start = std::chrono::steady_clock::now();
  AAction();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

TEST_F(Deadline, TricklingAnswerEndsAtTheDeadlineAsATransportFailure) {
  Authorize();
  // A two-second deadline against an answer of about 100 s.
  PVRequestTimeoutSeconds = 2;
  Sandbox().InjectFault(Trickle("charge"));
  const double Seconds = SecondsOf([] {
    try {
      PVCharge::TPVCharge::GetCharge(1);
      ADD_FAILURE() << "no failure";
    } catch (const PVLib::EPVTransportError& E) {
      EXPECT_EQ(std::string(E.what()).rfind("ChargeGet Error: Request Error: ", 0), 0u) << E.what();
      // The deadline shows as a Timeout with no HTTP status, not as an answer.
      EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Timeout);
      EXPECT_EQ(E.HttpStatus(), 0);
    }
  });
  EXPECT_LT(Seconds, 30);  // the whole answer would take 100 s
}

TEST_F(Deadline, AuthorizationHasTheDeadlineToo) {
  PVRequestTimeoutSeconds = 2;
  Sandbox().InjectFault(Trickle("authorize"));
  const double Seconds = SecondsOf([] {
    try {
      PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, true);
      ADD_FAILURE() << "no failure";
    } catch (const PVLib::EPVTransportError& E) {
      // Authorization adds no prefix to the transport's text.
      EXPECT_EQ(std::string(E.what()).rfind("Request Error", 0), std::string::npos) << E.what();
      EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Timeout);
    }
  });
  EXPECT_LT(Seconds, 30);
  // A failed authorization leaves no global token behind.
  EXPECT_FALSE(PVAuthToken);
}

TEST_F(Deadline, ZeroSetsNoDeadline) {
  Authorize();
  PVRequestTimeoutSeconds = 0;
  TFault F = Trickle("charge");
  F.Body = "{\"code\":200}";
  // The body {"code":200} is 12 bytes, at 150 ms each.
  F.TrickleMillis = 150;  // 1.8 s in all
  Sandbox().InjectFault(F);
  // FailureOf gives "<no failure>" when nothing is thrown, so the 1.8 s answer completes with no
  // deadline set.
  EXPECT_EQ(PagvelaTest::FailureOf([] { PVCharge::TPVCharge::GetCharge(1); }), "<no failure>");
}

TEST_F(Deadline, AHugeReasonPhraseIsCutInTheMessage) {
  Authorize();
  TFault F(TFaultKind::Status, 418, "not json");
  // A 90 KiB reason phrase after the 418 status.
  F.StatusReason = std::string(size_t{90} * 1024, 'r');
  Sandbox().InjectFault(F);
  const std::string Message = PagvelaTest::FailureOf([] { PVCharge::TPVCharge::GetCharge(1); });
  EXPECT_EQ(Message.rfind("ChargeGet Error: HTTP/1.1 418 rrr", 0), 0u) << Message.substr(0, 80);
  // The message keeps its prefix and the start of the status line, cut to at most 200 characters
  // after the prefix.
  EXPECT_LE(Message.size(), std::string("ChargeGet Error: ").size() + 200);
}

TEST_F(Deadline, DotSegmentsAreSentAsGiven) {
  Authorize();
  Sandbox().ClearJournal();
  try {
    // The path goes out exactly as written, with its "..", and an answer of any kind is ignored.
    PVSendRequest("charge/1/../2", "", PVAuthToken.get(), "GET");
  } catch (const PVLib::EPVException&) {
    // whatever the sandbox answers; the path is what counts
  }
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 1u);
  // Only "/v1/" is put in front; the dot segments are not resolved.
  EXPECT_EQ(J[0].Target, "/v1/charge/1/../2");
}

// A hostile server's deeply nested answers, through the operations on a thread
// with a small stack: each ends in the operation's failure, never a crash.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <string>

#include "WireFixture.h"
#include "support/SmallStack.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using PagvelaTest::FailureOnSmallStack;

namespace {

class DeepAnswer : public PagvelaTest::TAuthorizedWireFixture {};

// 5,000 levels (10 KB) overflow a recursive parser on this stack; the sandbox
// checks the body with one on its own, larger stack, so no more than that.
constexpr int Levels = 5'000;

const struct {
  const char* Name;
  std::string Body;
} Bodies[] = {
    {"unclosed arrays", std::string(Levels, '[')},
    {"well-formed",
     R"({"unknown":)" + std::string(Levels, '[') + std::string(Levels, ']') + R"(,"code":200})"},
};

}  // namespace

TEST_F(DeepAnswer, OperationAnswersAndErrorBodies) {
  const struct {
    int Status;
    const char* Message;
  } Cases[] = {
      {200, "ChargeGet Error: The input value is not a valid Object"},
      {400, "ChargeGet Error: HTTP/1.1 400 Bad Request"},
      {500, "ChargeGet Error: HTTP/1.1 500 Internal Server Error"},
  };
  for (const auto& B : Bodies) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(B.Name) + ", status " + std::to_string(C.Status));
      Sandbox().InjectFault(TFault(TFaultKind::Status, C.Status, B.Body));
      EXPECT_EQ(FailureOnSmallStack([] { PVCharge::TPVCharge::GetCharge(1); }), C.Message);
    }
  }
}

TEST_F(DeepAnswer, AuthorizationAnswer) {
  for (const auto& B : Bodies) {
    SCOPED_TRACE(B.Name);
    Sandbox().InjectFault(TFault(TFaultKind::Status, 200, B.Body));
    EXPECT_EQ(FailureOnSmallStack([] {
                PVRequest::PVAuthorization(PagvelaSandbox::DefaultClientID,
                                           PagvelaSandbox::DefaultClientSecret, true);
              }),
              "The input value is not valid JSON: nesting deeper than 512 levels");
    EXPECT_FALSE(PVRequest::PVAuthToken);
  }
}

// Deeply nested answers: every reader refuses them as malformed text instead of
// recursing once per level, checked on a thread with a small stack.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVErrorMessage.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVRequest.h>

#include <string>

#include "support/SmallStack.h"

using PagvelaTest::FailureOnSmallStack;

namespace {

// The depth failure the token and error readers report; the charge reader reports only its generic
// "not a valid Object" message for the same texts, as the expectations below show.
constexpr const char* TooDeep = "The input value is not valid JSON: nesting deeper than 512 levels";

// {"unknown":[[...]],"code":200} with ALevels levels in all, the object included.
std::string DeepInUnknownMember(int ALevels) {
  // For ALevels = 3 this builds {"unknown":[[]],"code":200}: two brackets plus the object make
  // three levels, and the "code" member after them shows whether a reader got past the nesting.
  return R"({"unknown":)" + std::string(ALevels - 1, '[') + std::string(ALevels - 1, ']') +
         R"(,"code":200})";
}

// Name labels the case through SCOPED_TRACE, so a failed expectation says which deep text caused
// it.
struct TDeepText {
  const char* Name;
  std::string Text;
};

// 100,000 levels: about 200 KB, far beyond what a recursive parser survives.
const TDeepText DeepTexts[] = {
    {"unclosed arrays", std::string(100'000, '[')},
    {"unclosed objects",
     [] {
       std::string S;
       for (int I = 0; I < 100'000; ++I) S += R"({"a":)";
       return S;
     }()},
    {"well-formed, in an unknown member", DeepInUnknownMember(100'000)},
    {"well-formed, in a nested record",
     [] {
       // Each level is another object under "message", nested inside the error record's
       // error_description; the 100,000 braces close them and the last brace closes the outer
       // object.
       std::string S = R"({"code":500,"error_description":)";
       for (int I = 0; I < 100'000; ++I) S += R"({"message":)";
       return S + "1" + std::string(100'000, '}') + "}";
     }()},
};

}  // namespace

// Each text goes to each reader on a small stack, so a reader that recursed once per level would
// overflow instead of returning a failure message to compare.
TEST(DeepNesting, EveryReaderRefusesItOnASmallStack) {
  using PVCharge::TPVChargeDetail;
  for (const auto& D : DeepTexts) {
    SCOPED_TRACE(D.Name);
    const std::string& Text = D.Text;
    EXPECT_EQ(FailureOnSmallStack([&] { TPVChargeDetail::FromJsonString(Text); }),
              "The input value is not a valid Object");
    EXPECT_EQ(FailureOnSmallStack([&] { PVRequest::TAuthTokenClass::FromJsonString(Text); }),
              TooDeep);
    EXPECT_EQ(FailureOnSmallStack([&] { PVErrorMessage::TError500Class::FromJsonString(Text); }),
              TooDeep);
    // The error mapping falls back to the status line for a body it cannot read.
    EXPECT_EQ(FailureOnSmallStack(
                  [&] { PVRequest::PVRaiseHttpError(400, "HTTP/1.1 400 Bad Request", Text); }),
              "HTTP/1.1 400 Bad Request");
    // The 500 path falls back to its status line as the 400 path does.
    EXPECT_EQ(FailureOnSmallStack([&] {
                PVRequest::PVRaiseHttpError(500, "HTTP/1.1 500 Internal Server Error", Text);
              }),
              "HTTP/1.1 500 Internal Server Error");
  }
}

// Anyone who can post to a shop's callback address can send this body.
TEST(DeepNesting, CallbackBodiesAreRefusedOnASmallStack) {
  // Levels is the unclosed form; Closed balances it, so the same depth is tried both malformed and
  // well-formed.
  const std::string Levels(100'000, '[');
  const std::string Closed = Levels + std::string(100'000, ']');
  const TDeepText Bodies[] = {
      {"beside the token", R"({"notification":"abc","x":)" + Closed + "}"},
      {"unclosed, beside the token", R"({"notification":"abc","x":)" + Levels},
      {"as the token", R"({"notification":)" + Closed + "}"},
  };
  for (const auto& B : Bodies) {
    SCOPED_TRACE(B.Name);
    EXPECT_EQ(FailureOnSmallStack([&] { PVNotification::PVReadCallbackToken(B.Text); }),
              "ReadCallbackToken Error: the JSON body is malformed: nesting deeper than 512 "
              "levels");
  }
  // A control case: 510 brackets plus the object are 511 levels, under the limit, so the token
  // beside them is still read and nothing throws.
  EXPECT_EQ(FailureOnSmallStack([&] {
              EXPECT_EQ(PVNotification::PVReadCallbackToken(R"({"notification":"abc","x":)" +
                                                            std::string(510, '[') +
                                                            std::string(510, ']') + "}"),
                        "abc");
            }),
            "<no failure>");
}

// DeepInUnknownMember(512) has exactly 512 levels counting the object, so the limit is inclusive:
// 512 is read and 513 fails.
TEST(DeepNesting, FiveHundredTwelveLevelsAreRead) {
  const std::string AtLimit = DeepInUnknownMember(512);
  const std::string OverLimit = DeepInUnknownMember(513);
  EXPECT_EQ(FailureOnSmallStack([&] {
              auto Detail = PVCharge::TPVChargeDetail::FromJsonString(AtLimit);
              // ASSERT_TRUE inside the lambda leaves only the lambda, which FailureOnSmallStack
              // then reports as its result.
              ASSERT_TRUE(Detail);
              EXPECT_EQ(Detail->code, 200);
              auto Error = PVErrorMessage::TErrorMessageClass::FromJsonString(AtLimit);
              ASSERT_TRUE(Error);
              EXPECT_EQ(Error->code, 200);
            }),
            "<no failure>");
  // Over the limit the charge reader again gives its generic message, while the error reader gives
  // the depth message.
  EXPECT_EQ(FailureOnSmallStack([&] { PVCharge::TPVChargeDetail::FromJsonString(OverLimit); }),
            "The input value is not a valid Object");
  EXPECT_EQ(
      FailureOnSmallStack([&] { PVErrorMessage::TErrorMessageClass::FromJsonString(OverLimit); }),
      TooDeep);
}

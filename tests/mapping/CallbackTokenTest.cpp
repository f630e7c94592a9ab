// Reading the notification token from the body the provider POSTs to a
// shop's notification address.
#include <gtest/gtest.h>
#include <pagvela/PVNotification.h>

#include <string>

#include "support/FailureOf.h"

using PagvelaTest::FailureOf;
using PVNotification::PVReadCallbackToken;

namespace {

// Prefix of every expected failure message; the refusal cases below join it to the specific
// reason.
const std::string Label = "ReadCallbackToken Error: ";

// Concatenates AText ACount times, giving an empty string when ACount is zero or negative.
// Repeat("%C3%A3", 256) gives a 1536-character encoded value that decodes to 256 two-byte
// sequences.
std::string Repeat(const std::string& AText, int ACount) {
  std::string Out;
  for (int I = 0; I < ACount; ++I) Out += AText;
  return Out;
}

}  // namespace

// Each body must parse without throwing and yield exactly the decoded token. Two forms are
// accepted: form-encoded fields, and a JSON object whose top-level "notification" member is a
// string.
TEST(CallbackToken, ReadsTheTokenOfEitherBodyForm) {
  struct TCase {
    std::string Body;
    std::string Token;
  };
  // The last pair shows that the 256 limit counts characters, not bytes: 256 two-byte sequences
  // (512 bytes) still pass. Field names are percent-decoded before they are compared, and names
  // that merely contain "notification" do not match it.
  const TCase Cases[] = {
      // as the provider sends it
      {"notification=8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f", "8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f"},
      // percent-encoding, either case of hex digits, '+' for a space
      {"notification=a%2Fb%2fc%25d%26e%3Df", "a/b/c%d&e=f"},
      {"notification=a+b%2Bc", "a b+c"},
      {"notification=s%C3%A3o", "s\xC3\xA3o"},
      // a name is decoded like a value
      {"notific%61tion=tok", "tok"},
      // extra and empty fields around it
      {"event=charge&notification=tok&other=", "tok"},
      {"&&notification=tok&", "tok"},
      {"notifications=x&notification=tok&xnotification=y", "tok"},
      // JSON object, with other members and escapes
      {R"({"notification":"tok"})", "tok"},
      {" \r\n{ \"id\": 7, \"notification\" : \"a\\/b\\u00e3\" }\n", "a/b\xC3\xA3"},
      // 256 characters, also when they are longer than one byte each
      {"notification=" + std::string(256, 'x'), std::string(256, 'x')},
      {"notification=" + Repeat("%C3%A3", 256), Repeat("\xC3\xA3", 256)},
  };
  for (const TCase& C : Cases) {
    std::string Token;
    // Assigning inside EXPECT_NO_THROW keeps the test going after a throw. Token then stays empty,
    // so the equality check also fails and the body is printed as context.
    EXPECT_NO_THROW(Token = PVReadCallbackToken(C.Body)) << C.Body;
    EXPECT_EQ(Token, C.Token) << C.Body;
  }
}

// Each body must fail with exactly one message, which names the rule that refused it. In
// "x=%%&notification=tok", a bad escape in another field refuses the whole body even though the
// token field is fine.
TEST(CallbackToken, RefusesBodiesWithoutOneUsableToken) {
  const std::string Missing = Label + "the body has no notification field";
  const std::string Twice = Label + "the body has more than one notification field";
  const std::string Empty = Label + "the notification token is empty";
  const std::string Long = Label + "the notification token is longer than 256 characters";
  const std::string Encoding = Label + "malformed percent-encoding in the body";
  const std::string NotText = Label + "the notification field is not a text";
  const std::string BadChars =
      Label + "the notification token has control characters or invalid UTF-8";
  struct TCase {
    std::string Body;
    std::string Failure;
  };
  // Matching is exact and case-sensitive, and only a top-level JSON member counts, so nested
  // objects and arrays miss. A bare "notification" with no '=' counts as empty, not missing. 257
  // characters is one past the limit. %0A and %00 decode to control characters, and %FF decodes to
  // a byte that is not valid UTF-8.
  const TCase Cases[] = {
      // missing
      {"", Missing},
      {"event=charge&id=7", Missing},
      {"Notification=tok", Missing},
      {"notification_token=tok", Missing},
      {"{}", Missing},
      {R"({"data":{"notification":"tok"}})", Missing},
      {R"(["notification","tok"])", Missing},
      // ambiguous
      {"notification=a&notification=b", Twice},
      {R"({"notification":"a","notification":"b"})", Twice},
      // empty
      {"notification=", Empty},
      {"notification", Empty},
      {"x=1&notification=&y=2", Empty},
      {R"({"notification":""})", Empty},
      // oversized
      {"notification=" + std::string(257, 'x'), Long},
      {R"({"notification":")" + std::string(257, 'x') + "\"}", Long},
      // malformed
      {"notification=%", Encoding},
      {"notification=%4", Encoding},
      {"notification=%zz", Encoding},
      {"notification=a%G1", Encoding},
      {"x=%%&notification=tok", Encoding},
      {"notification=a%0Ab", BadChars},
      {"notification=a%00b", BadChars},
      {"notification=%FF", BadChars},
      {R"({"notification":"a\u0000b"})", BadChars},
      {R"({"notification":7})", NotText},
      {R"({"notification":null})", NotText},
      {R"({"notification":"tok")",
       Label + "the JSON body is malformed: Missing a comma or '}' after an object member."},
      {"{\"notification\":\"\xFF\"}",
       Label + "the JSON body is malformed: Invalid encoding in string."},
  };
  // FailureOf yields the text of the thrown failure. Comparing whole strings checks the label and
  // the reason together; the last two JSON cases also carry the parser's own error wording after
  // the label.
  for (const TCase& C : Cases)
    EXPECT_EQ(FailureOf([&] { PVReadCallbackToken(C.Body); }), C.Failure) << C.Body;
}

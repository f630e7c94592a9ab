/*
 * Defines the notification answer records and the GET operation that fetches a notification by its
 * token, and reads that token out of a callback body. The request path percent-encodes the token
 * as one segment. The operation is described under its label and then run on the process-wide
 * sender. PVReadCallbackToken picks JSON or form decoding by the body's first non-blank character
 * and requires exactly one notification field. It rejects an empty token, control characters,
 * invalid UTF-8 and more than 256 characters, each by throwing EPVException labelled
 * "ReadCallbackToken Error: ".
 */
#include <pagvela/PVNotification.h>
#include <pagvela/PVRequest.h>

#include "PVOperations.h"

namespace PVNotification {

PV_DEFINE_RECORD(TIdentifiersClass, PV_FIELD(charge_id))
PV_GENERIC_JSON(TIdentifiersClass)

PV_DEFINE_RECORD(TStatusClass, PV_FIELD(current))
PV_GENERIC_JSON(TStatusClass)

TDataClass::TDataClass() {
  // Both sub-records are allocated up front, so code holding a default-built TDataClass can
  // dereference status and identifiers.
  status = std::make_unique<TStatusClass>();
  identifiers = std::make_unique<TIdentifiersClass>();
}

// Status before identifiers, the reverse of what member order would give.
TDataClass::~TDataClass() {
  status.reset();
  identifiers.reset();
}

PV_DEFINE_RECORD(TDataClass, PV_DATE_FIELD(created_at), PV_FIELD(id), PV_FIELD(identifiers),
                 PV_FIELD(status), PV_FIELD(type))
PV_GENERIC_JSON(TDataClass)

// Events go first to last.
TPVNotificationResult::~TPVNotificationResult() {
  for (auto& Event : data) Event.reset();
}

PV_DEFINE_RECORD(TPVNotificationResult, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVNotificationResult)

namespace Detail {

// Each byte outside A–Z, a–z, 0–9, '-', '_', '~' and '.' becomes %XX in upper-case hex, so
// slashes, spaces and multi-byte UTF-8 cannot split the segment; "a b/c" gives
// "notification/a%20b%2Fc".
std::string NotificationPath(std::string_view AToken) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Path = "notification/";
  // A bare "." or ".." would be taken as a dot segment and move the request
  // elsewhere; encoded, it stays a token.
  const bool DotSegment = AToken == "." || AToken == "..";
  for (char C : AToken) {
    // The cast to unsigned makes bytes above 0x7F index Hex with 0–15 through the shifts rather
    // than through a negative char; 0xC3 gives "%C3".
    const auto B = static_cast<unsigned char>(C);
    // '.' counts as unreserved only when the whole token is not "." or "..", so "a.b" stays as it
    // is while ".." becomes "%2E%2E".
    const bool Unreserved = (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') ||
                            (B >= '0' && B <= '9') || B == '-' || B == '_' || B == '~' ||
                            (B == '.' && !DotSegment);
    if (Unreserved) {
      Path.push_back(C);
    } else {
      Path.push_back('%');
      Path.push_back(Hex[B >> 4]);
      Path.push_back(Hex[B & 15]);
    }
  }
  return Path;
}

PVRequest::Detail::TOperation<TPVNotificationResult> NotificationGet(const std::string& AToken) {
  // The call is built inside Describe's label, so a failure while building the path is also
  // reported as "NotificationGet Error: ".
  return PVRequest::Detail::Describe<TPVNotificationResult>("NotificationGet Error: ", [&] {
    return PVRequest::Detail::TCall{"NotificationGet", "GET", NotificationPath(AToken), {}};
  });
}

}  // namespace Detail

std::unique_ptr<TPVNotificationResult> PVNotificationGet(const std::string& AToken) {
  // An empty answer yields nullptr rather than an error; send and parse failures carry the
  // NotificationGet label.
  return PVRequest::Detail::Run(PVRequest::Detail::GlobalSender(), Detail::NotificationGet(AToken));
}

}  // namespace PVNotification

// ---------------------------------------------------------------------------
// The callback body

#include <algorithm>
#include <optional>

#include "PVJsonReader.h"
#include "PVText.h"

namespace PVNotification {

namespace {

// PVReadCallbackToken counts this in UTF-8 code points, not bytes.
constexpr size_t MaxTokenCharacters = 256;

[[noreturn]] void Fail(const std::string& AReason) {
  throw PVLib::EPVException("ReadCallbackToken Error: " + AReason);
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// One name or value of an application/x-www-form-urlencoded body.
std::string FormDecode(std::string_view AText) {
  std::string Out;
  Out.reserve(AText.size());
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '+') {
      Out.push_back(' ');
    } else if (C != '%') {
      Out.push_back(C);
    } else {
      // High is read only when two more bytes follow the '%', and Low only when High is valid, so
      // a trailing "%" or "%4" and any non-hex digit all fail; "%41" gives 'A', and the loop then
      // skips both digits.
      const int High = I + 2 < AText.size() ? HexDigit(AText[I + 1]) : -1;
      const int Low = High >= 0 ? HexDigit(AText[I + 2]) : -1;
      if (Low < 0) Fail("malformed percent-encoding in the body");
      Out.push_back(static_cast<char>(High * 16 + Low));
      I += 2;
    }
  }
  return Out;
}

std::optional<std::string> TokenOfForm(std::string_view ABody) {
  std::optional<std::string> Token;
  while (!ABody.empty()) {
    // Pairs split on '&'; an empty pair, as in the middle of "a=1&&b=2", is skipped. Every name
    // and value is decoded, so a malformed escape in any pair fails the whole body.
    const size_t End = ABody.find('&');
    const std::string_view Pair = ABody.substr(0, End);
    ABody = End == std::string_view::npos ? std::string_view() : ABody.substr(End + 1);
    if (Pair.empty()) continue;
    const size_t Eq = Pair.find('=');
    // The name is compared after decoding, so "notific%61tion" also matches. A pair with no '='
    // yields an empty value, which the caller then rejects as an empty token.
    const std::string Name = FormDecode(Pair.substr(0, Eq));
    std::string Value =
        Eq == std::string_view::npos ? std::string() : FormDecode(Pair.substr(Eq + 1));
    if (Name != "notification") continue;
    // Two tokens leave no way to tell which one the sender meant.
    if (Token) Fail("the body has more than one notification field");
    Token = std::move(Value);
  }
  return Token;
}

std::optional<std::string> TokenOfJson(std::string_view ABody) {
  rapidjson::Document Doc;
  // Encoding validation makes the parse fail on invalid UTF-8 inside JSON strings.
  const PVLib::Detail::TJsonParse Parsed =
      PVLib::Detail::ParseJsonDocument<rapidjson::kParseValidateEncodingFlag>(ABody, Doc);
  if (!Parsed) Fail("the JSON body is malformed: " + Parsed.Why());
  std::optional<std::string> Token;
  // Only top-level members are searched; the caller sends only bodies starting with '{' here, so a
  // successful parse gives an object.
  for (const auto& Member : Doc.GetObject()) {
    if (std::string_view(Member.name.GetString(), Member.name.GetStringLength()) != "notification")
      continue;
    if (Token) Fail("the body has more than one notification field");
    // A number, null or object under this name is rejected rather than converted.
    if (!Member.value.IsString()) Fail("the notification field is not a text");
    Token.emplace(Member.value.GetString(), Member.value.GetStringLength());
  }
  return Token;
}

}  // namespace

std::string PVReadCallbackToken(std::string_view ABody) {
  // Leading whitespace is skipped before the choice: " {...}" goes to JSON, and anything else, an
  // empty body included, goes to form decoding, which then finds no field.
  const size_t First = ABody.find_first_not_of(" \t\r\n");
  const bool Json = First != std::string_view::npos && ABody[First] == '{';
  std::optional<std::string> Token = Json ? TokenOfJson(ABody) : TokenOfForm(ABody);
  if (!Token) Fail("the body has no notification field");
  if (Token->empty()) Fail("the notification token is empty");
  // The token goes into a request path and, often, into the shop's logs: it has
  // to be plain text.
  const bool Control = std::any_of(Token->begin(), Token->end(), [](char C) {
    const auto B = static_cast<unsigned char>(C);
    return B < 0x20 || B == 0x7F;
  });
  // A token that SanitizeUtf8 would change is rejected rather than passed on in altered form.
  if (Control || PVLib::Detail::SanitizeUtf8(*Token) != *Token)
    Fail("the notification token has control characters or invalid UTF-8");
  // Code points are counted as the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is
  // two bytes but one character, so 256 accented letters still pass.
  const auto Characters = std::count_if(Token->begin(), Token->end(), [](char C) {
    return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
  });
  if (static_cast<size_t>(Characters) > MaxTokenCharacters)
    Fail("the notification token is longer than 256 characters");
  return std::move(*Token);
}

}  // namespace PVNotification

/*
 * Extracts the notification token from a callback body. The body is trimmed first. One that starts
 * with '{' is parsed as JSON by RapidJSON with UTF-8 validation, and any other is split into form
 * pairs on '&' and percent-decoded. The token is then checked for emptiness, for a length limit,
 * and for printable UTF-8. Every failure throws PVLib::EPVException through Fail with a fixed
 * reason, and no message echoes the body.
 */
#include "Callback.h"

#include <pagvela/PVLib.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <optional>

namespace PagvelaCli {

namespace {

constexpr size_t MaxTokenLength = 256;

[[noreturn]] void Fail(const std::string& AWhy) {
  throw PVLib::EPVException("ReadCallbackToken Error: " + AWhy);
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: '+' is a blank, %XX a byte.
std::string FormDecode(std::string_view AText) {
  std::string Out;
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '+') {
      Out += ' ';
    } else if (C == '%') {
      // A '%' needs two more characters that are both hex digits, so a trailing "%4" or a "%G1"
      // fails. "%41" gives 4·16 + 1 = 65, which is 'A'.
      const int High = I + 2 < AText.size() ? HexValue(AText[I + 1]) : -1;
      const int Low = High >= 0 ? HexValue(AText[I + 2]) : -1;
      if (Low < 0) Fail("malformed percent-encoding in the body");
      Out += static_cast<char>(High * 16 + Low);
      I += 2;
    } else {
      Out += C;
    }
  }
  return Out;
}

std::string FromForm(std::string_view ABody) {
  std::optional<std::string> Token;
  while (!ABody.empty()) {
    const size_t Amp = ABody.find('&');
    const std::string_view Pair = ABody.substr(0, Amp);
    ABody = Amp == std::string_view::npos ? std::string_view() : ABody.substr(Amp + 1);
    const size_t Equals = Pair.find('=');
    // Names are decoded before they are compared, so "notif%69cation" matches. A pair without '='
    // yields an empty token, which ReadCallbackToken later rejects.
    if (FormDecode(Pair.substr(0, Equals)) != "notification") continue;
    // A second notification field throws even when it repeats the same value.
    if (Token) Fail("the body has more than one notification field");
    Token = Equals == std::string_view::npos ? std::string() : FormDecode(Pair.substr(Equals + 1));
  }
  if (!Token) Fail("the body has no notification field");
  return *Token;
}

std::string FromJson(std::string_view ABody) {
  rapidjson::Document Doc;
  Doc.Parse<rapidjson::kParseValidateEncodingFlag>(ABody.data(), ABody.size());
  if (Doc.HasParseError())
    Fail(std::string("the JSON body is malformed: ") +
         rapidjson::GetParseError_En(Doc.GetParseError()));
  // A JSON array or scalar has no members, so it gets the same refusal as an object without the
  // field.
  if (!Doc.IsObject()) Fail("the body has no notification field");
  const auto It = Doc.FindMember("notification");
  if (It == Doc.MemberEnd()) Fail("the body has no notification field");
  if (!It->value.IsString()) Fail("the notification field is not a text");
  return std::string(It->value.GetString(), It->value.GetStringLength());
}

// Well-formed UTF-8 without control characters: the token goes into a path
// and onto the terminal.
bool Printable(std::string_view AText) {
  for (size_t I = 0; I < AText.size();) {
    const auto C = static_cast<unsigned char>(AText[I]);
    if (C < 0x20 || C == 0x7f) return false;
    // The lead byte sets the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4. Each following byte must be 10xxxxxx. For "é" (0xC3 0xA9), 0xC3 >> 5
    // is 6, so the length is 2, and 0xA9 & 0xC0 is 0x80.
    size_t Length = C < 0x80           ? 1
                    : (C >> 5) == 0x6  ? 2
                    : (C >> 4) == 0xe  ? 3
                    : (C >> 3) == 0x1e ? 4
                                       : 0;
    if (Length == 0 || I + Length > AText.size()) return false;
    for (size_t K = 1; K < Length; ++K)
      if ((static_cast<unsigned char>(AText[I + K]) & 0xc0) != 0x80) return false;
    I += Length;
  }
  return true;
}

}  // namespace

std::string ReadCallbackToken(std::string_view ABody) {
  const std::string_view Body = PVLib::PVTrim(ABody);
  // An empty body goes to FromForm, which fails with "no notification field".
  std::string Token = !Body.empty() && Body.front() == '{' ? FromJson(Body) : FromForm(Body);
  if (Token.empty()) Fail("the notification token is empty");
  // The limit is on bytes of the string: 200 two-byte characters are 400 bytes and fail.
  if (Token.size() > MaxTokenLength) Fail("the notification token is longer than 256 characters");
  if (!Printable(Token)) Fail("the notification token has control characters or invalid UTF-8");
  return Token;
}

}  // namespace PagvelaCli

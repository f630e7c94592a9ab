#include "TerminalText.h"

#include <pagvela/PVLib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace PagvelaCli {

namespace {

// One character of a UTF-8 text; Length 0 when the bytes at that place are no
// UTF-8 (a stray or missing continuation, an overlong form, a surrogate, past
// U+10FFFF).
struct TChar {
  char32_t Code = 0;
  size_t Length = 0;
};

// Reads the lead byte to get the length and the payload bits, then folds in six bits from each
// continuation byte: E2 80 A8 gives 0x2, then 0x80, then 0x2028 with Length 3. Least is the
// smallest code that length may carry, so C0 80, an overlong NUL, decodes to 0, which is below
// 0x80, and is refused.
TChar Decode(std::string_view AText, size_t AAt) {
  const auto Lead = static_cast<unsigned char>(AText[AAt]);
  if (Lead < 0x80) return {Lead, 1};
  size_t Length = 0;
  char32_t Code = 0, Least = 0;
  if ((Lead & 0xe0) == 0xc0) {
    Length = 2, Code = Lead & 0x1f, Least = 0x80;
  } else if ((Lead & 0xf0) == 0xe0) {
    Length = 3, Code = Lead & 0x0f, Least = 0x800;
  } else if ((Lead & 0xf8) == 0xf0) {
    Length = 4, Code = Lead & 0x07, Least = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is refused, so the loop below never reads past
  // AText.
  if (AAt + Length > AText.size()) return {};
  for (size_t I = 1; I < Length; ++I) {
    const auto Next = static_cast<unsigned char>(AText[AAt + I]);
    if ((Next & 0xc0) != 0x80) return {};
    Code = (Code << 6) | (Next & 0x3f);
  }
  if (Code < Least || Code > 0x10ffff || (Code >= 0xd800 && Code <= 0xdfff)) return {};
  return {Code, Length};
}

// What a terminal executes or uses to reorder or break what it shows.
bool ActsOnTerminal(char32_t ACode) {
  // C0 controls, DEL and the C1 block; then the line and paragraph separators, the bidirectional
  // embeddings and overrides (U+202A to U+202E) and the isolates (U+2066 to U+2069).
  return ACode < 0x20 || (ACode >= 0x7f && ACode <= 0x9f) || ACode == 0x2028 || ACode == 0x2029 ||
         (ACode >= 0x202a && ACode <= 0x202e) || (ACode >= 0x2066 && ACode <= 0x2069);
}

void AppendByteEscape(std::string& AOut, unsigned char AByte) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "\\x%02x", AByte);
  AOut += Text;
}

void AppendCharEscape(std::string& AOut, char32_t ACode) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "\\u%04x", static_cast<unsigned>(ACode));
  AOut += Text;
}

// The escape Printable writes for the character at AAt; returns its length.
size_t AppendPrintable(std::string& AOut, std::string_view AText, size_t AAt) {
  const TChar C = Decode(AText, AAt);
  // A byte that starts no valid character is escaped alone and the walk moves on by one byte, so
  // the byte after it gets its own chance to start a character.
  if (C.Length == 0) {
    AppendByteEscape(AOut, static_cast<unsigned char>(AText[AAt]));
    return 1;
  }
  if (!ActsOnTerminal(C.Code))
    AOut.append(AText.substr(AAt, C.Length));
  else if (C.Code < 0x80)
    AppendByteEscape(AOut, static_cast<unsigned char>(C.Code));
  else
    AppendCharEscape(AOut, C.Code);
  return C.Length;
}

std::string Reais(double ACents, bool AGrouped) {
  // The amount is first rounded to whole cents; the magnitude is negated in unsigned arithmetic so
  // that even the most negative long long has a positive counterpart.
  const long long Cents = std::llround(ACents);
  const unsigned long long Magnitude = Cents < 0 ? 0ULL - static_cast<unsigned long long>(Cents)
                                                 : static_cast<unsigned long long>(Cents);
  const std::string Digits = std::to_string(Magnitude / 100);
  std::string Whole;
  for (size_t I = 0; I < Digits.size(); ++I) {
    // A comma goes before each digit that has a multiple of three digits after it, so Digits
    // "7200" gets one before index 1 and becomes "7,200". Thus 720000 cents reads "R$ 7,200.00"
    // and -150 cents reads "R$ -1.50".
    if (AGrouped && I > 0 && (Digits.size() - I) % 3 == 0) Whole += ',';
    Whole += Digits[I];
  }
  char Fraction[4];
  std::snprintf(Fraction, sizeof Fraction, "%02llu", Magnitude % 100);
  return std::string("R$ ") + (Cents < 0 ? "-" : "") + Whole + "." + Fraction;
}

}  // namespace

std::string FormatReais(double ACents) {
  return Reais(ACents, false);
}

std::string FormatReaisGrouped(double ACents) {
  return Reais(ACents, true);
}

std::string FormatWhen(std::string_view AText) {
  // The first ten characters are the date, and a zone is looked for only after them, because the
  // date's own hyphens would otherwise read as an offset.
  const std::string_view Time = AText.size() > 10 ? AText.substr(10) : std::string_view();
  if (Time.find_first_of("Zz+-") == std::string_view::npos) {
    std::string Shown(AText);
    // "2027-01-31T10:00:00" has no zone, so it becomes "2027-01-31 10:00:00" without any
    // conversion.
    if (Shown.size() > 10 && Shown[10] == 'T') Shown[10] = ' ';
    return Shown;
  }
  // A text that PVLib cannot read falls back to the text as given, so printing never fails on a
  // date.
  try {
    const std::time_t Instant = std::chrono::system_clock::to_time_t(
        PVLib::DateTimeToTimePoint(PVLib::ISO8601ToDateTime(AText)));
    std::tm Local{};
    // localtime_r fills Local with the process's local time and writes into this caller-owned
    // struct rather than a shared one.
    localtime_r(&Instant, &Local);
    char Text[32];
    std::strftime(Text, sizeof Text, "%Y-%m-%d %H:%M:%S", &Local);
    return Text;
  } catch (const PVLib::EPVException&) {
    return std::string(AText);
  }
}

std::string FormatId(double AValue) {
  return PVLib::FloatToStr(AValue, '.');
}

std::string Printable(std::string_view AText) {
  std::string Out;
  Out.reserve(AText.size());
  for (size_t At = 0; At < AText.size();) At += AppendPrintable(Out, AText, At);
  return Out;
}

std::string PrintableJson(std::string_view AText) {
  std::string Out;
  Out.reserve(AText.size());
  bool InString = false;
  for (size_t At = 0; At < AText.size();) {
    const char Byte = AText[At];
    // Inside a string, a backslash followed by printable ASCII is copied as a pair, so an escaped
    // quote \" never toggles InString and an escaped backslash never escapes the character after
    // it.
    if (InString && Byte == '\\' && At + 1 < AText.size() && AText[At + 1] >= 0x20 &&
        AText[At + 1] < 0x7f) {
      Out.append(AText.substr(At, 2));  // an escape, kept whole
      At += 2;
      continue;
    }
    // The quote toggles the flag and is then copied by the general branch below, since a quote
    // does not act on a terminal.
    if (Byte == '"') InString = !InString;
    const TChar C = Decode(AText, At);
    if (InString && C.Length != 0 && ActsOnTerminal(C.Code)) {
      AppendCharEscape(Out, C.Code);
      At += C.Length;
    } else if (!InString && (Byte == '\n' || Byte == '\t')) {
      // Outside strings, newlines and tabs are JSON whitespace from a pretty-printed answer and
      // are kept.
      Out += Byte;
      ++At;
    } else if (!InString && Byte == '\r') {
      // A carriage return between values could move the cursor back over a line, so it becomes a
      // blank.
      Out += ' ';
      ++At;
    } else {
      At += AppendPrintable(Out, AText, At);
    }
  }
  return Out;
}

}  // namespace PagvelaCli

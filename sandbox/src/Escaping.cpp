/*
 * Turns outside bytes into text for one use each. Percent-decoding refuses any '%' not followed by
 * two hex digits. HTML escaping replaces the five markup characters. Log escaping walks the input
 * one byte or one UTF-8 sequence at a time: it passes printable ASCII and whole well-formed
 * sequences, and writes everything else as \xHH. The three functions share no state.
 */
#include "Escaping.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace PagvelaSandbox::Detail {
namespace {

bool IsHexDigit(char AChar) {
  return std::isxdigit(static_cast<unsigned char>(AChar)) != 0;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view AText) {
  std::string Out;
  // '+' is kept as it is; only %HH is decoded, and the decoded byte may be anything, "%00"
  // included.
  for (size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] != '%') {
      Out += AText[I];
      continue;
    }
    // Both hex digits must lie inside AText: "%4" at the end fails, while "%41" gives 'A'.
    if (I + 2 >= AText.size() || !IsHexDigit(AText[I + 1]) || !IsHexDigit(AText[I + 2]))
      return std::nullopt;
    Out += static_cast<char>(std::stoi(std::string(AText.substr(I + 1, 2)), nullptr, 16));
    I += 2;
  }
  return Out;
}

std::string HtmlEscape(std::string_view AText) {
  std::string Out;
  for (char C : AText) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      case '\'':
        Out += "&#39;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

std::string EscapeForLog(std::string_view AText) {
  std::string Out;
  Out.reserve(AText.size());
  auto Escape = [&](unsigned char AByte) {
    // Holds the four characters of \xHH plus the terminating null.
    char Buf[5];
    std::snprintf(Buf, sizeof Buf, "\\x%02x", AByte);
    Out += Buf;
  };
  for (size_t I = 0; I < AText.size();) {
    const auto C = static_cast<unsigned char>(AText[I]);
    if (C == '\\') {
      Out += "\\\\";
      ++I;
      continue;
    }
    if (C < 0x80) {
      if (C < 0x20 || C == 0x7f) {
        Escape(C);
      } else {
        Out += static_cast<char>(C);
      }
      ++I;
      continue;
    }
    // A whole UTF-8 sequence passes unless it is malformed or a C1 control.
    const size_t Length = C >= 0xC2 && C <= 0xDF   ? 2
                          : C >= 0xE0 && C <= 0xEF ? 3
                          : C >= 0xF0 && C <= 0xF4 ? 4
                                                   : 0;
    uint32_t Code = Length == 2 ? C & 0x1Fu : Length == 3 ? C & 0x0Fu : C & 0x07u;
    // A sequence cut off by the end of AText is invalid. Only its lead byte is escaped; the bytes
    // after it are judged on their own passes.
    bool Valid = Length != 0 && I + Length <= AText.size();
    for (size_t K = 1; Valid && K < Length; ++K) {
      const auto Next = static_cast<unsigned char>(AText[I + K]);
      Valid = (Next & 0xC0) == 0x80;
      Code = (Code << 6) | (Next & 0x3Fu);
    }
    // A code below 0xA0 is a C1 control, the 3- and 4-byte floors refuse overlong forms, and
    // surrogates are refused. For example, C2 85 decodes to 0x85, so it is written as \xc2 and
    // then, on its own pass, \x85.
    Valid = Valid && Code >= 0xA0 && !(Length == 3 && Code < 0x800) &&
            !(Length == 4 && Code < 0x10000) && Code <= 0x10FFFF &&
            !(Code >= 0xD800 && Code <= 0xDFFF);
    if (!Valid) {
      Escape(C);
      ++I;
      continue;
    }
    Out.append(AText.substr(I, Length));
    I += Length;
  }
  return Out;
}

}  // namespace PagvelaSandbox::Detail

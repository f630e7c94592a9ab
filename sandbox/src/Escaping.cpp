#include "Escaping.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace PagvelaSandbox::Detail {
namespace {

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      out += AText[i];
      continue;
    }
    if (i + 2 >= AText.size() || !IsHexDigit(AText[i + 1]) || !IsHexDigit(AText[i + 2]))
      return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(AText.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string HtmlEscape(std::string_view AText) {
  std::string out;
  for (char c : AText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EscapeForLog(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  auto escape = [&](unsigned char AByte) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", AByte);
    out += buf;
  };
  for (size_t i = 0; i < AText.size();) {
    const auto c = static_cast<unsigned char>(AText[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) {
        escape(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A whole UTF-8 sequence passes unless it is malformed or a C1 control.
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    uint32_t code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    bool valid = length != 0 && i + length <= AText.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(AText[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    valid = valid && code >= 0xA0 && !(length == 3 && code < 0x800) &&
            !(length == 4 && code < 0x10000) && code <= 0x10FFFF &&
            !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      escape(c);
      ++i;
      continue;
    }
    out.append(AText.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace PagvelaSandbox::Detail

#include "Documents.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace PagvelaSandbox::Detail {
namespace {

std::string DigitsOnly(std::string_view AText, std::string_view AAllowedPunctuation) {
  std::string digits;
  for (char c : AText) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (AAllowedPunctuation.find(c) == std::string_view::npos) {
      return {};
    }
  }
  return digits;
}

bool AllSame(const std::string& ADigits) {
  return std::all_of(ADigits.begin(), ADigits.end(), [&](char c) { return c == ADigits[0]; });
}

int DocumentCheckDigit(std::string_view ADigits, const std::vector<int>& AWeights) {
  int sum = 0;
  for (size_t i = 0; i < ADigits.size(); ++i) sum += (ADigits[i] - '0') * AWeights[i];
  const int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

}  // namespace

std::optional<std::string> NormalizeCpf(std::string_view AText) {
  std::string digits = DigitsOnly(AText, ".-");
  if (digits.size() != 11 || AllSame(digits)) return std::nullopt;
  const int d1 =
      DocumentCheckDigit(std::string_view(digits).substr(0, 9), {10, 9, 8, 7, 6, 5, 4, 3, 2});
  const int d2 =
      DocumentCheckDigit(std::string_view(digits).substr(0, 10), {11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
  if (digits[9] - '0' != d1 || digits[10] - '0' != d2) return std::nullopt;
  return digits;
}

std::optional<std::string> NormalizeCnpj(std::string_view AText) {
  std::string digits = DigitsOnly(AText, ".-/");
  if (digits.size() != 14 || AllSame(digits)) return std::nullopt;
  const int d1 = DocumentCheckDigit(std::string_view(digits).substr(0, 12),
                                    {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  const int d2 = DocumentCheckDigit(std::string_view(digits).substr(0, 13),
                                    {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  if (digits[12] - '0' != d1 || digits[13] - '0' != d2) return std::nullopt;
  return digits;
}

bool IsValidEmail(std::string_view AText) {
  const size_t at = AText.find('@');
  if (at == std::string_view::npos || at == 0 || at > 64 || AText.size() > 254) return false;
  if (AText.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = AText.substr(0, at);
  const std::string_view domain = AText.substr(at + 1);
  for (char c : local) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::string_view("()<>[]:;,\\\"").find(c) != std::string_view::npos)
      return false;
  }
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return false;
  // Labels of letters, digits and inner hyphens; at least two, the last alphabetic.
  size_t labels = 0;
  size_t start = 0;
  std::string_view last;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    ++labels;
    last = label;
    start = dot + 1;
  }
  if (labels < 2 || last.size() < 2) return false;
  return std::all_of(last.begin(), last.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace PagvelaSandbox::Detail

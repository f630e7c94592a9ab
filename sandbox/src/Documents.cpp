/*
 * Checks the identifiers a payer can give. A CPF or CNPJ is stripped to its digits, allowing only
 * its own punctuation. It is then refused when its length is wrong, when all its digits are equal,
 * or when either of its two trailing check digits differs from the mod-11 sum of the digits before
 * it. What is returned is the digits alone. An e-mail address is judged by shape only: one '@', a
 * local part of printable ASCII without certain specials or stray dots, and a domain of dotted
 * labels.
 */
#include "Documents.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace PagvelaSandbox::Detail {
namespace {

// Any character that is neither a digit nor in AAllowedPunctuation makes the result empty, and
// every caller then refuses it through its length check. Punctuation is dropped wherever it
// stands, so "123.456" and "1.23456" give the same digits.
std::string DigitsOnly(std::string_view AText, std::string_view AAllowedPunctuation) {
  std::string Digits;
  for (char C : AText) {
    if (C >= '0' && C <= '9') {
      Digits += C;
    } else if (AAllowedPunctuation.find(C) == std::string_view::npos) {
      return {};
    }
  }
  return Digits;
}

// An empty string passes too, since nothing differs from the first character; callers check the
// length first.
bool AllSame(const std::string& ADigits) {
  return std::all_of(ADigits.begin(), ADigits.end(), [&](char C) { return C == ADigits[0]; });
}

// Takes the weighted sum, then 11 minus its remainder by 11, with remainders 0 and 1 both giving
// 0. A sum of 295 leaves 9 and gives 2; a sum of 297 leaves 0 and gives 0. AWeights must be at
// least as long as ADigits.
int DocumentCheckDigit(std::string_view ADigits, const std::vector<int>& AWeights) {
  int Sum = 0;
  for (size_t I = 0; I < ADigits.size(); ++I) Sum += (ADigits[I] - '0') * AWeights[I];
  const int R = Sum % 11;
  return R < 2 ? 0 : 11 - R;
}

}  // namespace

std::optional<std::string> NormalizeCpf(std::string_view AText) {
  std::string Digits = DigitsOnly(AText, ".-");
  // Every CPF of eleven equal digits satisfies both check digits, so that case is refused here.
  if (Digits.size() != 11 || AllSame(Digits)) return std::nullopt;
  const int D1 =
      DocumentCheckDigit(std::string_view(Digits).substr(0, 9), {10, 9, 8, 7, 6, 5, 4, 3, 2});
  // The second sum also covers the first check digit, hence ten digits and one more weight.
  const int D2 =
      DocumentCheckDigit(std::string_view(Digits).substr(0, 10), {11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
  if (Digits[9] - '0' != D1 || Digits[10] - '0' != D2) return std::nullopt;
  return Digits;
}

std::optional<std::string> NormalizeCnpj(std::string_view AText) {
  std::string Digits = DigitsOnly(AText, ".-/");
  if (Digits.size() != 14 || AllSame(Digits)) return std::nullopt;
  const int D1 = DocumentCheckDigit(std::string_view(Digits).substr(0, 12),
                                    {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  const int D2 = DocumentCheckDigit(std::string_view(Digits).substr(0, 13),
                                    {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  if (Digits[12] - '0' != D1 || Digits[13] - '0' != D2) return std::nullopt;
  return Digits;
}

bool IsValidEmail(std::string_view AText) {
  const size_t At = AText.find('@');
  // At is the local part's length, so this caps it at 64 bytes (and refuses it when empty) and
  // caps the whole address at 254.
  if (At == std::string_view::npos || At == 0 || At > 64 || AText.size() > 254) return false;
  if (AText.find('@', At + 1) != std::string_view::npos) return false;
  const std::string_view Local = AText.substr(0, At);
  const std::string_view Domain = AText.substr(At + 1);
  for (char C : Local) {
    const unsigned char U = static_cast<unsigned char>(C);
    // Spaces, control bytes and non-ASCII bytes are refused along with the listed specials, so a
    // quoted local part never passes.
    if (U <= 32 || U >= 127 || std::string_view("()<>[]:;,\\\"").find(C) != std::string_view::npos)
      return false;
  }
  if (Local.front() == '.' || Local.back() == '.' || Local.find("..") != std::string_view::npos)
    return false;
  // Labels of letters, digits and inner hyphens; at least two, the last alphabetic.
  size_t Labels = 0;
  size_t Start = 0;
  std::string_view Last;
  // Start passes Domain.size() only after the last label. A domain that is empty or ends in a dot
  // yields an empty label and is refused. For example, "mail.example.com" gives mail, example and
  // com, then stops.
  while (Start <= Domain.size()) {
    size_t Dot = Domain.find('.', Start);
    if (Dot == std::string_view::npos) Dot = Domain.size();
    const std::string_view Label = Domain.substr(Start, Dot - Start);
    if (Label.empty() || Label.size() > 63 || Label.front() == '-' || Label.back() == '-')
      return false;
    for (char C : Label) {
      if (!std::isalnum(static_cast<unsigned char>(C)) && C != '-') return false;
    }
    ++Labels;
    Last = Label;
    Start = Dot + 1;
  }
  if (Labels < 2 || Last.size() < 2) return false;
  return std::all_of(Last.begin(), Last.end(),
                     [](char C) { return std::isalpha(static_cast<unsigned char>(C)) != 0; });
}

}  // namespace PagvelaSandbox::Detail

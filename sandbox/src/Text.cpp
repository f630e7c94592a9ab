/*
 * Two byte-wise string helpers. EqualsNoCase matches lengths first, then folds each byte through
 * std::tolower after an unsigned cast. Trim strips every byte up to 32 (space and the C0 controls)
 * from both ends, leaving DEL and non-ASCII bytes in place.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>

namespace PagvelaSandbox::Detail {

bool EqualsNoCase(std::string_view ALeft, std::string_view ARight) {
  return ALeft.size() == ARight.size() &&
         std::equal(ALeft.begin(), ALeft.end(), ARight.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string Trim(std::string_view AText) {
  size_t B = 0, E = AText.size();
  while (B < E && static_cast<unsigned char>(AText[B]) <= 32) ++B;
  while (E > B && static_cast<unsigned char>(AText[E - 1]) <= 32) --E;
  return std::string(AText.substr(B, E - B));
}

}  // namespace PagvelaSandbox::Detail

/*
 * Percent-encodes a path segment byte by byte. Only letters, digits, '-', '_' and '~' are kept, so
 * '.' becomes %2E and "a/b" becomes a%2Fb.
 */
#include "UrlEncoding.h"

namespace PagvelaCli {

std::string EncodeSegment(std::string_view AText) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (const char C : AText) {
    const auto U = static_cast<unsigned char>(C);
    const bool Unreserved = (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') ||
                            (U >= '0' && U <= '9') || U == '-' || U == '_' || U == '~';
    if (Unreserved) {
      Out += C;
    } else {
      Out += '%';
      Out += Hex[U >> 4];
      Out += Hex[U & 15];
    }
  }
  return Out;
}

}  // namespace PagvelaCli

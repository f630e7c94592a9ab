/*
 * Shared helpers for date arithmetic, document and bar-code check digits, input checks, gzip,
 * decoding, escaping and randomness. Dates travel as int64_t day numbers counted from 1970-01-01:
 * ParseDate and TodayLocal make them, AddMonthsClamped and DueFactor work on them, and FormatDate
 * turns them back into text. NormalizeCpf and NormalizeCnpj strip separators and check the two
 * trailing digits through DocumentCheckDigit. BilletBarcode builds a 44-digit code with Mod11, and
 * TypedLine derives the printed line from it with Mod10. Deflate backs both gzip helpers, and
 * TRandom draws from one engine seeded once.
 */
#include "Util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <zlib.h>
#include <csignal>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace PagvelaSandbox::Detail {
namespace {

// Day number of a proleptic Gregorian date, with day 0 at 1970-01-01. Years are shifted to start
// in March so the leap day ends each year, and era counts 400-year cycles of 146097 days. Example:
// 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 - 719468
// = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year. January and February belong to the
// following calendar year, hence the final increment; z = 0 gives 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year, 1900 is not. m must be 1 to 12.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : Days[m - 1];
}

// Returns the digits of AText, or an empty string as soon as any character is neither a digit nor
// in AAllowedPunctuation. Separators may appear anywhere and in any number. Example: "12.3-4" with
// ".-" gives "1234".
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

// ADigits must be non-empty; callers check the length first.
bool AllSame(const std::string& ADigits) {
  return std::all_of(ADigits.begin(), ADigits.end(), [&](char c) { return c == ADigits[0]; });
}

// Weighted sum modulo 11, with remainders 0 and 1 mapped to 0. Example: sum 23 gives r 1 and digit
// 0, while sum 24 gives r 2 and digit 9. AWeights must be at least as long as ADigits.
int DocumentCheckDigit(std::string_view ADigits, const std::vector<int>& AWeights) {
  int sum = 0;
  for (size_t i = 0; i < ADigits.size(); ++i) sum += (ADigits[i] - '0') * AWeights[i];
  const int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

// Billet due-date factor: days since 1997-10-07; it wrapped to 1000 on 2025-02-22.
int64_t DueFactor(int64_t ADueDays) {
  const int64_t days = ADueDays - DaysFromCivil(1997, 10, 7);
  // Dates before the factor reaches 1000 all share the lowest factor. From day 10000 on the factor
  // cycles through 1000..9999: 10000 gives 1000, 10001 gives 1001, and 19000 gives 1000 again.
  if (days < 1000) return 1000;
  if (days <= 9999) return days;
  return (days - 10000) % 9000 + 1000;
}

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::optional<int64_t> ParseDate(std::string_view AText) {
  // Only the strict YYYY-MM-DD form with ASCII digits is accepted.
  if (AText.size() != 10 || AText[4] != '-' || AText[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (AText[i] < '0' || AText[i] > '9') return std::nullopt;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (AText[i] - '0');
    return v;
  };
  const int y = num(0, 4);
  const unsigned m = static_cast<unsigned>(num(5, 2));
  const unsigned d = static_cast<unsigned>(num(8, 2));
  // Years before 1900 and impossible days are refused. Example: "2023-02-29" fails because
  // DaysInMonth gives 28.
  if (y < 1900 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  return DaysFromCivil(y, m, d);
}

std::string FormatDate(int64_t ADays) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(ADays, y, m, d);
  char buf[32];
  // Years below 1000 are zero-padded to four digits.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Today's date in the process's local time zone, as a day number. localtime_r is the reentrant
// form, so concurrent callers do not share a buffer.
int64_t TodayLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday));
}

// Local wall-clock time as "YYYY-MM-DD HH:MM:SS".
std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

int64_t AddMonthsClamped(int64_t ADays, int AMonths) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(ADays, y, m, d);
  // Months are counted from year 0, so the year carry falls out of the division. The day is
  // clamped to the target month's length: 2024-01-31 plus 1 month is 2024-02-29, and 2023-01-31
  // plus 1 is 2023-02-28.
  int64_t months = y * 12 + (m - 1) + AMonths;
  const int64_t ny = months / 12;
  const unsigned nm = static_cast<unsigned>(months % 12) + 1;
  return DaysFromCivil(ny, nm, std::min(d, DaysInMonth(ny, nm)));
}

std::optional<std::string> NormalizeCpf(std::string_view AText) {
  // Dots and hyphens are allowed, and only the digits are returned. Eleven repeated digits can
  // pass the check-digit test, so AllSame refuses them.
  std::string digits = DigitsOnly(AText, ".-");
  if (digits.size() != 11 || AllSame(digits)) return std::nullopt;
  // The first check digit covers digits 1 to 9. The second covers digits 1 to 10, so it includes
  // the first check digit.
  const int d1 =
      DocumentCheckDigit(std::string_view(digits).substr(0, 9), {10, 9, 8, 7, 6, 5, 4, 3, 2});
  const int d2 =
      DocumentCheckDigit(std::string_view(digits).substr(0, 10), {11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
  if (digits[9] - '0' != d1 || digits[10] - '0' != d2) return std::nullopt;
  return digits;
}

std::optional<std::string> NormalizeCnpj(std::string_view AText) {
  // A slash is also allowed here. The two check digits cover the first 12 and 13 digits, with
  // weights that restart at 9 after reaching 2.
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
  // at > 64 caps the local part at 64 bytes, and the whole address is capped at 254. There must be
  // exactly one '@', with a non-empty local part.
  if (at == std::string_view::npos || at == 0 || at > 64 || AText.size() > 254) return false;
  if (AText.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = AText.substr(0, at);
  const std::string_view domain = AText.substr(at + 1);
  for (char c : local) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Blanks, controls, non-ASCII bytes and the listed specials are refused in the local part, so
    // quoted local parts never pass.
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

// Digits from the right are weighted 2,1,2,1... and products above 9 lose 9, which equals the sum
// of their digits. Example: "19" gives 9*2=18, reduced to 9, plus 1*1, so the sum is 10 and the
// digit is 0.
int Mod10(std::string_view ADigits) {
  int sum = 0;
  int weight = 2;
  for (auto it = ADigits.rbegin(); it != ADigits.rend(); ++it) {
    int p = (*it - '0') * weight;
    sum += p > 9 ? p - 9 : p;
    weight = weight == 2 ? 1 : 2;
  }
  return (10 - sum % 10) % 10;
}

// Weights 2 to 9 cycle from the right, and results 0, 10 and 11 become 1. Example: "1" gives sum 2
// and digit 9.
int Mod11(std::string_view ADigits) {
  int sum = 0;
  int weight = 2;
  for (auto it = ADigits.rbegin(); it != ADigits.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int dv = 11 - sum % 11;
  return dv == 0 || dv == 10 || dv == 11 ? 1 : dv;
}

std::string BilletBarcode(int64_t AChargeID, int64_t AValueCents, int64_t ADueDays) {
  // Bank 999 (not a real bank), currency 9; the free field carries the charge id.
  char buf[64];
  // The value is clamped to ten digits and the id cut to its last 14, so each field keeps its
  // width. The factor is always 1000..9999, so the total is 4 + 4 + 10 + 11 + 14 = 43 digits.
  const long long value = std::clamp<int64_t>(AValueCents, 0, 9999999999LL);
  const long long id = static_cast<long long>(AChargeID % 100000000000000LL);
  std::snprintf(buf, sizeof buf, "9999%04lld%010lld%011lld%014lld",
                static_cast<long long>(DueFactor(ADueDays)), value, 0LL, id);
  std::string without(buf);  // 43 digits: everything but the general check digit
  without = without.substr(0, 43);
  const int dv = Mod11(without);
  // The general check digit is inserted as the fifth digit, giving 44.
  return without.substr(0, 4) + static_cast<char>('0' + dv) + without.substr(4);
}

std::string TypedLine(const std::string& ABarcode) {
  // ABarcode must be exactly 44 characters, all of them taken to be digits.
  if (ABarcode.size() != 44) throw std::invalid_argument("bar code must have 44 digits");
  // The free field is the last 25 digits, from offset 19.
  const std::string free = ABarcode.substr(19, 25);
  const std::string f1 = ABarcode.substr(0, 4) + free.substr(0, 5);
  const std::string f2 = free.substr(5, 10);
  const std::string f3 = free.substr(15, 10);
  const std::string d1 = f1 + static_cast<char>('0' + Mod10(f1));
  const std::string d2 = f2 + static_cast<char>('0' + Mod10(f2));
  const std::string d3 = f3 + static_cast<char>('0' + Mod10(f3));
  // Three groups of the form XXXXX.XXXXX, each ending in its own Mod10 digit. The first group
  // holds the first four bar-code digits plus 5 free digits, and the next two hold 10 free digits
  // each. They are followed by the general check digit, then the factor and value as 14 digits.
  return d1.substr(0, 5) + "." + d1.substr(5) + " " + d2.substr(0, 5) + "." + d2.substr(5) + " " +
         d3.substr(0, 5) + "." + d3.substr(5) + " " + ABarcode.substr(4, 1) + " " +
         ABarcode.substr(5, 14);
}

std::optional<TLoopbackUrl> ParseLoopbackUrl(std::string_view AUrl, std::string* AWhy) {
  auto fail = [&](const char* AReason) -> std::optional<TLoopbackUrl> {
    if (AWhy) *AWhy = AReason;
    return std::nullopt;
  };
  for (char c : AUrl) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Any blank, control or non-ASCII byte refuses the URL outright, so no later step has to deal
    // with them.
    if (u <= 32 || u >= 127) return fail("control, blank or non-ASCII character");
  }
  TLoopbackUrl url;
  std::string_view rest;
  // The scheme match is case-sensitive.
  if (AUrl.substr(0, 7) == "http://") {
    rest = AUrl.substr(7);
  } else if (AUrl.substr(0, 8) == "https://") {
    url.Https = true;
    rest = AUrl.substr(8);
  } else {
    return fail("scheme is not http or https");
  }
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  // An authority with no path leaves tail empty. The fragment is dropped next, but the query
  // stays.
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("user info is not allowed");
  if (tail.find('#') != std::string_view::npos) tail = tail.substr(0, tail.find('#'));
  if (tail.find('\\') != std::string_view::npos) return fail("backslash in path");

  std::string_view host;
  std::string_view port;
  // Bracketed hosts keep their brackets, and any port must follow ']' directly after a colon.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unterminated IPv6 literal");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("garbage after IPv6 literal");
      port = after.substr(1);
      if (port.empty()) return fail("empty port");
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return fail("empty port");
    }
  }
  if (host == "127.0.0.1" || EqualsNoCase(host, "localhost")) {
    url.ConnectHost = "127.0.0.1";
  } else if (host == "[::1]") {
    url.ConnectHost = "::1";
  } else {
    return fail("host is not a loopback address");
  }
  url.Port = url.Https ? 443 : 80;
  if (!port.empty()) {
    // Ports longer than five characters are refused before the digit loop, so p cannot overflow.
    if (port.size() > 5) return fail("bad port");
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return fail("bad port");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return fail("bad port");
    url.Port = p;
  }
  url.HostHeader = std::string(authority);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "/" + string.
  if (tail.empty() || tail.front() != '/') url.PathAndQuery.push_back('/');
  url.PathAndQuery.append(tail);
  return url;
}

bool AcceptsGzip(std::string_view AAcceptEncoding) {
  size_t start = 0;
  // The <= bound also visits the empty item after a trailing comma, which matches nothing.
  while (start <= AAcceptEncoding.size()) {
    size_t comma = AAcceptEncoding.find(',', start);
    if (comma == std::string_view::npos) comma = AAcceptEncoding.size();
    std::string_view item = AAcceptEncoding.substr(start, comma - start);
    start = comma + 1;
    const size_t semi = item.find(';');
    const std::string name = Trim(item.substr(0, semi));
    bool zeroQ = false;
    if (semi != std::string_view::npos) {
      const std::string param = Trim(item.substr(semi + 1));
      // Only the parameter right after the first ';' is read as q, and a q made only of zeros and
      // dots means refused. Example: "gzip;q=0.000" is refused, while "gzip;q=0.001" and "x-gzip"
      // are accepted.
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string q = Trim(std::string_view(param).substr(2));
        zeroQ = !q.empty() &&
                std::all_of(q.begin(), q.end(), [](char c) { return c == '0' || c == '.'; });
      }
    }
    // Only the names gzip and x-gzip count; a wildcard does not.
    if ((EqualsNoCase(name, "gzip") || EqualsNoCase(name, "x-gzip")) && !zeroQ) return true;
  }
  return false;
}

namespace {
std::string Deflate(const char* AData, size_t ASize, size_t ARepeatZeros) {
  z_stream zs{};
  // windowBits 15+16 asks zlib for a gzip wrapper rather than a raw or zlib stream. Zero runs use
  // level 9 and other data level 6.
  if (deflateInit2(&zs, ARepeatZeros ? 9 : 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  char buf[16384];
  auto pump = [&](const char* in, size_t n, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      // The output buffer is drained until deflate leaves room in it, which means it has nothing
      // more to emit for this input.
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  if (ARepeatZeros) {
    // Zero runs are fed in 64 KiB chunks from one shared buffer, so a large ACount never needs a
    // buffer of its size. Only the last chunk finishes the stream.
    static const std::string zeros(1 << 16, '\0');
    size_t left = ARepeatZeros;
    while (left > 0) {
      const size_t n = std::min(left, zeros.size());
      left -= n;
      pump(zeros.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
  } else {
    pump(AData, ASize, Z_FINISH);
  }
  deflateEnd(&zs);
  return out;
}
}  // namespace

std::string GzipCompress(std::string_view AData) {
  return Deflate(AData.data(), AData.size(), 0);
}

std::string GzipOfZeros(size_t ACount) {
  // ACount 0 still yields a complete, empty gzip stream through the data path.
  if (ACount == 0) return Deflate("", 0, 0);
  return Deflate(nullptr, 0, ACount);
}

std::optional<std::string> DecodeBase64(std::string_view AText) {
  std::string text(Trim(AText));
  if (text.size() % 4 != 0) return std::nullopt;
  // Sized for three bytes per four characters. The trailing '=' characters, at most two, are then
  // cut from EVP_DecodeBlock's count, which includes the padding bytes.
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::optional<std::string> PercentDecode(std::string_view AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      out += AText[i];
      continue;
    }
    // Every '%' needs two hex digits after it, else nullopt: "a%2Fb" decodes, but "a%2" and "a%zz"
    // do not. '+' stays a plus, and decoded bytes may take any value, NUL included.
    if (i + 2 >= AText.size() || !IsHexDigit(AText[i + 1]) || !IsHexDigit(AText[i + 2]))
      return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(AText.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Escapes both quote kinds as well as &, < and >, so the result can stand in text or in an
// attribute quoted either way.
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
    // Backslashes are doubled so a literal "\x41" in the input cannot be mistaken for an escape.
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (c < 0x80) {
      // C0 controls and DEL become \xNN in lowercase hex.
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
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 get length 0 and are escaped, which rules out
    // overlong two-byte forms. The masks keep only the lead byte's payload bits.
    uint32_t code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    bool valid = length != 0 && i + length <= AText.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(AText[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Accepted sequences are complete, not overlong, not surrogates, within U+10FFFF and at or
    // above U+00A0, so the C1 controls U+0080 to U+009F are escaped. Example: C3 A9 passes as
    // U+00E9, while C2 85 (U+0085) becomes \xc2 then \x85.
    valid = valid && code >= 0xA0 && !(length == 3 && code < 0x800) &&
            !(length == 4 && code < 0x10000) && code <= 0x10FFFF &&
            !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      // Only the lead byte is escaped, and scanning resumes at the next byte. A stray continuation
      // byte there gets length 0 and is escaped in turn.
      escape(c);
      ++i;
      continue;
    }
    out.append(AText.substr(i, length));
    i += length;
  }
  return out;
}

// Gives the reason phrase for the listed statuses and nullptr for any other, so callers must
// supply their own text then.
const char* ReasonPhrase(int AStatus) {
  switch (AStatus) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return nullptr;
  }
}

bool ConstantTimeEquals(std::string_view A, std::string_view B) {
  // Compare digests so neither the length nor the first difference leaks.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  EVP_Digest(A.data(), A.size(), da, &la, EVP_sha256(), nullptr);
  EVP_Digest(B.data(), B.size(), db, &lb, EVP_sha256(), nullptr);
  // CRYPTO_memcmp takes the same time wherever the digests differ. The size comparison only runs
  // once the digests already match.
  return la == lb && CRYPTO_memcmp(da, db, la) == 0 && A.size() == B.size();
}

void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // Blocks SIGPIPE in the calling thread, and threads it starts afterwards inherit the mask. A
  // write to a closed socket then fails with EPIPE instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= 32) --e;
  return std::string(AText.substr(b, e - b));
}

TRandom::TRandom(uint64_t ASeed)
    : FEngine(ASeed ? ASeed : std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)) {}

std::string TRandom::Alnum(size_t ALength) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // sizeof Alphabet - 1 leaves out the terminating NUL, so each draw picks one of 62 symbols.
  for (size_t i = 0; i < ALength; ++i) out += Alphabet[FEngine() % (sizeof Alphabet - 1)];
  return out;
}

std::string TRandom::Uuid() {
  // Clearing bits 12-15 of hi and OR-ing in 0x4000 puts version 4 at the start of the third group.
  // Setting the top two bits of lo to 10 makes the fourth group start with 8, 9, a or b.
  const uint64_t hi = (FEngine() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  const uint64_t lo = (FEngine() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  // Printed as 8-4-4-4-12 lowercase hex digits.
  return buf;
}

}  // namespace PagvelaSandbox::Detail

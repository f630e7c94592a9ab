/*
 * Checks the sandbox helpers against fixed expectations: CPF/CNPJ normalization, e-mail checks,
 * strict dates and month steps, billet check digits and typed lines, loopback URL parsing,
 * Accept-Encoding matching, gzip, decoding, log escaping and seeded random values. Most tests run
 * a table of cases in a loop and add the input to each failure message, so one run reports every
 * case that fails. Two local helpers support them: Gunzip inflates with zlib directly, so
 * GzipCompress is judged by a decoder other than the code under test, and DigitsOf strips a typed
 * line down to its digits.
 */
#include "Util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>

using namespace PagvelaSandbox::Detail;

namespace {

std::string Gunzip(const std::string& AData) {
  z_stream zs{};
  // Window bits 15 + 16 make zlib accept only a gzip header and trailer, so output in raw zlib
  // format would fail here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  zs.avail_in = static_cast<uInt>(AData.size());
  std::string out;
  char buf[65536];
  int r;
  // Each pass refills the 64 KiB buffer and appends what inflate produced; Z_STREAM_END comes only
  // after the gzip trailer checks out, so truncated or corrupt input leaves the loop with another
  // code and fails the expectation below.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (r == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(r, Z_STREAM_END);
  return out;
}

// The cast to unsigned char keeps isdigit defined for bytes above 0x7f, such as those in UTF-8
// text.
std::string DigitsOf(const std::string& AText) {
  std::string d;
  for (char c : AText) {
    if (std::isdigit(static_cast<unsigned char>(c))) d += c;
  }
  return d;
}

}  // namespace

// A case either normalizes to bare digits or is refused. Dots, slash and dash are stripped as
// punctuation, while blanks or letters make the whole input refused.
TEST(DocumentNumbers, CpfAndCnpjCheckDigits) {
  struct TCase {
    const char* Text;
    bool Cpf;
    const char* Expected;  // nullptr: refused
  };
  const TCase cases[] = {
      {"52998224725", true, "52998224725"},
      {"529.982.247-25", true, "52998224725"},
      {"52998224724", true, nullptr},     // last check digit wrong
      {"52998224715", true, nullptr},     // first check digit wrong
      {"11111111111", true, nullptr},     // repeated digits pass the sums but are no CPF
      {"5299822472", true, nullptr},      // too short
      {"529982247250", true, nullptr},    // too long
      {"529 982 247 25", true, nullptr},  // blanks are not punctuation of a CPF
      {"5299822472a", true, nullptr},
      {"11222333000181", false, "11222333000181"},
      {"11.222.333/0001-81", false, "11222333000181"},
      {"11222333000182", false, nullptr},
      {"11222333000191", false, nullptr},
      {"00000000000000", false, nullptr},
      {"1122233300018", false, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = c.Cpf ? NormalizeCpf(c.Text) : NormalizeCnpj(c.Text);
    if (c.Expected) {
      ASSERT_TRUE(got.has_value()) << c.Text;
      EXPECT_EQ(*got, c.Expected) << c.Text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.Text;
    }
  }
}

TEST(EmailAddresses, AcceptsOrdinaryAddressesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"ana@example.com", true},
      {"ana.lima+boletos@mail.example.com.br", true},
      {"", false},
      {"ana", false},
      {"@example.com", false},
      {"ana@", false},
      {"ana@example", false},
      {"ana@@example.com", false},
      {"ana lima@example.com", false},
      {"ana@exa mple.com", false},
      {"ana@-example.com", false},
      {"ana@example..com", false},
      {".ana@example.com", false},
      {"ana@example.c0m", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsValidEmail(text), ok) << text;
}

// Only exact YYYY-MM-DD with a real calendar day parses. The value counts days from 1970-01-01, so
// 1970-01-02 gives 1.
TEST(Dates, StrictParsingAndMonthArithmetic) {
  for (const char* bad : {"2026-02-30", "2026-13-01", "2026-1-01", "26-01-01", "2026/01/01",
                          "2026-01-01 ", "2025-02-29", "abcd-ef-gh", ""}) {
    EXPECT_FALSE(ParseDate(bad).has_value()) << bad;
  }
  ASSERT_TRUE(ParseDate("2024-02-29").has_value());
  EXPECT_EQ(FormatDate(*ParseDate("2024-02-29")), "2024-02-29");
  EXPECT_EQ(*ParseDate("1970-01-02"), 1);

  struct TCase {
    const char* From;
    int Months;
    const char* To;
  };
  // The day of the month is kept but clamped to the target month's last day. 2026-01-31 plus one
  // month gives 2026-02-28, plus two gives 2026-03-31, and leap year 2028 gives the 29th.
  const TCase cases[] = {
      {"2026-01-31", 1, "2026-02-28"}, {"2028-01-31", 1, "2028-02-29"},
      {"2026-01-31", 2, "2026-03-31"}, {"2026-08-31", 1, "2026-09-30"},
      {"2026-11-15", 3, "2027-02-15"}, {"2026-12-31", 12, "2027-12-31"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDate(AddMonthsClamped(*ParseDate(c.From), c.Months)), c.To) << c.From;
}

TEST(Billet, CheckDigitsOfKnownSequences) {
  // Worked examples of the usual modulo 10 and modulo 11 rules.
  EXPECT_EQ(Mod10("001905009"), 5);
  EXPECT_EQ(Mod10("4014481606"), 9);
  EXPECT_EQ(Mod10("0680935031"), 4);
  // Mod11 runs over the 43 bar code digits that remain once the general check digit is taken out.
  EXPECT_EQ(Mod11("0019373700000001000500940144816060680935031"), 3);
}

TEST(Billet, TypedLineCarriesValueDueFactorAndValidDigits) {
  const int64_t due = *ParseDate("2026-12-31");
  const std::string barcode = BilletBarcode(1234, 15152, due);
  ASSERT_EQ(barcode.size(), 44u);
  ASSERT_EQ(DigitsOf(barcode), barcode);
  // The general check digit sits at index 4 and is Mod11 over the other 43 digits.
  EXPECT_EQ(barcode[4] - '0', Mod11(barcode.substr(0, 4) + barcode.substr(5)));

  const std::string line = TypedLine(barcode);
  // AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D EEEEEEEEEEEEEE
  ASSERT_EQ(line.size(), 54u) << line;
  for (size_t dot : {5u, 17u, 30u}) EXPECT_EQ(line[dot], '.') << line;
  for (size_t blank : {11u, 24u, 37u, 39u}) EXPECT_EQ(line[blank], ' ') << line;
  const std::string digits = DigitsOf(line);
  // The 47 digits are the 44 of the bar code plus one Mod10 digit for each of the first three
  // fields.
  ASSERT_EQ(digits.size(), 47u);
  // Field one is digits 0 to 8 with its check at 9, field two is 10 to 19 with its check at 20,
  // and field three is 21 to 30 with its check at 31. Index 32 is the general digit, 33 to 36 the
  // due factor and 37 to 46 the value.
  EXPECT_EQ(digits[9] - '0', Mod10(digits.substr(0, 9)));
  EXPECT_EQ(digits[20] - '0', Mod10(digits.substr(10, 10)));
  EXPECT_EQ(digits[31] - '0', Mod10(digits.substr(21, 10)));
  // Due factor after the 2025 restart: 2025-02-22 is 1000.
  EXPECT_EQ(digits.substr(33, 4), std::to_string(1000 + (due - *ParseDate("2025-02-22"))));
  EXPECT_EQ(digits.substr(37), "0000015152");
  // The typed line rebuilds the bar code it came from.
  EXPECT_EQ(digits.substr(0, 4) + digits.substr(32, 1) + digits.substr(33, 14) +
                digits.substr(4, 5) + digits.substr(10, 10) + digits.substr(21, 10),
            barcode);
}

TEST(LoopbackUrls, OnlyLoopbackHttpIsAccepted) {
  struct TCase {
    const char* Url;
    const char* Connect;  // nullptr: refused
    int Port;
    const char* Path;
  };
  const TCase cases[] = {
      {"http://127.0.0.1:8080/hook?x=1", "127.0.0.1", 8080, "/hook?x=1"},
      {"https://localhost/n", "127.0.0.1", 443, "/n"},
      {"http://LOCALHOST:9", "127.0.0.1", 9, "/"},
      {"http://[::1]:7000/a#frag", "::1", 7000, "/a"},
      {"http://127.0.0.1:8080?q", "127.0.0.1", 8080, "/?q"},
      {"http://example.com/hook", nullptr, 0, nullptr},
      {"http://127.0.0.1.example.com/", nullptr, 0, nullptr},
      {"http://localhost.example.com/", nullptr, 0, nullptr},
      {"http://user@127.0.0.1/", nullptr, 0, nullptr},
      {"http://127.0.0.1@example.com/", nullptr, 0, nullptr},
      {"http://127.0.0.2/", nullptr, 0, nullptr},
      {"http://0.0.0.0/", nullptr, 0, nullptr},
      {"http://2130706433/", nullptr, 0, nullptr},
      {"http://[::ffff:127.0.0.1]/", nullptr, 0, nullptr},
      {"ftp://127.0.0.1/", nullptr, 0, nullptr},
      {"http://127.0.0.1:0/", nullptr, 0, nullptr},
      {"http://127.0.0.1:65536/", nullptr, 0, nullptr},
      {"http://127.0.0.1:/", nullptr, 0, nullptr},
      {"http://127.0.0.1\\@example.com/", nullptr, 0, nullptr},
      {"http://127.0.0.1 /", nullptr, 0, nullptr},
      {"http://127.0.0.1:80\r\nHost: x/", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    // Receives the reason for a refusal and is printed when a case that should be accepted is not.
    std::string why;
    const auto url = ParseLoopbackUrl(c.Url, &why);
    if (!c.Connect) {
      EXPECT_FALSE(url.has_value()) << c.Url;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.Url << ": " << why;
    EXPECT_EQ(url->ConnectHost, c.Connect) << c.Url;
    EXPECT_EQ(url->Port, c.Port) << c.Url;
    EXPECT_EQ(url->PathAndQuery, c.Path) << c.Url;
  }
}

TEST(Encoding, AcceptEncodingNegotiation) {
  // gzip or x-gzip matches in any case but only as a whole token, so "gzipped" does not count. A q
  // of zero, written as 0 or 0.0, turns gzip off.
  const std::pair<const char*, bool> cases[] = {
      {"gzip, deflate, identity", true},
      {"GZIP", true},
      {"deflate, gzip;q=0.5", true},
      {"identity", false},
      {"", false},
      {"gzip;q=0", false},
      {"gzip; q=0.0, deflate", false},
      {"x-gzip", true},
      {"gzipped", false},
  };
  for (const auto& [header, gzip] : cases) EXPECT_EQ(AcceptsGzip(header), gzip) << header;
}

TEST(Encoding, GzipRoundTripsAndBombInflatesToZeros) {
  const std::string text = "{\"error_description\":\"Cobrança não encontrada.\"}";
  EXPECT_EQ(Gunzip(GzipCompress(text)), text);
  // 8 MiB of zeros must compress to under 64 KiB yet inflate back to exactly 8 MiB of zero bytes.
  const std::string bomb = GzipOfZeros(8u << 20);
  EXPECT_LT(bomb.size(), 64u << 10);
  EXPECT_EQ(Gunzip(bomb), std::string(8u << 20, '\0'));
}

TEST(Encoding, Base64AndPercentDecoding) {
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_FALSE(DecodeBase64("YWJ").has_value());
  EXPECT_FALSE(DecodeBase64("Y!Jj").has_value());
  EXPECT_EQ(PercentDecode("a%2Fb%20c"), "a/b c");
  EXPECT_FALSE(PercentDecode("a%2").has_value());
  EXPECT_FALSE(PercentDecode("%zz").has_value());
}

TEST(Encoding, LogTextHasNoControlBytes) {
  // Printable ASCII and well-formed UTF-8 pass unchanged. Control bytes, DEL, C1 controls even
  // when UTF-8 encoded, cut sequences and overlong forms become lowercase \xNN. A backslash is
  // doubled so a literal "\x1b" differs from an escaped byte.
  const std::pair<std::string, std::string> cases[] = {
      {"GET /v1/charge/1 -> 200", "GET /v1/charge/1 -> 200"},
      {"ação José €", "ação José €"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a\r\nb\tc\x7f", "a\\x0d\\x0ab\\x09c\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b1m"},  // C1 control, in UTF-8
      {"\x9b"
       "1m",
       "\\x9b1m"},                            // 8-bit CSI, not UTF-8
      {"\xc3(\xe2\x82", "\\xc3(\\xe2\\x82"},  // cut or broken sequences
      {"\xc0\xaf", "\\xc0\\xaf"},             // overlong '/'
      {"a\\x1b", "a\\\\x1b"},                 // an escape's look-alike stays told apart
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(EscapeForLog(text), logged) << logged;
}

TEST(Tokens, SeededRandomIsDeterministicAndUuidShaped) {
  TRandom a(7), b(7), c(8);
  const std::string ua = a.Uuid();
  EXPECT_EQ(ua, b.Uuid());
  EXPECT_NE(ua, c.Uuid());
  ASSERT_EQ(ua.size(), 36u);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(ua[i], '-');
  EXPECT_EQ(ua[14], '4');
  EXPECT_NE(std::string("89ab").find(ua[19]), std::string::npos);
  // Each generator has already drawn one Uuid, so equal strings here show that later draws also
  // follow the seed in order.
  EXPECT_EQ(a.Alnum(48), b.Alnum(48));
}

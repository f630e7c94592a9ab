// Percent-decoding and the escaping of log lines.

#include "Escaping.h"

#include <gtest/gtest.h>

using namespace PagvelaSandbox::Detail;

TEST(Escaping, PercentDecodingRefusesBrokenEscapes) {
  EXPECT_EQ(PercentDecode("a%2Fb%20c"), "a/b c");
  EXPECT_FALSE(PercentDecode("a%2").has_value());
  EXPECT_FALSE(PercentDecode("%zz").has_value());
}

TEST(Escaping, LogTextHasNoControlBytes) {
  const std::pair<std::string, std::string> Cases[] = {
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
  for (const auto& [Text, Logged] : Cases) EXPECT_EQ(EscapeForLog(Text), Logged) << Logged;
}

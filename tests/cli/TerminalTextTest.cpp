// What the command line prints from the API: anything a terminal would act on
// is shown as a visible escape, in text mode and on standard error; --json
// keeps the JSON's meaning.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalText.h"

using namespace PagvelaCli;

namespace {

struct TCase {
  std::string In, Text, Json;
};

}  // namespace

TEST(CliTerminalText, ControlCharactersAreEscapedVisibly) {
  const std::vector<TCase> Cases = {
      // Kept as they are.
      {"paid", "paid", "paid"},
      {"Boné Azul 日本 🎉", "Boné Azul 日本 🎉", "Boné Azul 日本 🎉"},
      {R"({"a":"b\u001b"})", R"({"a":"b\u001b"})", R"({"a":"b\u001b"})"},
      // C0: clear the screen, retitle the terminal, overprint a line.
      {"paid\x1b[2J\x1b]0;pwned\a", R"(paid\x1b[2J\x1b]0;pwned\x07)",
       R"(paid\x1b[2J\x1b]0;pwned\x07)"},
      {"Caneca\r\x1b[K  total R$ 0.01", R"(Caneca\x0d\x1b[K  total R$ 0.01)",
       "Caneca \\x1b[K  total R$ 0.01"},
      {"a\nb\tc", R"(a\x0ab\x09c)", "a\nb\tc"},
      {std::string("nul\0byte", 8), R"(nul\x00byte)", R"(nul\x00byte)"},
      // DEL, C1 (CSI written as UTF-8), bidirectional override, line separator.
      {"x\x7fy", R"(x\x7fy)", R"(x\x7fy)"},
      {"\xc2\x9b"
       "2J",
       R"(\u009b2J)", R"(\u009b2J)"},
      {"R$ \xe2\x80\xae"
       "00.01",
       R"(R$ \u202e00.01)", R"(R$ \u202e00.01)"},
      {"a\xe2\x80\xa8"
       "b",
       R"(a\u2028b)", R"(a\u2028b)"},
      // Not UTF-8: a stray continuation, a cut sequence, an overlong ESC, a surrogate.
      {"\x80x", R"(\x80x)", R"(\x80x)"},
      {"\xe2\x80", R"(\xe2\x80)", R"(\xe2\x80)"},
      {"\xc0\x9b", R"(\xc0\x9b)", R"(\xc0\x9b)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)", R"(\xed\xa0\x80)"},
      // Inside JSON strings: JSON escapes that a JSON reader takes for the same
      // characters.
      {"{\"status\":\"paid\x7f\xc2\x9b\xe2\x80\xae\"}", "{\"status\":\"paid\\x7f\\u009b\\u202e\"}",
       R"({"status":"paid\u007f\u009b\u202e"})"},
      {"{\"s\":\"a\x1b\"}", R"({"s":"a\x1b"})", R"({"s":"a\u001b"})"},
      {"{\"s\":\"q\\\"\x1b\"}", R"({"s":"q\"\x1b"})", R"({"s":"q\"\u001b"})"},
      {"{\"a\":1,\r\n\"b\":2}\r\n", R"({"a":1,\x0d\x0a"b":2}\x0d\x0a)", "{\"a\":1, \n\"b\":2} \n"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Printable(Case.In), Case.Text) << Case.In;
    EXPECT_EQ(PrintableJson(Case.In), Case.Json) << Case.In;
  }
}

TEST(CliTerminalText, AmountsInReais) {
  EXPECT_EQ(FormatReais(720000), "R$ 7200.00");
  EXPECT_EQ(FormatReais(-5), "R$ -0.05");
  EXPECT_EQ(FormatReaisGrouped(720000), "R$ 7,200.00");
  EXPECT_EQ(FormatReaisGrouped(80000), "R$ 800.00");
  EXPECT_EQ(FormatReaisGrouped(123456789012), "R$ 1,234,567,890.12");
  EXPECT_EQ(FormatReaisGrouped(-100000), "R$ -1,000.00");
}

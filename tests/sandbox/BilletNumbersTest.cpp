// The billet's bar code and typed line.

#include "BilletNumbers.h"
#include "Calendar.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace PagvelaSandbox::Detail;

namespace {

std::string DigitsOf(const std::string& AText) {
  std::string d;
  for (char c : AText) {
    if (std::isdigit(static_cast<unsigned char>(c))) d += c;
  }
  return d;
}

}  // namespace

TEST(Billet, CheckDigitsOfKnownSequences) {
  // Worked examples of the usual modulo 10 and modulo 11 rules.
  EXPECT_EQ(Mod10("001905009"), 5);
  EXPECT_EQ(Mod10("4014481606"), 9);
  EXPECT_EQ(Mod10("0680935031"), 4);
  EXPECT_EQ(Mod11("0019373700000001000500940144816060680935031"), 3);
}

TEST(Billet, TypedLineCarriesValueDueFactorAndValidDigits) {
  const int64_t due = *ParseDate("2026-12-31");
  const std::string barcode = BilletBarcode(1234, 15152, due);
  ASSERT_EQ(barcode.size(), 44u);
  ASSERT_EQ(DigitsOf(barcode), barcode);
  EXPECT_EQ(barcode[4] - '0', Mod11(barcode.substr(0, 4) + barcode.substr(5)));

  const std::string line = TypedLine(barcode);
  // AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D EEEEEEEEEEEEEE
  ASSERT_EQ(line.size(), 54u) << line;
  for (size_t dot : {5u, 17u, 30u}) EXPECT_EQ(line[dot], '.') << line;
  for (size_t blank : {11u, 24u, 37u, 39u}) EXPECT_EQ(line[blank], ' ') << line;
  const std::string digits = DigitsOf(line);
  ASSERT_EQ(digits.size(), 47u);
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

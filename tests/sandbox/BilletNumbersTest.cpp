// The billet's bar code and typed line.

#include "BilletNumbers.h"
#include "Calendar.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace PagvelaSandbox::Detail;

namespace {

std::string DigitsOf(const std::string& AText) {
  std::string D;
  for (char C : AText) {
    if (std::isdigit(static_cast<unsigned char>(C))) D += C;
  }
  return D;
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
  const int64_t Due = *ParseDate("2026-12-31");
  const std::string Barcode = BilletBarcode(1234, 15152, Due);
  ASSERT_EQ(Barcode.size(), 44u);
  ASSERT_EQ(DigitsOf(Barcode), Barcode);
  EXPECT_EQ(Barcode[4] - '0', Mod11(Barcode.substr(0, 4) + Barcode.substr(5)));

  const std::string Line = TypedLine(Barcode);
  // AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D EEEEEEEEEEEEEE
  ASSERT_EQ(Line.size(), 54u) << Line;
  for (size_t Dot : {5u, 17u, 30u}) EXPECT_EQ(Line[Dot], '.') << Line;
  for (size_t Blank : {11u, 24u, 37u, 39u}) EXPECT_EQ(Line[Blank], ' ') << Line;
  const std::string Digits = DigitsOf(Line);
  ASSERT_EQ(Digits.size(), 47u);
  EXPECT_EQ(Digits[9] - '0', Mod10(Digits.substr(0, 9)));
  EXPECT_EQ(Digits[20] - '0', Mod10(Digits.substr(10, 10)));
  EXPECT_EQ(Digits[31] - '0', Mod10(Digits.substr(21, 10)));
  // Due factor after the 2025 restart: 2025-02-22 is 1000.
  EXPECT_EQ(Digits.substr(33, 4), std::to_string(1000 + (Due - *ParseDate("2025-02-22"))));
  EXPECT_EQ(Digits.substr(37), "0000015152");
  // The typed line rebuilds the bar code it came from.
  EXPECT_EQ(Digits.substr(0, 4) + Digits.substr(32, 1) + Digits.substr(33, 14) +
                Digits.substr(4, 5) + Digits.substr(10, 10) + Digits.substr(21, 10),
            Barcode);
}

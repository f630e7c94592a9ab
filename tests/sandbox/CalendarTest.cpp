// Calendar dates: strict parsing and month arithmetic.

#include "Calendar.h"

#include <gtest/gtest.h>

using namespace PagvelaSandbox::Detail;

TEST(Dates, StrictParsingAndMonthArithmetic) {
  // Refused: days a month lacks, month 13, one-digit month, two-digit year, slashes, a trailing
  // space, 29 February in a non-leap year, letters, and empty text.
  for (const char* Bad : {"2026-02-30", "2026-13-01", "2026-1-01", "26-01-01", "2026/01/01",
                          "2026-01-01 ", "2025-02-29", "abcd-ef-gh", ""}) {
    EXPECT_FALSE(ParseDate(Bad).has_value()) << Bad;
  }
  ASSERT_TRUE(ParseDate("2024-02-29").has_value());
  EXPECT_EQ(FormatDate(*ParseDate("2024-02-29")), "2024-02-29");
  // Dates are day counts from 1970-01-01, so the next day is 1.
  EXPECT_EQ(*ParseDate("1970-01-02"), 1);

  struct TCase {
    const char* From;
    int Months;
    const char* To;
  };
  // A day past the target month's end is clamped to its last day, and the clamp does not carry
  // over. Adding 2 months to 31 January lands on 31 March, not 28.
  const TCase Cases[] = {
      {"2026-01-31", 1, "2026-02-28"}, {"2028-01-31", 1, "2028-02-29"},
      {"2026-01-31", 2, "2026-03-31"}, {"2026-08-31", 1, "2026-09-30"},
      {"2026-11-15", 3, "2027-02-15"}, {"2026-12-31", 12, "2027-12-31"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FormatDate(AddMonthsClamped(*ParseDate(C.From), C.Months)), C.To) << C.From;
}

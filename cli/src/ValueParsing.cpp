/*
 * Reads items, identifiers and dates from the command line. Each reader checks the shape of the
 * text before converting it, and throws TUsageError with the text quoted when it does not fit.
 * Length caps on the digit runs keep every from_chars result within its target type.
 */
#include "ValueParsing.h"

#include <pagvela/PVLib.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace PagvelaCli {

namespace {

bool AllDigits(std::string_view AText) {
  return !AText.empty() &&
         std::all_of(AText.begin(), AText.end(), [](char C) { return C >= '0' && C <= '9'; });
}

std::string Quoted(std::string_view AText) {
  return "\"" + std::string(AText) + "\"";
}

}  // namespace

TItem ParseItem(std::string_view AText) {
  const auto Fail = [&](const std::string& AWhy) -> TItem {
    throw TUsageError("--item " + Quoted(AText) + ": " + AWhy +
                      " (expected name:quantity:price, e.g. \"Camiseta:2:15.90\")");
  };
  // Fields are found from the right, so in "Kit: azul:2:15.90" the name is "Kit: azul". A price
  // colon at 0 would make PriceColon - 1 wrap, and the search below would find that same colon
  // again.
  const size_t PriceColon = AText.rfind(':');
  if (PriceColon == std::string_view::npos || PriceColon == 0) return Fail("missing fields");
  const size_t QuantityColon = AText.rfind(':', PriceColon - 1);
  if (QuantityColon == std::string_view::npos) return Fail("missing fields");

  TItem Item;
  Item.Name = std::string(PVLib::PVTrim(AText.substr(0, QuantityColon)));
  if (Item.Name.empty()) return Fail("the name is empty");

  const std::string_view Quantity = AText.substr(QuantityColon + 1, PriceColon - QuantityColon - 1);
  // Seven digits cap the value at 9999999 before conversion, and the range check then narrows it
  // to 1 through 1000000; "0" passes the shape but fails here.
  if (!AllDigits(Quantity) || Quantity.size() > 7)
    return Fail("the quantity is not a whole number");
  std::from_chars(Quantity.data(), Quantity.data() + Quantity.size(), Item.Quantity);
  if (Item.Quantity < 1 || Item.Quantity > 1000000)
    return Fail("the quantity must be from 1 to 1000000");

  const std::string_view Price = AText.substr(PriceColon + 1);
  const size_t Point = Price.find('.');
  const std::string_view Whole = Price.substr(0, Point);
  const std::string_view Fraction =
      Point == std::string_view::npos ? std::string_view() : Price.substr(Point + 1);
  // A comma anywhere gets its own message, ahead of the shape check, which would also refuse it.
  if (Price.find(',') != std::string_view::npos)
    return Fail("write the price with a point, not a comma");
  // Whole needs one to ten digits, and Fraction, when a point is present, one or two digits:
  // "15.90" and "15" pass, while "15." and ".5" fail.
  if (!AllDigits(Whole) || Whole.size() > 10 ||
      (Point != std::string_view::npos && (!AllDigits(Fraction) || Fraction.size() > 2)))
    return Fail("the price is not reais with at most two decimals");
  double Amount = 0;
  // from_chars reads the whole checked text, so "15.9" is 15.9 reais. The shape checks let a zero
  // price through, so the cents value is checked here.
  std::from_chars(Price.data(), Price.data() + Price.size(), Amount);
  const double Cents = PVLib::PVAmountToCents(Amount);
  if (Cents < 1) return Fail("the price must be above zero");
  Item.Cents = static_cast<int64_t>(Cents);
  return Item;
}

int64_t ParseId(std::string_view AWhat, std::string_view AText) {
  int64_t Value = 0;
  // Fifteen digits always fit in int64_t. Text that fails the shape leaves Value at 0, so it
  // reaches the same error as "0".
  if (AllDigits(AText) && AText.size() <= 15)
    std::from_chars(AText.data(), AText.data() + AText.size(), Value);
  if (Value < 1)
    throw TUsageError(std::string(AWhat) + " " + Quoted(AText) + " is not a positive whole number");
  return Value;
}

std::string ParseDate(std::string_view AWhat, std::string_view AText) {
  // The shape is checked first: four, two and two digits, with hyphens at positions 4 and 7.
  const bool Shape = AText.size() == 10 && AText[4] == '-' && AText[7] == '-' &&
                     AllDigits(AText.substr(0, 4)) && AllDigits(AText.substr(5, 2)) &&
                     AllDigits(AText.substr(8, 2));
  if (Shape) {
    int Y = 0;
    unsigned M = 0, D = 0;
    std::from_chars(AText.data(), AText.data() + 4, Y);
    std::from_chars(AText.data() + 5, AText.data() + 7, M);
    std::from_chars(AText.data() + 8, AText.data() + 10, D);
    // year_month_day::ok rejects impossible dates, so "2027-02-29" and "2027-13-01" throw while
    // "2028-02-29" passes; the text is returned unchanged, not reformatted.
    if (std::chrono::year_month_day{std::chrono::year{Y}, std::chrono::month{M},
                                    std::chrono::day{D}}
            .ok())
      return std::string(AText);
  }
  throw TUsageError(std::string(AWhat) + " " + Quoted(AText) +
                    " is not a calendar date written YYYY-MM-DD");
}

}  // namespace PagvelaCli

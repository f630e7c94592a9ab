// Strict readers of command-line values. A value that does not read throws
// TUsageError (exit code 2).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace PagvelaCli {

// A mistake in the command line or its settings: exit code 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One "name:quantity:price" item, the price in whole cents.
struct TItem {
  std::string Name;
  int64_t Quantity = 0;
  int64_t Cents = 0;
};

// "Camiseta:2:15.90": the name may hold colons (the last two fields are read
// from the right), the quantity is a whole number from 1, the price is reais
// with a point and at most two decimals, above zero.
TItem ParseItem(std::string_view AText);

// A charge, carnet or parcel identifier: decimal digits only, above zero.
int64_t ParseId(std::string_view AWhat, std::string_view AText);

// A calendar date written YYYY-MM-DD.
std::string ParseDate(std::string_view AWhat, std::string_view AText);

}  // namespace PagvelaCli

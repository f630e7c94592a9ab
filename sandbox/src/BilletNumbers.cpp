#include "BilletNumbers.h"

#include "Calendar.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace PagvelaSandbox::Detail {
namespace {

// Billet due-date factor: days since 1997-10-07; it wrapped to 1000 on 2025-02-22.
int64_t DueFactor(int64_t ADueDays) {
  const int64_t days = ADueDays - DaysFromCivil(1997, 10, 7);
  if (days < 1000) return 1000;
  if (days <= 9999) return days;
  return (days - 10000) % 9000 + 1000;
}

}  // namespace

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
  const long long value = std::clamp<int64_t>(AValueCents, 0, 9999999999LL);
  const long long id = static_cast<long long>(AChargeID % 100000000000000LL);
  std::snprintf(buf, sizeof buf, "9999%04lld%010lld%011lld%014lld",
                static_cast<long long>(DueFactor(ADueDays)), value, 0LL, id);
  std::string without(buf);  // 43 digits: everything but the general check digit
  without = without.substr(0, 43);
  const int dv = Mod11(without);
  return without.substr(0, 4) + static_cast<char>('0' + dv) + without.substr(4);
}

std::string TypedLine(const std::string& ABarcode) {
  if (ABarcode.size() != 44) throw std::invalid_argument("bar code must have 44 digits");
  const std::string free = ABarcode.substr(19, 25);
  const std::string f1 = ABarcode.substr(0, 4) + free.substr(0, 5);
  const std::string f2 = free.substr(5, 10);
  const std::string f3 = free.substr(15, 10);
  const std::string d1 = f1 + static_cast<char>('0' + Mod10(f1));
  const std::string d2 = f2 + static_cast<char>('0' + Mod10(f2));
  const std::string d3 = f3 + static_cast<char>('0' + Mod10(f3));
  return d1.substr(0, 5) + "." + d1.substr(5) + " " + d2.substr(0, 5) + "." + d2.substr(5) + " " +
         d3.substr(0, 5) + "." + d3.substr(5) + " " + ABarcode.substr(4, 1) + " " +
         ABarcode.substr(5, 14);
}

}  // namespace PagvelaSandbox::Detail

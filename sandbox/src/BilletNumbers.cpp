/*
 * Builds the bar code and typed line of a billet from a charge id, an amount in cents and a due
 * day, with check digits from Mod10 and Mod11. BilletBarcode lays out 43 fixed-width digits and
 * inserts the Mod11 general check digit at position 4. TypedLine regroups those 44 digits into
 * three Mod10-checked fields, then the general digit, then the factor and value.
 */
#include "BilletNumbers.h"

#include "Calendar.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace PagvelaSandbox::Detail {
namespace {

// Billet due-date factor: days since 1997-10-07; it wrapped to 1000 on 2025-02-22.
int64_t DueFactor(int64_t ADueDays) {
  // Example: a due day 9999 days after the base gives 9999, 10000 days gives 1000 again, and days
  // before the base's 1000th are held at 1000.
  const int64_t Days = ADueDays - DaysFromCivil(1997, 10, 7);
  if (Days < 1000) return 1000;
  if (Days <= 9999) return Days;
  return (Days - 10000) % 9000 + 1000;
}

}  // namespace

int Mod10(std::string_view ADigits) {
  int Sum = 0;
  int Weight = 2;
  // Weights run 2, 1, 2, … from the rightmost digit, and a product over 9 has 9 taken off. For
  // "79": 9·2=18→9, 7·1=7, sum 16, result (10−6)%10 = 4.
  for (auto It = ADigits.rbegin(); It != ADigits.rend(); ++It) {
    int P = (*It - '0') * Weight;
    Sum += P > 9 ? P - 9 : P;
    Weight = Weight == 2 ? 1 : 2;
  }
  return (10 - Sum % 10) % 10;
}

int Mod11(std::string_view ADigits) {
  int Sum = 0;
  int Weight = 2;
  // Weights cycle 2 through 9 from the right. For "12": 2·2 + 1·3 = 7, and 11−7 = 4. The results
  // 0, 10 and 11 become 1, so the digit is never 0.
  for (auto It = ADigits.rbegin(); It != ADigits.rend(); ++It) {
    Sum += (*It - '0') * Weight;
    Weight = Weight == 9 ? 2 : Weight + 1;
  }
  const int Dv = 11 - Sum % 11;
  return Dv == 0 || Dv == 10 || Dv == 11 ? 1 : Dv;
}

std::string BilletBarcode(int64_t AChargeID, int64_t AValueCents, int64_t ADueDays) {
  // Bank 999 (not a real bank), currency 9; the free field carries the charge id.
  char Buf[64];
  // Clamping the value to ten digits and keeping the id's last 14 keeps every field at its width:
  // 4+4+10+11+14 = 43 digits.
  const long long Value = std::clamp<int64_t>(AValueCents, 0, 9999999999LL);
  const long long Id = static_cast<long long>(AChargeID % 100000000000000LL);
  std::snprintf(Buf, sizeof Buf, "9999%04lld%010lld%011lld%014lld",
                static_cast<long long>(DueFactor(ADueDays)), Value, 0LL, Id);
  std::string Without(Buf);  // 43 digits: everything but the general check digit
  Without = Without.substr(0, 43);
  const int Dv = Mod11(Without);
  return Without.substr(0, 4) + static_cast<char>('0' + Dv) + Without.substr(4);
}

std::string TypedLine(const std::string& ABarcode) {
  if (ABarcode.size() != 44) throw std::invalid_argument("bar code must have 44 digits");
  // The free field is the last 25 digits. It is split 5/10/10 into the three fields, and each
  // field gets its own Mod10 digit, for 10+11+11+1+14 = 47 digits.
  const std::string Free = ABarcode.substr(19, 25);
  const std::string Field1 = ABarcode.substr(0, 4) + Free.substr(0, 5);
  const std::string Field2 = Free.substr(5, 10);
  const std::string Field3 = Free.substr(15, 10);
  const std::string Checked1 = Field1 + static_cast<char>('0' + Mod10(Field1));
  const std::string Checked2 = Field2 + static_cast<char>('0' + Mod10(Field2));
  const std::string Checked3 = Field3 + static_cast<char>('0' + Mod10(Field3));
  return Checked1.substr(0, 5) + "." + Checked1.substr(5) + " " + Checked2.substr(0, 5) + "." +
         Checked2.substr(5) + " " + Checked3.substr(0, 5) + "." + Checked3.substr(5) + " " +
         ABarcode.substr(4, 1) + " " + ABarcode.substr(5, 14);
}

}  // namespace PagvelaSandbox::Detail

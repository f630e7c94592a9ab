#pragma once

// Billet numbers: the 44-digit bar code and its 47-digit typed line
// ("AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D EEEEEEEEEEEEEE"), with valid check
// digits for a bank that does not exist.

#include <cstdint>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

std::string BilletBarcode(int64_t AChargeID, int64_t AValueCents, int64_t ADueDays);
std::string TypedLine(const std::string& ABarcode);
int Mod10(std::string_view ADigits);
int Mod11(std::string_view ADigits);

}  // namespace PagvelaSandbox::Detail

#pragma once

// Calendar dates as days since 1970-01-01, in the provider's text forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

// The day of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t AYear, unsigned AMonth, unsigned ADay);
std::optional<int64_t> ParseDate(std::string_view AText);  // strictly YYYY-MM-DD
std::string FormatDate(int64_t ADays);
int64_t TodayLocal();
std::string NowText();  // "YYYY-MM-DD HH:MM:SS", local time, the provider's form
// Same day of month AMonths later, clamped to the end of a shorter month.
int64_t AddMonthsClamped(int64_t ADays, int AMonths);

}  // namespace PagvelaSandbox::Detail

/*
 * Converts between civil dates and a signed day count, parses and formats YYYY-MM-DD text, and
 * reads the local date and time. CivilFromDays and DaysFromCivil are inverses built on 400-year
 * eras of 146097 days that start on a March 1. That is why January and February are counted with
 * the previous year. The parsing, formatting and month arithmetic all go through these two.
 */
#include "Calendar.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace PagvelaSandbox::Detail {
namespace {

void CivilFromDays(int64_t ADays, int64_t& AYear, unsigned& AMonth, unsigned& ADay) {
  // The offset moves day 0 from 1970-01-01 to the start of such an era. The era division rounds
  // down for negative counts, so dates before the epoch land in the right era.
  ADays += 719468;
  const int64_t Era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(ADays - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  AYear = static_cast<int64_t>(Yoe) + Era * 400;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  ADay = Doy - (153 * Mp + 2) / 5 + 1;
  AMonth = Mp < 10 ? Mp + 3 : Mp - 9;
  // Months are counted from March, so a result in January or February belongs to the following
  // civil year.
  AYear += AMonth <= 2;
}

unsigned DaysInMonth(int64_t AYear, unsigned AMonth) {
  static const unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0;
  return AMonth == 2 && Leap ? 29 : Days[AMonth - 1];
}

}  // namespace

int64_t DaysFromCivil(int64_t AYear, unsigned AMonth, unsigned ADay) {
  AYear -= AMonth <= 2;
  const int64_t Era = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(AYear - Era * 400);
  const unsigned Doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<int64_t>(Doe) - 719468;
}

std::optional<int64_t> ParseDate(std::string_view AText) {
  if (AText.size() != 10 || AText[4] != '-' || AText[7] != '-') return std::nullopt;
  for (size_t I : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (AText[I] < '0' || AText[I] > '9') return std::nullopt;
  }
  auto Num = [&](size_t Pos, size_t Len) {
    int V = 0;
    for (size_t I = Pos; I < Pos + Len; ++I) V = V * 10 + (AText[I] - '0');
    return V;
  };
  const int Y = Num(0, 4);
  const unsigned M = static_cast<unsigned>(Num(5, 2));
  const unsigned D = static_cast<unsigned>(Num(8, 2));
  // Years before 1900 and impossible days are refused. "2023-02-29" fails because
  // DaysInMonth(2023, 2) is 28, while "2024-02-29" passes.
  if (Y < 1900 || M < 1 || M > 12 || D < 1 || D > DaysInMonth(Y, M)) return std::nullopt;
  return DaysFromCivil(Y, M, D);
}

std::string FormatDate(int64_t ADays) {
  int64_t Y;
  unsigned M, D;
  CivilFromDays(ADays, Y, M, D);
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%04lld-%02u-%02u", static_cast<long long>(Y), M, D);
  return Buf;
}

int64_t TodayLocal() {
  const std::time_t Now = std::time(nullptr);
  std::tm Tm{};
  // localtime_r uses the process's time zone, so the day turns at local midnight, not at UTC
  // midnight.
  localtime_r(&Now, &Tm);
  return DaysFromCivil(Tm.tm_year + 1900, static_cast<unsigned>(Tm.tm_mon + 1),
                       static_cast<unsigned>(Tm.tm_mday));
}

std::string NowText() {
  const std::time_t Now = std::time(nullptr);
  std::tm Tm{};
  localtime_r(&Now, &Tm);
  char Buf[32];
  std::strftime(Buf, sizeof Buf, "%Y-%m-%d %H:%M:%S", &Tm);
  return Buf;
}

int64_t AddMonthsClamped(int64_t ADays, int AMonths) {
  int64_t Y;
  unsigned M, D;
  CivilFromDays(ADays, Y, M, D);
  // Example: 2024-01-31 plus one month gives month index 2024·12+1, which is February 2024, and
  // day 31 is clamped to 29 → 2024-02-29.
  int64_t Months = Y * 12 + (M - 1) + AMonths;
  const int64_t Ny = Months / 12;
  const unsigned Nm = static_cast<unsigned>(Months % 12) + 1;
  return DaysFromCivil(Ny, Nm, std::min(D, DaysInMonth(Ny, Nm)));
}

}  // namespace PagvelaSandbox::Detail

// Calendar dates relative to today, for due dates in test requests.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace PagvelaTest {

// Today's local date plus ADays calendar days, "YYYY-MM-DD". Counted in whole
// days on the calendar, so a daylight-saving change in between cannot shift it.
inline std::string DaysFromToday(int ADays) {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  using namespace std::chrono;
  const year_month_day Today{year{Local.tm_year + 1900},
                             month{static_cast<unsigned>(Local.tm_mon + 1)},
                             day{static_cast<unsigned>(Local.tm_mday)}};
  const year_month_day Then{sys_days{Today} + days{ADays}};
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%04d-%02u-%02u", static_cast<int>(Then.year()),
                static_cast<unsigned>(Then.month()), static_cast<unsigned>(Then.day()));
  return Buf;
}

}  // namespace PagvelaTest

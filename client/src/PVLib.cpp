/*
 * Date-times are day counts from 1899-12-30 whose fraction is the time of day. They are converted
 * to and from civil dates, system-clock time points and ISO 8601 text; parsing normalises to UTC,
 * while Now gives local wall-clock time. Numbers are formatted and read with a decimal separator
 * taken once from the environment's locale. Exception types are relabelled while keeping their
 * type and fields. Key-value texts can be removed from compact JSON, and amounts are rounded to
 * whole cents from their 15-digit decimal form.
 */
#include <pagvela/PVLib.h>

#include <langinfo.h>
#include <clocale>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "PVText.h"

namespace PVLib {

// ---------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian), days relative to 1970-01-01.

namespace {

constexpr int64_t MsPerDay = 86'400'000;
constexpr int64_t UnixDayOfEpoch = -25'569;  // 1899-12-30

// Days from 1970-01-01 to a proleptic Gregorian date. Years are counted from March so the leap day
// ends the year, and split into 400-year eras so negative years divide down. 1970-01-01 gives 0
// and 1899-12-30 gives -25569.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Inverse of DaysFromCivil, so 0 gives 1970-01-01; months are counted from March inside and
  // mapped back to 1 to 12.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year in the March-based count.
  y = static_cast<int>(yy + (m <= 2));
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; both callers check the month before calling.
  return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

// Day index (calendar day relative to 1899-12-30) and milliseconds of the day
// into a day count; before the epoch the time is subtracted, as the format has it.
TDateTime Compose(int64_t ADay, int64_t AMsOfDay) {
  // Day -1 with 6 hours (0.25) gives -1.25, while day 1 with 6 hours gives 1.25.
  const double Fraction = static_cast<double>(AMsOfDay) / MsPerDay;
  return ADay < 0 ? static_cast<double>(ADay) - Fraction : static_cast<double>(ADay) + Fraction;
}

}  // namespace

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                         int AMillisecond) {
  // The year must be 1 to 9999 and each field in its usual range, else this throws. 2000-01-01
  // 00:00 gives 36526, and 1899-12-30 12:00 gives 0.5.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > DaysInMonth(AYear, AMonth) || AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 ||
      ASecond < 0 || ASecond > 59 || AMillisecond < 0 || AMillisecond > 999)
    throw EPVException("Invalid argument to date encode");
  const int64_t Day = DaysFromCivil(AYear, AMonth, ADay) - UnixDayOfEpoch;
  return Compose(Day, ((AHour * 60LL + AMinute) * 60 + ASecond) * 1000 + AMillisecond);
}

TDateTimeParts DecodeDateTime(TDateTime AValue) {
  TDateTimeParts P;
  // Non-finite values and those past 3,000,000 days either way return a default-constructed
  // TDateTimeParts.
  if (!std::isfinite(AValue) || std::fabs(AValue) > 3'000'000.0) return P;
  double Whole = std::trunc(AValue);
  // For negative values too, the fraction's magnitude is the time of day, matching Compose: -1.25
  // decodes as 1899-12-29 06:00.
  int64_t Ms = std::llround(std::fabs(AValue - Whole) * MsPerDay);
  int64_t Day = static_cast<int64_t>(Whole);
  // Rounding to milliseconds can reach a full day, as with a fraction of 0.9999999999; it is
  // carried into the day.
  if (Ms >= MsPerDay) {
    Ms -= MsPerDay;
    ++Day;
  }
  CivilFromDays(Day + UnixDayOfEpoch, P.Year, P.Month, P.Day);
  P.Millisecond = static_cast<int>(Ms % 1000);
  P.Second = static_cast<int>(Ms / 1000 % 60);
  P.Minute = static_cast<int>(Ms / 60000 % 60);
  P.Hour = static_cast<int>(Ms / 3600000);
  return P;
}

TDateTime TimePointToDateTime(std::chrono::system_clock::time_point ATime) {
  const int64_t UnixMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(ATime.time_since_epoch()).count();
  // Floor division puts instants before 1970 on the earlier day: -1 ms becomes day -1 at
  // 86,399,999 ms.
  int64_t Day = UnixMs / MsPerDay;
  int64_t Ms = UnixMs % MsPerDay;
  if (Ms < 0) {
    Ms += MsPerDay;
    --Day;
  }
  return Compose(Day - UnixDayOfEpoch, Ms);
}

std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime AValue) {
  // Goes through the calendar parts, so the time point has whole milliseconds and a negative day
  // number is read as Compose writes it.
  const TDateTimeParts P = DecodeDateTime(AValue);
  const int64_t Day = DaysFromCivil(P.Year, P.Month, P.Day);
  const int64_t Ms =
      Day * MsPerDay + ((P.Hour * 60LL + P.Minute) * 60 + P.Second) * 1000 + P.Millisecond;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(Ms));
}

TDateTime Now() {
  // The fields come from localtime_r, so the value is local wall-clock time, unlike
  // ISO8601ToDateTime, which yields UTC.
  const auto Clock = std::chrono::system_clock::now();
  const std::time_t Seconds = std::chrono::system_clock::to_time_t(Clock);
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  // The milliseconds come from the same clock reading as the seconds; they are negative only
  // before 1970, where 0 is used.
  const auto Ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock.time_since_epoch()).count() %
      1000;
  const int64_t Day =
      DaysFromCivil(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) - UnixDayOfEpoch;
  const int Second = Local.tm_sec > 59 ? 59 : Local.tm_sec;  // a leap second stays in its minute
  return Compose(Day,
                 ((Local.tm_hour * 60LL + Local.tm_min) * 60 + Second) * 1000 + (Ms < 0 ? 0 : Ms));
}

namespace Detail {

void AppendPadded(std::string& AOut, int AValue, int AWidth) {
  // Zero-pads the digits to AWidth after any minus sign: 7 with width 2 gives "07", and -5 with
  // width 4 gives "-0005".
  char Buf[16];
  if (AValue < 0) {
    AOut.push_back('-');
    AValue = -AValue;
  }
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, AValue);
  for (int N = static_cast<int>(End - Buf); N < AWidth; ++N) AOut.push_back('0');
  AOut.append(Buf, End);
}

void AppendDateTime(std::string& AOut, TDateTime AValue) {
  // Always writes the UTC form with three millisecond digits: 0.5 becomes
  // "1899-12-30T12:00:00.000Z".
  const TDateTimeParts P = DecodeDateTime(AValue);
  AppendPadded(AOut, P.Year, 4);
  AOut.push_back('-');
  AppendPadded(AOut, P.Month, 2);
  AOut.push_back('-');
  AppendPadded(AOut, P.Day, 2);
  AOut.push_back('T');
  AppendPadded(AOut, P.Hour, 2);
  AOut.push_back(':');
  AppendPadded(AOut, P.Minute, 2);
  AOut.push_back(':');
  AppendPadded(AOut, P.Second, 2);
  AOut.push_back('.');
  AppendPadded(AOut, P.Millisecond, 3);
  AOut.push_back('Z');
}

}  // namespace Detail

std::string DateTimeToISO8601(TDateTime AValue) {
  std::string S;
  Detail::AppendDateTime(S, AValue);
  return S;
}

namespace {

// Reads up to AMax digits (at least AMin) at APos.
bool ReadDigits(std::string_view S, size_t& APos, size_t AMin, size_t AMax, int& AValue) {
  // Stops at the first non-digit or after AMax digits. APos moves past what was read even when
  // fewer than AMin digits make it return false.
  size_t N = 0;
  AValue = 0;
  while (APos < S.size() && N < AMax && S[APos] >= '0' && S[APos] <= '9') {
    AValue = AValue * 10 + (S[APos] - '0');
    ++APos;
    ++N;
  }
  return N >= AMin;
}

[[noreturn]] void Fail(const char* APrefix, std::string_view AText) {
  // The whole input, cut to 64 bytes, follows the prefix.
  throw EPVException(APrefix + Detail::Excerpt(AText));
}

// True when AText begins with hours and minutes, with or without a colon.
bool StartsWithTime(std::string_view AText) {
  // True for "15:18" or "1518" at the start of the text.
  size_t P = 0;
  int Value = 0;
  if (!ReadDigits(AText, P, 2, 2, Value)) return false;
  if (P < AText.size() && AText[P] == ':') ++P;
  return ReadDigits(AText, P, 2, 2, Value);
}

}  // namespace

TDateTime ISO8601ToDateTime(std::string_view AText) {
  // Reads a date as YYYY-M-D (one or two digits each) or YYYYMMDD. After a T or a blank it reads a
  // time as hh[:]mm[[:]ss[.fraction]], then Z or ±hh[[:]mm]. Each part is range-checked, and a
  // failure throws with the text quoted. The result is in UTC.
  constexpr const char* BadDate = "Invalid date string: ";
  constexpr const char* BadTime = "Invalid time string: ";
  constexpr const char* BadOffset = "Invalid time Offset string: ";
  // The first T anywhere splits date from time, so the date part ends there.
  const size_t Split = AText.find('T');
  const std::string_view DatePart = AText.substr(0, Split);

  // Year, month and day are all required; text after the day is ignored.
  if (DatePart.size() < 4) Fail(BadDate, AText);
  size_t Pos = 0;
  int Year = 0, Month = 0, Day = 0;
  // The year takes exactly four digits. A dash then selects the extended form; otherwise the basic
  // form needs a two-digit month and day, so "2016" alone fails.
  bool DateRead = ReadDigits(DatePart, Pos, 4, 4, Year);
  if (DateRead && Pos < DatePart.size() && DatePart[Pos] == '-') {
    ++Pos;
    DateRead = ReadDigits(DatePart, Pos, 1, 2, Month) && Pos < DatePart.size() &&
               DatePart[Pos++] == '-' && ReadDigits(DatePart, Pos, 1, 2, Day);
  } else {
    DateRead =
        DateRead && ReadDigits(DatePart, Pos, 2, 2, Month) && ReadDigits(DatePart, Pos, 2, 2, Day);
  }
  // The day is checked against its month, so "2015-02-29" fails.
  if (!DateRead || Year < 1 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    Fail(BadDate, AText);

  // The API writes a blank in place of the T ("2016-05-19 15:18:24"); after a
  // blank, text that does not begin with a time is ignored like any text after
  // the day, and a time is read as after a T.
  std::string_view TimePart;
  bool HasTime = Split != std::string_view::npos;
  if (HasTime) {
    TimePart = AText.substr(Split + 1);
  } else if (Pos < AText.size() && AText[Pos] == ' ' && StartsWithTime(AText.substr(Pos + 1))) {
    TimePart = AText.substr(Pos + 1);
    HasTime = true;
  }

  int64_t MsOfDay = 0;
  int64_t OffsetMinutes = 0;
  if (HasTime) {
    // Blanks around the time part are trimmed before it is read.
    const std::string_view T = PVTrim(TimePart);
    size_t P = 0;
    int Hour = 0, Minute = 0, Second = 0, Ms = 0;
    if (!ReadDigits(T, P, 2, 2, Hour)) Fail(BadTime, AText);
    if (P < T.size() && T[P] == ':') ++P;
    if (!ReadDigits(T, P, 2, 2, Minute)) Fail(BadTime, AText);
    // Seconds are optional, and a fraction is read only after them.
    if (P < T.size() && (T[P] == ':' || (T[P] >= '0' && T[P] <= '9'))) {
      if (T[P] == ':') ++P;
      if (!ReadDigits(T, P, 2, 2, Second)) Fail(BadTime, AText);
      if (P < T.size() && (T[P] == '.' || T[P] == ',')) {
        ++P;
        // The first fraction digit counts hundreds of milliseconds: ".5" gives 500, ".1234" gives
        // 123.4 rounded to 123, and ".9996" gives 1000.
        double Scale = 100.0, Fraction = 0.0;
        const size_t Start = P;
        while (P < T.size() && T[P] >= '0' && T[P] <= '9') {
          Fraction += (T[P] - '0') * Scale;
          Scale /= 10.0;
          ++P;
        }
        if (P == Start) Fail(BadTime, AText);
        Ms = static_cast<int>(std::lround(Fraction));
      }
    }
    if (P < T.size()) {
      const char Zone = T[P];
      if (Zone == 'Z' || Zone == 'z') {
        ++P;
      } else if (Zone == '+' || Zone == '-') {
        ++P;
        int OffHour = 0, OffMinute = 0;
        if (!ReadDigits(T, P, 2, 2, OffHour)) Fail(BadOffset, AText);
        // Minutes are optional, but a colon promises them.
        const bool Colon = P < T.size() && T[P] == ':';
        if (Colon) ++P;
        // Minutes follow unless the hour ends the text: "+05" and "+0530" are read, and "+05:"
        // fails.
        if ((Colon || P < T.size()) && !ReadDigits(T, P, 2, 2, OffMinute)) Fail(BadOffset, AText);
        if (OffHour > 23 || OffMinute > 59) Fail(BadOffset, AText);
        // "-03:30" gives -210 minutes.
        OffsetMinutes = static_cast<int64_t>(OffHour * 60 + OffMinute) * (Zone == '-' ? -1 : 1);
      }
      // Any text left after the zone fails, as in "10:00Z extra".
      if (P != T.size()) Fail(BadTime, AText);
    }
    // 24:00, :60 and a rounded 1000 ms roll over into the next unit.
    if (Hour > 24 || Minute > 59 || Second > 60 || Ms > 1000) Fail(BadTime, AText);
    // "24:00" gives a full day of milliseconds, which the division below carries into the next
    // day.
    MsOfDay = ((Hour * 60LL + Minute) * 60 + Second) * 1000 + Ms;
  }
  // The value is kept in UTC: an offset is taken away.
  int64_t Total = (DaysFromCivil(Year, Month, Day) - UnixDayOfEpoch) * MsPerDay + MsOfDay -
                  OffsetMinutes * 60'000;
  // Floor division keeps the time of day non-negative for results before 1899-12-30, which Compose
  // then writes with the time subtracted. For example, "2016-05-19T01:00+02:00" lands at 23:00 on
  // 18 May.
  int64_t DayIndex = Total / MsPerDay;
  int64_t Rest = Total % MsPerDay;
  if (Rest < 0) {
    Rest += MsPerDay;
    --DayIndex;
  }
  return Compose(DayIndex, Rest);
}

// ---------------------------------------------------------------------------
// Numbers

TFormatSettings& FormatSettings() {
  // Built once. The decimal separator is the radix character of the environment's LC_NUMERIC
  // locale when that is a single byte; otherwise TFormatSettings keeps its default. The reference
  // is mutable, so a change affects every later FloatToStr and StrToFloat.
  static TFormatSettings Settings = [] {
    TFormatSettings S;
    if (locale_t L = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
      const char* Radix = nl_langinfo_l(RADIXCHAR, L);
      if (Radix && Radix[0] && !Radix[1]) S.DecimalSeparator = Radix[0];
      freelocale(L);
    }
    return S;
  }();
  return Settings;
}

namespace {
// Taken at start, before the program can change the environment.
[[maybe_unused]] const bool FormatSettingsReady = (FormatSettings(), true);
}  // namespace

// Uses the given separator instead of the configured one.
std::string FloatToStr(double AValue, char ADecimalSeparator) {
  std::string S;
  Detail::AppendGeneral15(S, AValue, ADecimalSeparator);
  return S;
}

std::string FloatToStr(double AValue) {
  // Uses the current separator: with ',' the value 1.5 becomes "1,5".
  return FloatToStr(AValue, FormatSettings().DecimalSeparator);
}

double StrToFloat(std::string_view AText) {
  // Only the configured separator is accepted. With ',' the text "1,5" reads as 1.5, while "1.5"
  // is refused, since its point becomes a byte ParseDecimal rejects. With '.' the first branch
  // keeps the point as the separator. Grouping separators are refused.
  const char Sep = FormatSettings().DecimalSeparator;
  std::string_view T = PVTrim(AText);
  std::string Norm;
  Norm.reserve(T.size());
  for (char C : T) {
    if (C == Sep)
      Norm.push_back('.');
    else if (C == '.')
      Norm.push_back('\x01');  // a point is no decimal separator here
    else
      Norm.push_back(C);
  }
  double V = 0;
  // The message quotes the text before trimming.
  if (!Detail::ParseDecimal(Norm, V))
    throw EPVException("'" + std::string(AText) + "' is not a valid floating point value");
  return V;
}

int32_t StrToInt(std::string_view AText) {
  // Bytes up to space are trimmed from both ends and a '+' is dropped. Values outside 32 bits make
  // from_chars fail, so "2147483648" throws.
  std::string_view T = PVTrim(AText);
  if (!T.empty() && T.front() == '+') T.remove_prefix(1);
  int32_t V = 0;
  auto [End, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
  if (T.empty() || Ec != std::errc() || End != T.data() + T.size())
    throw EPVException("'" + std::string(AText) + "' is not a valid integer value");
  return V;
}

// ---------------------------------------------------------------------------
// Failures

EPVException::EPVException(const std::string& AMessage, int AHttpStatus, std::string AError,
                           std::string AErrorDescription)
    : std::runtime_error(AMessage),
      FHttpStatus(AHttpStatus),
      FError(std::move(AError)),
      FErrorDescription(std::move(AErrorDescription)) {}

// Copies the source's request id, status and error texts; only the message changes.
EPVException::EPVException(const std::string& AMessage, const EPVException& AFrom)
    : std::runtime_error(AMessage),
      FRequestId(AFrom.FRequestId),
      FHttpStatus(AFrom.FHttpStatus),
      FError(AFrom.FError),
      FErrorDescription(AFrom.FErrorDescription) {}

EPVTransportError::EPVTransportError(const std::string& AMessage, int ACode, TTransportKind AKind,
                                     bool ARequestSent)
    : EPVException(AMessage), FCode(ACode), FKind(AKind), FRequestSent(ARequestSent) {}

// Keeps the code, kind and sent flag along with the base fields.
EPVTransportError::EPVTransportError(const std::string& AMessage, const EPVTransportError& AFrom)
    : EPVException(AMessage, AFrom),
      FCode(AFrom.FCode),
      FKind(AFrom.FKind),
      FRequestSent(AFrom.FRequestSent) {}

// The label goes in front; the type and every field stay, so that callers can
// still tell a time-out from a refusal after any number of wrappings.
void RethrowWithLabel(std::string_view APrefix) {
  // Must be called while an exception is being handled, since the bare throw rethrows it. Catches
  // are tried in order, so a type listed after one of its bases would be caught as that base and
  // lose its type. Standard and unknown exceptions become a plain EPVException.
  const auto Labelled = [&](const std::exception& E) { return std::string(APrefix) + E.what(); };
  try {
    throw;
  } catch (const EPVTransportError& E) {
    throw EPVTransportError(Labelled(E), E);
  } catch (const EPVAuthError& E) {
    throw EPVAuthError(Labelled(E), E);
  } catch (const EPVApiError& E) {
    throw EPVApiError(Labelled(E), E);
  } catch (const EPVException& E) {
    throw EPVException(Labelled(E), E);
  } catch (const std::exception& E) {
    throw EPVException(Labelled(E));
  } catch (...) {
    throw EPVException(std::string(APrefix) + "unknown failure");
  }
}

// ---------------------------------------------------------------------------
// Key stripping

std::string_view PVTrim(std::string_view AText) {
  // Trims every byte up to 32, control characters included, from both ends; bytes of 128 or more
  // stay.
  size_t B = 0, E = AText.size();
  while (B < E && static_cast<unsigned char>(AText[B]) <= 32) ++B;
  while (E > B && static_cast<unsigned char>(AText[E - 1]) <= 32) --E;
  return AText.substr(B, E - B);
}

bool PVIsBlank(std::string_view AText) {
  return PVTrim(AText).empty();
}

namespace {

// Lowers ASCII letters only.
char Lower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool MatchesAt(std::string_view AText, size_t APos, std::string_view APattern) {
  // Callers keep APos plus the pattern's size within the text.
  for (size_t I = 0; I < APattern.size(); ++I)
    if (Lower(AText[APos + I]) != Lower(APattern[I])) return false;
  return true;
}

// One left-to-right pass, like a replace-all: text that a removal joins
// together is not searched again.
std::string RemoveAll(const std::string& AText, std::string_view APattern) {
  // An empty pattern, or one longer than the text, leaves the text as it is. Matching ignores
  // ASCII case: removing "ab" from "aAbB" gives "aB".
  if (APattern.empty() || APattern.size() > AText.size()) return AText;
  std::string Out;
  Out.reserve(AText.size());
  size_t I = 0;
  const size_t Last = AText.size() - APattern.size();
  while (I < AText.size()) {
    if (I <= Last && MatchesAt(AText, I, APattern)) {
      I += APattern.size();
    } else {
      Out.push_back(AText[I]);
      ++I;
    }
  }
  return Out;
}

}  // namespace

std::string PVRemoveTexts(std::string AJson, std::initializer_list<std::string_view> ATexts) {
  // Patterns are removed one after another, each from the previous result.
  for (std::string_view T : ATexts) AJson = RemoveAll(AJson, T);
  return AJson;
}

std::string PVStripNullKey(std::string AJson, std::string_view AKey) {
  // Matches only compact JSON with no blanks around the colon. {"a":1,"k":null} loses ,"k":null,
  // while a lone {"k":null} has no comma and is left unchanged. The key is not escaped, and
  // matching ignores case.
  const std::string Q = "\"" + std::string(AKey) + "\"";
  return PVRemoveTexts(std::move(AJson), {Q + ":null,", "," + Q + ":null"});
}

std::string PVStripBlankKey(std::string AJson, std::string_view AKey) {
  // Like PVStripNullKey, but an empty string value is removed as well.
  const std::string Q = "\"" + std::string(AKey) + "\"";
  return PVRemoveTexts(std::move(AJson),
                       {Q + ":\"\",", Q + ":null,", "," + Q + ":\"\"", "," + Q + ":null"});
}

// ---------------------------------------------------------------------------
// Money

double PVAmountToCents(double AAmount) {
  // Rounds the amount times 100 to whole cents, half away from zero, using its
  // 15-significant-digit decimal form. So 0.285, stored slightly below, still gives 29, and 12.34
  // gives 1234.
  if (!std::isfinite(AAmount) || AAmount == 0) return 0;
  // The amount as written with 15 significant digits: d.dddddddddddddde±x.
  char Buf[64];
  auto [End, Ec] =
      std::to_chars(Buf, Buf + sizeof Buf, std::fabs(AAmount), std::chars_format::scientific, 14);
  if (Ec != std::errc()) return 0;
  std::string Digits;
  const char* P = Buf;
  for (; P < End && *P != 'e'; ++P)
    if (*P != '.') Digits.push_back(*P);
  int Exp = 0;
  std::from_chars(P + 1 + (P[1] == '+'), End, Exp);
  const double Sign = AAmount < 0 ? -1.0 : 1.0;
  // Digits of the whole cents: the exponent plus the two decimal places plus one.
  const int IntDigits = Exp + 3;
  // Amounts below 0.001 round to 0; 0.0004 has Exp -4.
  if (IntDigits < 0) return 0;
  // With Exp -3 only the first digit decides, so 0.005 is one cent and 0.004 is none.
  if (IntDigits == 0) return Digits[0] >= '5' ? Sign : 0;
  // When every digit is a whole cent there is nothing to round: 1e20 gives "100000000000000e8",
  // which is 1e22 cents.
  if (IntDigits >= static_cast<int>(Digits.size())) {
    double V = 0;
    const std::string Text =
        Digits + "e" + std::to_string(IntDigits - static_cast<int>(Digits.size()));
    std::from_chars(Text.data(), Text.data() + Text.size(), V);
    return Sign * V;
  }
  int64_t Cents = 0;
  // At most 14 digits are gathered here, which fits int64_t.
  for (int I = 0; I < IntDigits; ++I) Cents = Cents * 10 + (Digits[I] - '0');
  if (Digits[IntDigits] >= '5') ++Cents;  // half away from zero
  return Sign * static_cast<double>(Cents);
}

double PVCentsToAmount(double ACents) {
  // Non-finite input gives 0.
  if (!std::isfinite(ACents)) return 0;
  return ACents / 100.0;
}

}  // namespace PVLib

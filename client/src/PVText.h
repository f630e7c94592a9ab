// Text primitives shared by the mapping and the request code; not installed.
#pragma once

#include <pagvela/PVLib.h>

#include <string>
#include <string_view>

namespace PVLib::Detail {

// General format, at most 15 significant digits, no trailing zeros; scientific
// form (1E15, 1.5E-7) from 1E15 up and below 0.0001.
void AppendGeneral15(std::string& AOut, double AValue, char ADecimalSeparator);
// A JSON number, or null for NaN and infinities.
void AppendJsonNumber(std::string& AOut, double AValue);
// A quoted JSON string; the output is plain ASCII.
void AppendJsonString(std::string& AOut, std::string_view AUtf8);
void AppendDateTime(std::string& AOut, TDateTime AValue);
void AppendPadded(std::string& AOut, int AValue, int AWidth);
// A whole decimal number with '.' as separator, optional sign and exponent;
// false for anything else, non-finite values included.
bool ParseDecimal(std::string_view AText, double& AValue);
// A value as quoted in a failure message: at most 64 characters, then "...".
std::string Excerpt(std::string_view AValue);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string SanitizeUtf8(std::string AText);

}  // namespace PVLib::Detail

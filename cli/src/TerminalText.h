// The text forms the command line prints: amounts, date-times, identifiers,
// and values from the API made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace PagvelaCli {

// Whole cents as reais, "R$ 1234.56" (a point, as the items are written).
std::string FormatReais(double ACents);

// Whole cents as reais with thousands grouped, "R$ 7,200.00", for sums a
// reader must not misread by a digit.
std::string FormatReaisGrouped(double ACents);

// A date-time of an answer for the terminal: one with a zone (Z or an offset)
// in the local zone, "YYYY-MM-DD HH:MM:SS"; one without is the API's own wall
// clock and is shown as written.
std::string FormatWhen(std::string_view AText);

// A whole number written without a fraction ("1001", not "1001.0").
std::string FormatId(double AValue);

// AText with everything a terminal would act on written as a visible escape:
// control characters (C0, DEL) and bytes that are not UTF-8 as "\x1b", C1
// controls, bidirectional embeddings, overrides and isolates, and the line and
// paragraph separators as "\u009b". Anything else is kept, so that a status or
// a name cannot clear the screen, retitle the terminal or overprint a line.
std::string Printable(std::string_view AText);

// A JSON answer for the terminal, unchanged unless it carries what Printable
// escapes: inside strings those become JSON escapes ("\u001b", "\u009b"),
// which a JSON reader takes for the same characters; a carriage return between
// values becomes a blank. Bytes outside strings that JSON does not allow (the
// answer is then no JSON) are escaped as Printable does.
std::string PrintableJson(std::string_view AText);

}  // namespace PagvelaCli

#pragma once

// Bytes from outside turned into text for one use: percent-decoding of a path,
// HTML for a page, and a log line that cannot drive the terminal showing it.

#include <optional>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

std::optional<std::string> PercentDecode(std::string_view AText);
std::string HtmlEscape(std::string_view AText);
// AText with every control character (C0, DEL, C1), every byte that is not
// UTF-8 and every backslash written as \xHH (\\ for the backslash): what is
// logged can then never drive the terminal that shows it.
std::string EscapeForLog(std::string_view AText);

}  // namespace PagvelaSandbox::Detail

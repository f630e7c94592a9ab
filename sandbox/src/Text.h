#pragma once

// Small text helpers shared across the sandbox.

#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

bool EqualsNoCase(std::string_view ALeft, std::string_view ARight);
// AText without the control characters and blanks around it.
std::string Trim(std::string_view AText);

}  // namespace PagvelaSandbox::Detail

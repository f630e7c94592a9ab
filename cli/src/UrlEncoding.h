// Text that goes into a request's path.
#pragma once

#include <string>
#include <string_view>

namespace PagvelaCli {

// A path segment: unreserved characters kept, anything else percent-encoded,
// "." and ".." too, so that no text can leave its segment.
std::string EncodeSegment(std::string_view AText);

}  // namespace PagvelaCli

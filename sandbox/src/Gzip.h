#pragma once

// gzip for answers: whether a request accepts it, and the compressed bodies.

#include <cstddef>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

bool AcceptsGzip(std::string_view AAcceptEncoding);
std::string GzipCompress(std::string_view AData);
std::string GzipOfZeros(size_t ACount);

}  // namespace PagvelaSandbox::Detail

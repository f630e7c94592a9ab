#include "Gzip.h"

#include "Text.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace PagvelaSandbox::Detail {

namespace {
std::string Deflate(const char* AData, size_t ASize, size_t ARepeatZeros) {
  z_stream zs{};
  if (deflateInit2(&zs, ARepeatZeros ? 9 : 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  char buf[16384];
  auto pump = [&](const char* in, size_t n, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  if (ARepeatZeros) {
    static const std::string zeros(1 << 16, '\0');
    size_t left = ARepeatZeros;
    while (left > 0) {
      const size_t n = std::min(left, zeros.size());
      left -= n;
      pump(zeros.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
  } else {
    pump(AData, ASize, Z_FINISH);
  }
  deflateEnd(&zs);
  return out;
}
}  // namespace

std::string GzipCompress(std::string_view AData) {
  return Deflate(AData.data(), AData.size(), 0);
}

std::string GzipOfZeros(size_t ACount) {
  if (ACount == 0) return Deflate("", 0, 0);
  return Deflate(nullptr, 0, ACount);
}

bool AcceptsGzip(std::string_view AAcceptEncoding) {
  size_t start = 0;
  while (start <= AAcceptEncoding.size()) {
    size_t comma = AAcceptEncoding.find(',', start);
    if (comma == std::string_view::npos) comma = AAcceptEncoding.size();
    std::string_view item = AAcceptEncoding.substr(start, comma - start);
    start = comma + 1;
    const size_t semi = item.find(';');
    const std::string name = Trim(item.substr(0, semi));
    bool zeroQ = false;
    if (semi != std::string_view::npos) {
      const std::string param = Trim(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string q = Trim(std::string_view(param).substr(2));
        zeroQ = !q.empty() &&
                std::all_of(q.begin(), q.end(), [](char c) { return c == '0' || c == '.'; });
      }
    }
    if ((EqualsNoCase(name, "gzip") || EqualsNoCase(name, "x-gzip")) && !zeroQ) return true;
  }
  return false;
}

}  // namespace PagvelaSandbox::Detail

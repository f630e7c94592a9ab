/*
 * Builds gzip bodies with zlib and reads an Accept-Encoding header to decide whether a client
 * takes gzip. GzipCompress and GzipOfZeros both run through Deflate, which either compresses the
 * given bytes in one call or streams a count of zero bytes from a shared 64 KiB buffer.
 * AcceptsGzip splits the header on commas and accepts gzip or x-gzip unless its q value is zero.
 */
#include "Gzip.h"

#include "Text.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace PagvelaSandbox::Detail {

namespace {
// A non-zero ARepeatZeros selects the zero stream and ignores AData and ASize. A zero ARepeatZeros
// compresses AData. Throws std::runtime_error if zlib cannot be set up.
std::string Deflate(const char* AData, size_t ASize, size_t ARepeatZeros) {
  z_stream Zs{};
  // A window and hash table no larger than the body: zlib's full-size ones
  // (a quarter of a megabyte, cleared on every call) cost more than
  // compressing a small answer.
  int WindowBits = 15, MemLevel = 8;
  if (!ARepeatZeros) {
    // The window grows from 2^9 until it covers the body. Example: ASize 1000 stops at WindowBits
    // 10 (1024) with MemLevel 3. An empty body keeps 9.
    WindowBits = 9;
    while (WindowBits < 15 && (size_t{1} << WindowBits) < ASize) ++WindowBits;
    MemLevel = std::max(1, WindowBits - 7);
  }
  // Adding 16 to the window bits makes zlib write a gzip header and trailer. Zero streams use
  // level 9 and the full window, since long runs compress well.
  if (deflateInit2(&Zs, ARepeatZeros ? 9 : 6, Z_DEFLATED, WindowBits + 16, MemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string Out;
  char Buf[16384];
  auto Pump = [&](const char* In, size_t N, int Flush) {
    Zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In));
    Zs.avail_in = static_cast<uInt>(N);
    // Drains zlib through Buf: a completely filled Buf means more output may be pending, so the
    // loop runs again.
    do {
      Zs.next_out = reinterpret_cast<Bytef*>(Buf);
      Zs.avail_out = sizeof Buf;
      deflate(&Zs, Flush);
      Out.append(Buf, sizeof Buf - Zs.avail_out);
    } while (Zs.avail_out == 0);
  };
  if (ARepeatZeros) {
    static const std::string Zeros(1 << 16, '\0');
    size_t Left = ARepeatZeros;
    // Example: 150000 zeros go in as 65536, 65536 and 18928 bytes, with only the last chunk
    // carrying Z_FINISH.
    while (Left > 0) {
      const size_t N = std::min(Left, Zeros.size());
      Left -= N;
      Pump(Zeros.data(), N, Left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
  } else {
    Pump(AData, ASize, Z_FINISH);
  }
  deflateEnd(&Zs);
  return Out;
}
}  // namespace

std::string GzipCompress(std::string_view AData) {
  return Deflate(AData.data(), AData.size(), 0);
}

std::string GzipOfZeros(size_t ACount) {
  // A zero count cannot take the zero path, because 0 selects AData, so an empty body is
  // compressed to get a valid empty gzip stream.
  if (ACount == 0) return Deflate("", 0, 0);
  return Deflate(nullptr, 0, ACount);
}

bool AcceptsGzip(std::string_view AAcceptEncoding) {
  size_t Start = 0;
  // The <= lets an empty header or a trailing comma still yield one empty item. Start then passes
  // the end and the loop stops. An empty header returns false.
  while (Start <= AAcceptEncoding.size()) {
    size_t Comma = AAcceptEncoding.find(',', Start);
    if (Comma == std::string_view::npos) Comma = AAcceptEncoding.size();
    std::string_view Item = AAcceptEncoding.substr(Start, Comma - Start);
    Start = Comma + 1;
    const size_t Semi = Item.find(';');
    const std::string Name = Trim(Item.substr(0, Semi));
    bool ZeroQ = false;
    if (Semi != std::string_view::npos) {
      const std::string Param = Trim(Item.substr(Semi + 1));
      // Only a q parameter placed right after the first ';' is examined. A value made only of '0'
      // and '.' counts as a refusal, so "gzip;q=0" is false while "x-gzip, br" is true.
      if (Param.size() >= 2 && (Param[0] == 'q' || Param[0] == 'Q') && Param[1] == '=') {
        const std::string Q = Trim(std::string_view(Param).substr(2));
        ZeroQ = !Q.empty() &&
                std::all_of(Q.begin(), Q.end(), [](char C) { return C == '0' || C == '.'; });
      }
    }
    if ((EqualsNoCase(Name, "gzip") || EqualsNoCase(Name, "x-gzip")) && !ZeroQ) return true;
  }
  return false;
}

}  // namespace PagvelaSandbox::Detail

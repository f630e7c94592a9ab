// gzip negotiation and the compressed answers.

#include "Gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace PagvelaSandbox::Detail;

namespace {

// Window bits 15 + 16 make inflate read only the gzip format. The loop runs while inflate returns
// Z_OK, and the EXPECT checks that it then stopped at the end of the stream rather than on an
// error.
std::string Gunzip(const std::string& AData) {
  z_stream Zs{};
  EXPECT_EQ(inflateInit2(&Zs, 15 + 16), Z_OK);
  Zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  Zs.avail_in = static_cast<uInt>(AData.size());
  std::string Out;
  char Buf[65536];
  int R;
  do {
    Zs.next_out = reinterpret_cast<Bytef*>(Buf);
    Zs.avail_out = sizeof Buf;
    R = inflate(&Zs, Z_NO_FLUSH);
    Out.append(Buf, sizeof Buf - Zs.avail_out);
  } while (R == Z_OK);
  inflateEnd(&Zs);
  EXPECT_EQ(R, Z_STREAM_END);
  return Out;
}

}  // namespace

// Codings compare without case and as whole tokens, so "gzipped" does not count. q=0 turns gzip
// off, and x-gzip counts as gzip.
TEST(Encoding, AcceptEncodingNegotiation) {
  const std::pair<const char*, bool> Cases[] = {
      {"gzip, deflate, identity", true},
      {"GZIP", true},
      {"deflate, gzip;q=0.5", true},
      {"identity", false},
      {"", false},
      {"gzip;q=0", false},
      {"gzip; q=0.0, deflate", false},
      {"x-gzip", true},
      {"gzipped", false},
  };
  for (const auto& [Header, Gzip] : Cases) EXPECT_EQ(AcceptsGzip(Header), Gzip) << Header;
}

// Text with accented UTF-8 survives the round trip. 8 MiB of zeros compress to less than 64 KiB
// and inflate back to exactly those zeros.
TEST(Encoding, GzipRoundTripsAndBombInflatesToZeros) {
  const std::string Text = "{\"error_description\":\"Cobrança não encontrada.\"}";
  EXPECT_EQ(Gunzip(GzipCompress(Text)), Text);
  const std::string Bomb = GzipOfZeros(8u << 20);
  EXPECT_LT(Bomb.size(), 64u << 10);
  EXPECT_EQ(Gunzip(Bomb), std::string(8u << 20, '\0'));
}

// gzip negotiation and the compressed answers.

#include "Gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace PagvelaSandbox::Detail;

namespace {

std::string Gunzip(const std::string& AData) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  zs.avail_in = static_cast<uInt>(AData.size());
  std::string out;
  char buf[65536];
  int r;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (r == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(r, Z_STREAM_END);
  return out;
}

}  // namespace

TEST(Encoding, AcceptEncodingNegotiation) {
  const std::pair<const char*, bool> cases[] = {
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
  for (const auto& [header, gzip] : cases) EXPECT_EQ(AcceptsGzip(header), gzip) << header;
}

TEST(Encoding, GzipRoundTripsAndBombInflatesToZeros) {
  const std::string text = "{\"error_description\":\"Cobrança não encontrada.\"}";
  EXPECT_EQ(Gunzip(GzipCompress(text)), text);
  const std::string bomb = GzipOfZeros(8u << 20);
  EXPECT_LT(bomb.size(), 64u << 10);
  EXPECT_EQ(Gunzip(bomb), std::string(8u << 20, '\0'));
}

// What bearer tokens are made of and how Basic credentials are decoded.

#include "Tokens.h"

#include <gtest/gtest.h>

using namespace PagvelaSandbox::Detail;

TEST(Tokens, Base64DecodesPaddedTextOnly) {
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_FALSE(DecodeBase64("YWJ").has_value());
  EXPECT_FALSE(DecodeBase64("Y!Jj").has_value());
}

TEST(Tokens, SeededRandomIsDeterministicAndUuidShaped) {
  TRandom a(7), b(7), c(8);
  const std::string ua = a.Uuid();
  EXPECT_EQ(ua, b.Uuid());
  EXPECT_NE(ua, c.Uuid());
  ASSERT_EQ(ua.size(), 36u);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(ua[i], '-');
  EXPECT_EQ(ua[14], '4');
  EXPECT_NE(std::string("89ab").find(ua[19]), std::string::npos);
  EXPECT_EQ(a.Alnum(48), b.Alnum(48));
}

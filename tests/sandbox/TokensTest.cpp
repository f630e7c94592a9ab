// What bearer tokens are made of and how Basic credentials are decoded.

#include "Tokens.h"

#include <gtest/gtest.h>

using namespace PagvelaSandbox::Detail;

// Each four-character group decodes to up to three bytes, with "=" padding shortening the last
// one; "YWJ" is refused because its length is not a multiple of four, and "Y!Jj" because "!" is
// outside the alphabet.
TEST(Tokens, Base64DecodesPaddedTextOnly) {
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_FALSE(DecodeBase64("YWJ").has_value());
  EXPECT_FALSE(DecodeBase64("Y!Jj").has_value());
}

// Generators with equal seeds must give equal values. Index 14 holds version nibble '4' and index
// 19 one of '8' to 'b', as in a random UUID.
TEST(Tokens, SeededRandomIsDeterministicAndUuidShaped) {
  TRandom A(7), B(7), C(8);
  const std::string Ua = A.Uuid();
  EXPECT_EQ(Ua, B.Uuid());
  EXPECT_NE(Ua, C.Uuid());
  ASSERT_EQ(Ua.size(), 36u);
  for (size_t I : {8u, 13u, 18u, 23u}) EXPECT_EQ(Ua[I], '-');
  EXPECT_EQ(Ua[14], '4');
  EXPECT_NE(std::string("89ab").find(Ua[19]), std::string::npos);
  EXPECT_EQ(A.Alnum(48), B.Alnum(48));
}

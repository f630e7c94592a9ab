// A payer's CPF, CNPJ and e-mail address.

#include "Documents.h"

#include <gtest/gtest.h>

using namespace PagvelaSandbox::Detail;

TEST(DocumentNumbers, CpfAndCnpjCheckDigits) {
  struct TCase {
    const char* Text;
    bool Cpf;
    const char* Expected;  // nullptr: refused
  };
  const TCase Cases[] = {
      {"52998224725", true, "52998224725"},
      {"529.982.247-25", true, "52998224725"},
      {"52998224724", true, nullptr},     // last check digit wrong
      {"52998224715", true, nullptr},     // first check digit wrong
      {"11111111111", true, nullptr},     // repeated digits pass the sums but are no CPF
      {"5299822472", true, nullptr},      // too short
      {"529982247250", true, nullptr},    // too long
      {"529 982 247 25", true, nullptr},  // blanks are not punctuation of a CPF
      {"5299822472a", true, nullptr},
      {"11222333000181", false, "11222333000181"},
      {"11.222.333/0001-81", false, "11222333000181"},
      {"11222333000182", false, nullptr},
      {"11222333000191", false, nullptr},
      {"00000000000000", false, nullptr},
      {"1122233300018", false, nullptr},
  };
  for (const auto& C : Cases) {
    const auto Got = C.Cpf ? NormalizeCpf(C.Text) : NormalizeCnpj(C.Text);
    if (C.Expected) {
      ASSERT_TRUE(Got.has_value()) << C.Text;
      EXPECT_EQ(*Got, C.Expected) << C.Text;
    } else {
      EXPECT_FALSE(Got.has_value()) << C.Text;
    }
  }
}

TEST(EmailAddresses, AcceptsOrdinaryAddressesOnly) {
  const std::pair<const char*, bool> Cases[] = {
      {"ana@example.com", true},
      {"ana.lima+boletos@mail.example.com.br", true},
      {"", false},
      {"ana", false},
      {"@example.com", false},
      {"ana@", false},
      {"ana@example", false},
      {"ana@@example.com", false},
      {"ana lima@example.com", false},
      {"ana@exa mple.com", false},
      {"ana@-example.com", false},
      {"ana@example..com", false},
      {".ana@example.com", false},
      {"ana@example.c0m", false},
  };
  for (const auto& [Text, Ok] : Cases) EXPECT_EQ(IsValidEmail(Text), Ok) << Text;
}

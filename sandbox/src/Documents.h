#pragma once

// What identifies a payer: CPF and CNPJ numbers with their check digits, and
// an e-mail address.

#include <optional>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

// Digits of a CPF / CNPJ when it is well formed (punctuation allowed) with right
// check digits; nullopt otherwise.
std::optional<std::string> NormalizeCpf(std::string_view AText);
std::optional<std::string> NormalizeCnpj(std::string_view AText);
bool IsValidEmail(std::string_view AText);

}  // namespace PagvelaSandbox::Detail

/*
 * Issues and checks bearer tokens, and checks Basic client credentials and the client_credentials
 * grant body. TTokens keeps each issued token with its steady-clock expiry in a map guarded by
 * FMutex. Issue prunes expired entries and adds one, Authorizes looks a token up, and ExpireAll
 * clears the map. BasicCredentialsMatch decodes the header with DecodeBase64 and compares both
 * halves through digests.
 */
#include "Tokens.h"

#include "PVJsonReader.h"
#include "Text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  // Only the first bytes are folded and compared, so "BEARER x" matches the prefix "bearer ".
  return AText.size() >= APrefix.size() && EqualsNoCase(AText.substr(0, APrefix.size()), APrefix);
}

bool ConstantTimeEquals(std::string_view ALeft, std::string_view ARight) {
  // Compare digests so neither the length nor the first difference leaks.
  unsigned char Da[EVP_MAX_MD_SIZE], Db[EVP_MAX_MD_SIZE];
  unsigned int La = 0, Lb = 0;
  EVP_Digest(ALeft.data(), ALeft.size(), Da, &La, EVP_sha256(), nullptr);
  EVP_Digest(ARight.data(), ARight.size(), Db, &Lb, EVP_sha256(), nullptr);
  return La == Lb && CRYPTO_memcmp(Da, Db, La) == 0 && ALeft.size() == ARight.size();
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view AText) {
  std::string Text(Trim(AText));
  if (Text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock writes three bytes for every four characters, padding included, so the buffer
  // is sized for that and the padding bytes are cut afterwards. Example: 8 characters ending in
  // "==" give N = 6 and Pad = 2, leaving 4 bytes.
  std::string Out(Text.size() / 4 * 3, '\0');
  // An empty or all-blank input decodes to an empty string.
  if (Text.empty()) return Out;
  const int N = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                                reinterpret_cast<const unsigned char*>(Text.data()),
                                static_cast<int>(Text.size()));
  // A character outside the base64 alphabet makes EVP_DecodeBlock return a negative count.
  if (N < 0) return std::nullopt;
  size_t Pad = 0;
  if (Text.back() == '=') ++Pad;
  if (Text.size() >= 2 && Text[Text.size() - 2] == '=') ++Pad;
  Out.resize(static_cast<size_t>(N) - Pad);
  return Out;
}

TTokens::TTokens(uint64_t ASeed, int ALifetimeSeconds)
    : FLifetime(std::max(0, ALifetimeSeconds)),
      FRandom(ASeed ? ASeed ^ 0x9E3779B97F4A7C15ULL : 0) {}

std::string TTokens::Issue(std::string* ARefresh) {
  std::lock_guard<std::mutex> Lock(FMutex);
  const auto Now = std::chrono::steady_clock::now();
  // Expired tokens are pruned only here, because Authorizes is const and only reads.
  std::erase_if(FExpiry, [&](const auto& AToken) { return AToken.second <= Now; });
  std::string Token = FRandom.Alnum(48);
  // The refresh token is not stored, so it never passes Authorizes.
  if (ARefresh) *ARefresh = FRandom.Alnum(48);
  // With lifetime 0 the expiry equals Now. Authorizes needs the current time to be strictly
  // earlier, so it refuses such a token at once.
  FExpiry[Token] = Now + std::chrono::seconds(FLifetime);
  return Token;
}

bool TTokens::Authorizes(std::string_view AAuthorization) const {
  if (!StartsWithNoCase(AAuthorization, "bearer ")) return false;
  // Blanks after the scheme are trimmed, so "Bearer   tok " looks up "tok".
  const std::string Token = Trim(AAuthorization.substr(7));
  if (Token.empty()) return false;
  std::lock_guard<std::mutex> Lock(FMutex);
  auto It = FExpiry.find(Token);
  return It != FExpiry.end() && std::chrono::steady_clock::now() < It->second;
}

void TTokens::ExpireAll() {
  std::lock_guard<std::mutex> Lock(FMutex);
  FExpiry.clear();
}

bool BasicCredentialsMatch(std::string_view AAuthorization, std::string_view AClientID,
                           std::string_view AClientSecret) {
  if (!StartsWithNoCase(AAuthorization, "basic ")) return false;
  const auto Decoded = DecodeBase64(AAuthorization.substr(6));
  if (!Decoded) return false;
  // The first colon splits id from secret, so a secret may hold colons but an id may not. Example:
  // "a:b:c" gives id "a" and secret "b:c".
  const size_t Colon = Decoded->find(':');
  if (Colon == std::string::npos) return false;
  // Both compared, always: which one was wrong must not show in the time taken.
  const bool IdOk = ConstantTimeEquals(std::string_view(*Decoded).substr(0, Colon), AClientID);
  const bool SecretOk =
      ConstantTimeEquals(std::string_view(*Decoded).substr(Colon + 1), AClientSecret);
  return IdOk && SecretOk;
}

bool IsClientCredentialsGrant(std::string_view ABody) {
  rapidjson::Document Doc;
  // Encoding validation refuses bodies that are not well-formed UTF-8. A non-object body, a
  // missing key or a non-string value all give false, and the match is case-sensitive.
  if (!PVLib::Detail::ParseJsonDocument<rapidjson::kParseValidateEncodingFlag>(ABody, Doc) ||
      !Doc.IsObject())
    return false;
  const auto Grant = Doc.FindMember("grant_type");
  return Grant != Doc.MemberEnd() && Grant->value.IsString() &&
         std::string_view(Grant->value.GetString(), Grant->value.GetStringLength()) ==
             "client_credentials";
}

}  // namespace PagvelaSandbox::Detail

#include "Tokens.h"

#include "Text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  return AText.size() >= APrefix.size() && EqualsNoCase(AText.substr(0, APrefix.size()), APrefix);
}

bool ConstantTimeEquals(std::string_view A, std::string_view B) {
  // Compare digests so neither the length nor the first difference leaks.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  EVP_Digest(A.data(), A.size(), da, &la, EVP_sha256(), nullptr);
  EVP_Digest(B.data(), B.size(), db, &lb, EVP_sha256(), nullptr);
  return la == lb && CRYPTO_memcmp(da, db, la) == 0 && A.size() == B.size();
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view AText) {
  std::string text(Trim(AText));
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

TTokens::TTokens(uint64_t ASeed, int ALifetimeSeconds)
    : FLifetime(std::max(0, ALifetimeSeconds)),
      FRandom(ASeed ? ASeed ^ 0x9E3779B97F4A7C15ULL : 0) {}

std::string TTokens::Issue(std::string* ARefresh) {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(FExpiry, [&](const auto& AToken) { return AToken.second <= now; });
  std::string token = FRandom.Alnum(48);
  if (ARefresh) *ARefresh = FRandom.Alnum(48);
  FExpiry[token] = now + std::chrono::seconds(FLifetime);
  return token;
}

bool TTokens::Authorizes(std::string_view AAuthorization) const {
  if (!StartsWithNoCase(AAuthorization, "bearer ")) return false;
  const std::string token = Trim(AAuthorization.substr(7));
  if (token.empty()) return false;
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FExpiry.find(token);
  return it != FExpiry.end() && std::chrono::steady_clock::now() < it->second;
}

void TTokens::ExpireAll() {
  std::lock_guard<std::mutex> lock(FMutex);
  FExpiry.clear();
}

bool BasicCredentialsMatch(std::string_view AAuthorization, std::string_view AClientID,
                           std::string_view AClientSecret) {
  if (!StartsWithNoCase(AAuthorization, "basic ")) return false;
  const auto decoded = DecodeBase64(AAuthorization.substr(6));
  if (!decoded) return false;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  // Both compared, always: which one was wrong must not show in the time taken.
  const bool idOk = ConstantTimeEquals(std::string_view(*decoded).substr(0, colon), AClientID);
  const bool secretOk =
      ConstantTimeEquals(std::string_view(*decoded).substr(colon + 1), AClientSecret);
  return idOk && secretOk;
}

bool IsClientCredentialsGrant(std::string_view ABody) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(ABody.data(),
                                                                                    ABody.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  const auto grant = doc.FindMember("grant_type");
  return grant != doc.MemberEnd() && grant->value.IsString() &&
         std::string_view(grant->value.GetString(), grant->value.GetStringLength()) ==
             "client_credentials";
}

}  // namespace PagvelaSandbox::Detail

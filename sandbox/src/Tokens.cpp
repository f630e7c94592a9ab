#include "Tokens.h"

#include <rapidjson/document.h>

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  return AText.size() >= APrefix.size() && EqualsNoCase(AText.substr(0, APrefix.size()), APrefix);
}

}  // namespace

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

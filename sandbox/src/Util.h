#pragma once

// Small pure helpers of the sandbox: dates, Brazilian document numbers, the
// billet's typed line, strict loopback URLs, gzip, tokens. Kept free of server
// state so the tests can drive them directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace PagvelaSandbox::Detail {

// Calendar dates as days since 1970-01-01.
std::optional<int64_t> ParseDate(std::string_view AText);  // strictly YYYY-MM-DD
std::string FormatDate(int64_t ADays);
int64_t TodayLocal();
std::string NowText();  // "YYYY-MM-DD HH:MM:SS", local time, the provider's form
// Same day of month AMonths later, clamped to the end of a shorter month.
int64_t AddMonthsClamped(int64_t ADays, int AMonths);

// Digits of a CPF / CNPJ when it is well formed (punctuation allowed) with right
// check digits; nullopt otherwise.
std::optional<std::string> NormalizeCpf(std::string_view AText);
std::optional<std::string> NormalizeCnpj(std::string_view AText);
bool IsValidEmail(std::string_view AText);

// Billet numbers: the 44-digit bar code and its 47-digit typed line
// ("AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D EEEEEEEEEEEEEE").
std::string BilletBarcode(int64_t AChargeID, int64_t AValueCents, int64_t ADueDays);
std::string TypedLine(const std::string& ABarcode);
int Mod10(std::string_view ADigits);
int Mod11(std::string_view ADigits);

struct TLoopbackUrl {
  bool Https = false;
  std::string ConnectHost;  // 127.0.0.1 or ::1; "localhost" is never resolved
  std::string HostHeader;   // as written in the URL
  int Port = 0;
  std::string PathAndQuery;
};
// Accepts only http(s) URLs on 127.0.0.1, localhost or [::1]; AWhy says why not.
std::optional<TLoopbackUrl> ParseLoopbackUrl(std::string_view AUrl, std::string* AWhy = nullptr);

bool AcceptsGzip(std::string_view AAcceptEncoding);
std::string GzipCompress(std::string_view AData);
std::string GzipOfZeros(size_t ACount);

std::optional<std::string> DecodeBase64(std::string_view AText);
std::optional<std::string> PercentDecode(std::string_view AText);
std::string HtmlEscape(std::string_view AText);
// AText with every control character (C0, DEL, C1), every byte that is not
// UTF-8 and every backslash written as \xHH (\\ for the backslash): what is
// logged can then never drive the terminal that shows it.
std::string EscapeForLog(std::string_view AText);
const char* ReasonPhrase(int AStatus);  // nullptr for codes without a standard phrase
bool ConstantTimeEquals(std::string_view A, std::string_view B);
// Writes on a socket the peer has closed raise SIGPIPE; the sandbox's own threads
// keep it blocked so a vanished client costs an EPIPE, not the process. Threads
// inherit the mask, so this also covers the threads they start.
void BlockSigpipe();
bool EqualsNoCase(std::string_view A, std::string_view B);
std::string Trim(std::string_view AText);

// Deterministic when seeded with a non-zero value.
class TRandom {
 public:
  explicit TRandom(uint64_t ASeed);
  std::string Alnum(size_t ALength);
  std::string Uuid();  // version 4 form, lowercase
  uint64_t Next() { return FEngine(); }

 private:
  std::mt19937_64 FEngine;
};

}  // namespace PagvelaSandbox::Detail

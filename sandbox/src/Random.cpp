#include "Random.h"

#include <cstdio>

namespace PagvelaSandbox::Detail {

TRandom::TRandom(uint64_t ASeed)
    : FEngine(ASeed ? ASeed : std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)) {}

std::string TRandom::Alnum(size_t ALength) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (size_t i = 0; i < ALength; ++i) out += Alphabet[FEngine() % (sizeof Alphabet - 1)];
  return out;
}

std::string TRandom::Uuid() {
  const uint64_t hi = (FEngine() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  const uint64_t lo = (FEngine() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace PagvelaSandbox::Detail

/*
 * Produces random strings from one mt19937_64 engine, giving the same output for the same non-zero
 * seed.
 */
#include "Random.h"

#include <cstdio>

namespace PagvelaSandbox::Detail {

// A zero seed is replaced by two random_device draws, combined into 64 bits.
TRandom::TRandom(uint64_t ASeed)
    : FEngine(ASeed ? ASeed : std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)) {}

std::string TRandom::Alnum(size_t ALength) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string Out;
  // Each character is chosen by reducing one engine value modulo the 62-letter alphabet, without
  // the terminator.
  for (size_t I = 0; I < ALength; ++I) Out += Alphabet[FEngine() % (sizeof Alphabet - 1)];
  return Out;
}

std::string TRandom::Uuid() {
  // Clears the version nibble and sets it to 4, then forces the top two bits of Lo to 10 (the
  // variant). The rest of the 128 bits come from two engine values.
  const uint64_t Hi = (FEngine() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  const uint64_t Lo = (FEngine() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(Hi >> 32),
                static_cast<unsigned long long>((Hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(Hi & 0xFFFF),
                static_cast<unsigned long long>(Lo >> 48),
                static_cast<unsigned long long>(Lo & 0xFFFFFFFFFFFFULL));
  return Buf;
}

}  // namespace PagvelaSandbox::Detail

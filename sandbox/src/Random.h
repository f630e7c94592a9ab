#pragma once

// Random ids and tokens, deterministic when seeded.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace PagvelaSandbox::Detail {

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

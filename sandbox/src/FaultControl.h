#pragma once

// Faults armed from outside the process: POST /v1/_sandbox/faults with a JSON
// order, the same faults TSandbox::InjectFault arms in process. An order is
// bounded in every way it could make the sandbox hold something: how many
// requests it hits, how many orders are armed at once, how long a request is
// held and how large an answer is.

#include <pagvela_sandbox/Sandbox.h>

#include <cstddef>
#include <string_view>

namespace PagvelaSandbox::Detail {

inline constexpr int MaxOrderCount = 1000;
inline constexpr size_t MaxArmedOrders = 64;
inline constexpr size_t MaxOrderBodyBytes = 64u << 10;
// A hang, and a whole trickled answer, end within this.
inline constexpr int MaxOrderHoldMillis = 60000;
inline constexpr int MaxTrickleIntervalMillis = 5000;
inline constexpr int MaxRetryAfterSeconds = 86400;
inline constexpr size_t MaxPatternBytes = 256;

struct TFaultOrder {
  TFault Fault;   // with PathPattern set
  int Count = 1;  // UntilCleared: until the faults are cleared
};

// The order in ABody; anything malformed, unknown or out of bounds is refused
// with a TApiError that says what.
TFaultOrder ReadFaultOrder(std::string_view ABody);

}  // namespace PagvelaSandbox::Detail

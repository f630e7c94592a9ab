// pagvela sandbox: the local sandbox's test controls, which stand in for what
// happens outside the API (a payer paying, a network or provider failing).
// They are no API operations: the library does not describe them, and they are
// only ever sent to the sandbox environment.
#pragma once

#include <optional>
#include <string>

#include "Commands.h"

namespace PagvelaCli {

// The payer pays the charge's billet.
void SandboxPay(TContext& C, const TTargetArgs& A);

// One fault to arm; what is not given is left to the sandbox's defaults.
struct TFaultArgs {
  std::string Kind;  // the sandbox's name: "status", "hang", "trickle", ...
  std::string Path;  // the requests it hits, e.g. "charge/*/pay"; empty: all
  std::optional<int> Count;
  bool UntilCleared = false;
  std::optional<int> Status, RetryAfter, DelayMs, IntervalMs;
  std::optional<std::string> Body;
};

// Arms the fault; warns on C.Err when it hits the authorization too.
void SandboxArmFault(TContext& C, const TFaultArgs& A);
// Disarms every fault.
void SandboxClearFaults(TContext& C);

}  // namespace PagvelaCli

#include "SandboxControl.h"

#include <string>

#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

// A test control must never reach the provider: with production chosen it is
// refused before anything, the authorization included, is sent.
void RequireSandbox(const TContext& C, const std::string& ACommand) {
  if (!C.Client.Options().Sandbox)
    throw TUsageError(ACommand +
                      " is a test control of the sandbox and is never sent to production: "
                      "drop --production (or environment = production in the config file)");
}

// The controls' paths, under /v1/ as the API's are.
std::string PaidPath(int64_t AChargeID) {
  return "_sandbox/charge/" + std::to_string(AChargeID) + "/paid";
}

}  // namespace

void SandboxPay(TContext& C, const TTargetArgs& A) {
  RequireSandbox(C, "sandbox pay");
  const int64_t Charge = ParseId("charge", A.Id);
  const std::string Answer = C.Client.Send("POST", PaidPath(Charge), {});
  PrintOutcome(C, Answer, Charge, "Charge " + std::to_string(Charge) + " paid.");
}

}  // namespace PagvelaCli

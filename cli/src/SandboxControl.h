// pagvela sandbox: the local sandbox's test controls, which stand in for what
// happens outside the API (a payer paying). They are no API operations: the
// library does not describe them, and they are only ever sent to the sandbox
// environment.
#pragma once

#include "Commands.h"

namespace PagvelaCli {

// The payer pays the charge's billet.
void SandboxPay(TContext& C, const TTargetArgs& A);

}  // namespace PagvelaCli

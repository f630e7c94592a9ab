// pagvela listen: receives the provider's callbacks on loopback, looks up the
// events behind each token, prints them and forwards the original POST.
#pragma once

#include <string>

#include "Commands.h"

namespace PagvelaCli {

struct TListenArgs {
  int Port = 0;
  std::string ForwardTo, Cert, Key;
  int MaxEvents = 0;  // 0: until SIGINT or SIGTERM
  double TimeoutSeconds = 10;
};

// Serves until SIGINT, SIGTERM or MaxEvents callbacks; returns the exit code.
int Listen(TContext& C, const TListenArgs& A);

}  // namespace PagvelaCli

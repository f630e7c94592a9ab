#pragma once

// Injected faults: queued by tests, taken by the requests they match, and
// answered past cpp-httplib with raw bytes where the fault needs it.

#include <pagvela_sandbox/Sandbox.h>

#include "Exchange.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace PagvelaSandbox::Detail {

class TFaults {
 public:
  explicit TFaults(const std::atomic<bool>& AStopping) : FStopping(AStopping) {}

  // ACount < 0: until cleared; 0: nothing.
  void Inject(const TFault& AFault, int ACount);
  // Inject, unless AMaxArmed faults are armed already: then nullopt. The number
  // armed afterwards.
  std::optional<size_t> Arm(const TFault& AFault, int ACount, size_t AMaxArmed);
  // How many were armed.
  size_t Clear();
  // The first fault that hits APath (the path as sent), counted down.
  std::optional<TFault> Take(const std::string& APath);
  // Answers AFault on AExchange: the status sent, 0 when the connection was
  // dropped, or -1 when the request is then to be served normally (Hang,
  // DropAfterApply, or no connection to answer on). ABaseUrl is where a
  // redirect points.
  int Apply(const TFault& AFault, TExchange* AExchange, const std::string& ABaseUrl);
  // Ends every hang at once: the sandbox is stopping.
  void WakeHangs();

 private:
  const std::atomic<bool>& FStopping;
  std::mutex FMutex;
  std::deque<std::pair<TFault, int>> FQueue;
  std::map<size_t, std::string> FBombs;  // gzip of so many zero bytes
  std::mutex FHangMutex;
  std::condition_variable FHangWake;
};

// True when APath ("/v1/...", as sent) matches APattern (see TFault::PathPattern).
bool MatchesPathPattern(std::string_view APattern, std::string_view APath);

}  // namespace PagvelaSandbox::Detail

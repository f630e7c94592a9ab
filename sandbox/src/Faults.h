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
#include <utility>

namespace PagvelaSandbox::Detail {

class TFaults {
 public:
  explicit TFaults(const std::atomic<bool>& AStopping) : FStopping(AStopping) {}

  void Inject(const TFault& AFault, int ACount);
  void Clear();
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

}  // namespace PagvelaSandbox::Detail

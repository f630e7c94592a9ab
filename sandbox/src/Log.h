#pragma once

// The sandbox's log: one line per request, notification and notable event on
// standard error, each escaped so that nothing a client sent reaches the
// terminal raw.

#include <mutex>
#include <string_view>

namespace PagvelaSandbox::Detail {

class TLog {
 public:
  explicit TLog(bool AQuiet) : FQuiet(AQuiet) {}
  void Line(std::string_view AText);

 private:
  const bool FQuiet;
  std::mutex FMutex;
};

}  // namespace PagvelaSandbox::Detail

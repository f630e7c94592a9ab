#pragma once

// The journal of requests received, bounded in bytes: bodies are cut at
// JournalBodyLimit and the oldest entries are dropped, and counted, once the
// journal holds more than JournalByteLimit bytes or JournalEntryLimit entries.

#include <pagvela_sandbox/Sandbox.h>

#include "Log.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace PagvelaSandbox::Detail {

class TJournal {
 public:
  explicit TJournal(TLog& ALog) : FLog(ALog) {}

  // Keeps AEntry (its body cut to JournalBodyLimit); returns its number for SetStatus.
  uint64_t Add(TJournalEntry AEntry);
  void SetStatus(uint64_t ANumber, int AStatus);
  std::vector<TJournalEntry> Entries() const;
  uint64_t Dropped() const;
  void Clear();

 private:
  TLog& FLog;
  mutable std::mutex FMutex;
  std::deque<std::pair<uint64_t, TJournalEntry>> FEntries;
  uint64_t FNext = 0, FDropped = 0;
  size_t FBytes = 0;
};

// The entry of a request: headers as ARawHead holds them (wire order and
// spelling), or cpp-httplib's map when there is no head to read.
TJournalEntry MakeJournalEntry(const httplib::Request& AReq, std::string_view ARawHead);

}  // namespace PagvelaSandbox::Detail

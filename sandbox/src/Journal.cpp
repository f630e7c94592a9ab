#include "Journal.h"

#include "Text.h"

#include <httplib.h>

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

size_t SizeOf(const TJournalEntry& AEntry) {
  size_t bytes = sizeof AEntry + AEntry.Method.size() + AEntry.Path.size() + AEntry.Target.size() +
                 AEntry.Version.size() + AEntry.Body.size();
  for (const auto& [name, value] : AEntry.Headers) bytes += 64 + name.size() + value.size();
  return bytes;
}

}  // namespace

uint64_t TJournal::Add(TJournalEntry AEntry) {
  AEntry.BodySize = std::max(AEntry.BodySize, AEntry.Body.size());
  if (AEntry.Body.size() > JournalBodyLimit) AEntry.Body = AEntry.Body.substr(0, JournalBodyLimit);
  std::lock_guard<std::mutex> lock(FMutex);
  FBytes += SizeOf(AEntry);
  FEntries.emplace_back(++FNext, std::move(AEntry));
  const uint64_t droppedBefore = FDropped;
  while (FEntries.size() > 1 &&
         (FBytes > JournalByteLimit || FEntries.size() > JournalEntryLimit)) {
    FBytes -= SizeOf(FEntries.front().second);
    FEntries.pop_front();
    ++FDropped;
  }
  if (droppedBefore == 0 && FDropped > 0)
    FLog.Line("journal full: the oldest entries are dropped from now on");
  return FNext;
}

void TJournal::SetStatus(uint64_t ANumber, int AStatus) {
  std::lock_guard<std::mutex> lock(FMutex);
  for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
    if (it->first == ANumber) {
      it->second.Status = AStatus;
      return;
    }
  }
}

std::vector<TJournalEntry> TJournal::Entries() const {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<TJournalEntry> out;
  out.reserve(FEntries.size());
  for (const auto& [number, entry] : FEntries) out.push_back(entry);
  return out;
}

uint64_t TJournal::Dropped() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FDropped;
}

void TJournal::Clear() {
  std::lock_guard<std::mutex> lock(FMutex);
  FEntries.clear();
  FBytes = 0;
  FDropped = 0;
}

TJournalEntry MakeJournalEntry(const httplib::Request& AReq, std::string_view ARawHead) {
  TJournalEntry e;
  e.Method = AReq.method;
  e.Path = AReq.path;
  e.Target = AReq.target;
  e.Version = AReq.version;
  e.Body = AReq.body.substr(0, JournalBodyLimit);
  e.BodySize = AReq.body.size();
  const size_t end = ARawHead.find("\r\n\r\n");
  if (end != std::string_view::npos) {
    size_t pos = ARawHead.find("\r\n");  // skip the request line
    while (pos < end) {
      const size_t next = ARawHead.find("\r\n", pos + 2);
      const std::string_view line = ARawHead.substr(pos + 2, next - pos - 2);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos)
        e.Headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      pos = next;
    }
  } else {
    for (const auto& [name, value] : AReq.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      e.Headers.emplace_back(name, value);
    }
  }
  return e;
}

}  // namespace PagvelaSandbox::Detail

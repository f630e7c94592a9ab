/*
 * Keeps a numbered, mutex-guarded record of received requests. Add cuts the body, adds the entry's
 * estimated size and drops the oldest entries past the byte or entry limits, then returns a number
 * that SetStatus later uses to attach the response status. MakeJournalEntry builds an entry from a
 * parsed request, taking headers in wire order from the raw head when one is given.
 */
#include "Journal.h"

#include "Text.h"

#include <httplib.h>

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

// An estimate rather than exact memory use. Each header adds a flat 64 bytes on top of its text.
size_t SizeOf(const TJournalEntry& AEntry) {
  size_t Bytes = sizeof AEntry + AEntry.Method.size() + AEntry.Path.size() + AEntry.Target.size() +
                 AEntry.Version.size() + AEntry.Body.size();
  for (const auto& [Name, Value] : AEntry.Headers) Bytes += 64 + Name.size() + Value.size();
  return Bytes;
}

}  // namespace

uint64_t TJournal::Add(TJournalEntry AEntry) {
  // Keeps a larger BodySize the caller already set, so the reported size survives the cut on the
  // next line.
  AEntry.BodySize = std::max(AEntry.BodySize, AEntry.Body.size());
  if (AEntry.Body.size() > JournalBodyLimit) AEntry.Body = AEntry.Body.substr(0, JournalBodyLimit);
  std::lock_guard<std::mutex> Lock(FMutex);
  FBytes += SizeOf(AEntry);
  FEntries.emplace_back(++FNext, std::move(AEntry));
  const uint64_t DroppedBefore = FDropped;
  // The newest entry always stays, even if it alone is over JournalByteLimit.
  while (FEntries.size() > 1 &&
         (FBytes > JournalByteLimit || FEntries.size() > JournalEntryLimit)) {
    FBytes -= SizeOf(FEntries.front().second);
    FEntries.pop_front();
    ++FDropped;
  }
  // Logged once, when dropping first begins. Clear resets FDropped, so the line can appear again
  // after a clear.
  if (DroppedBefore == 0 && FDropped > 0)
    FLog.Line("journal full: the oldest entries are dropped from now on");
  // Numbers start at 1 and are not reset by Clear, so a number is never reused for a later entry.
  return FNext;
}

void TJournal::SetStatus(uint64_t ANumber, int AStatus) {
  std::lock_guard<std::mutex> Lock(FMutex);
  // Searches newest first, since the status usually belongs to a recent entry. An unknown or
  // already dropped number is ignored.
  for (auto It = FEntries.rbegin(); It != FEntries.rend(); ++It) {
    if (It->first == ANumber) {
      It->second.Status = AStatus;
      return;
    }
  }
}

std::vector<TJournalEntry> TJournal::Entries() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  std::vector<TJournalEntry> Out;
  Out.reserve(FEntries.size());
  for (const auto& [Number, Entry] : FEntries) Out.push_back(Entry);
  return Out;
}

uint64_t TJournal::Dropped() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FDropped;
}

void TJournal::Clear() {
  std::lock_guard<std::mutex> Lock(FMutex);
  FEntries.clear();
  FBytes = 0;
  FDropped = 0;
}

TJournalEntry MakeJournalEntry(const httplib::Request& AReq, std::string_view ARawHead) {
  TJournalEntry E;
  E.Method = AReq.method;
  E.Path = AReq.path;
  E.Target = AReq.target;
  E.Version = AReq.version;
  E.Body = AReq.body.substr(0, JournalBodyLimit);
  E.BodySize = AReq.body.size();
  const size_t End = ARawHead.find("\r\n\r\n");
  if (End != std::string_view::npos) {
    size_t Pos = ARawHead.find("\r\n");  // skip the request line
    // Walks the CRLF-separated lines between the request line and the blank line. Example: "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\n" has End 23 and yields one line, "Host: a". Lines without a
    // colon are skipped, and names keep their spelling.
    while (Pos < End) {
      const size_t Next = ARawHead.find("\r\n", Pos + 2);
      const std::string_view Line = ARawHead.substr(Pos + 2, Next - Pos - 2);
      const size_t Colon = Line.find(':');
      if (Colon != std::string_view::npos)
        E.Headers.emplace_back(std::string(Line.substr(0, Colon)), Trim(Line.substr(Colon + 1)));
      Pos = Next;
    }
  } else {
    for (const auto& [Name, Value] : AReq.headers) {
      // These four address names are left out of the header list.
      if (Name == "REMOTE_ADDR" || Name == "REMOTE_PORT" || Name == "LOCAL_ADDR" ||
          Name == "LOCAL_PORT")
        continue;
      E.Headers.emplace_back(Name, Value);
    }
  }
  return E;
}

}  // namespace PagvelaSandbox::Detail

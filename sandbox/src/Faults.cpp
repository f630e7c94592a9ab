/*
 * Holds the armed faults and plays them on a connection. Inject and Arm append to a queue under
 * FMutex. Take hands out the first queued fault whose path rule hits the request, and counts it
 * down. Apply then writes that fault's answer as raw bytes through the exchange, which silences
 * cpp-httplib's reply, or returns -1 so the request is served normally. Hangs and trickles wait on
 * FHangWake with FStopping as their predicate, so WakeHangs ends them at once. Gzip bombs are
 * built once for each size and cached under FMutex.
 */
#include "Faults.h"

#include "Answers.h"
#include "Escaping.h"
#include "Gzip.h"
#include "PVJsonReader.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace PagvelaSandbox::Detail {
namespace {

// Apply clamps hang delays and trickle intervals to this for every fault, including those armed
// through Inject, which skips FaultControl's bounds.
constexpr int MaxHangMs = 60000;
const char* const JsonType = "application/json; charset=utf-8";

// Every raw answer states its length and asks to close, matching WriteRaw, which ends the
// connection after this request.
std::string Head(int AStatus, const std::string& AReason,
                 const std::vector<std::pair<std::string, std::string>>& AHeaders, size_t ALength) {
  std::string Text = "HTTP/1.1 " + std::to_string(AStatus) + " " + AReason + "\r\n";
  for (const auto& [Name, Value] : AHeaders) Text += Name + ": " + Value + "\r\n";
  Text += "Content-Length: " + std::to_string(ALength) + "\r\nConnection: close\r\n\r\n";
  return Text;
}

bool IsJson(const std::string& ABody) {
  // Through the bounded reader: a test may hand the sandbox a body nested
  // past any stack.
  rapidjson::Document Doc;
  return static_cast<bool>(PVLib::Detail::ParseJsonDocument(ABody, Doc));
}

}  // namespace

void TFaults::Inject(const TFault& AFault, int ACount) {
  // SIZE_MAX: faults armed in process have no cap on their number.
  Arm(AFault, ACount, SIZE_MAX);
}

std::optional<size_t> TFaults::Arm(const TFault& AFault, int ACount, size_t AMaxArmed) {
  std::lock_guard<std::mutex> Lock(FMutex);
  // The cap is checked first, so even a count of 0 gets nullopt when the queue is full.
  if (FQueue.size() >= AMaxArmed) return std::nullopt;
  // A count of 0 arms nothing but still reports the size; a negative count becomes UntilCleared.
  if (ACount != 0) FQueue.emplace_back(AFault, ACount < 0 ? UntilCleared : ACount);
  return FQueue.size();
}

size_t TFaults::Clear() {
  std::lock_guard<std::mutex> Lock(FMutex);
  const size_t Armed = FQueue.size();
  FQueue.clear();
  return Armed;
}

std::optional<TFault> TFaults::Take(const std::string& APath) {
  // The test controls stay in reach whatever is armed, however their path is spelt.
  if (PercentDecode(APath).value_or(APath).rfind("/v1/_sandbox/", 0) == 0) return std::nullopt;
  std::lock_guard<std::mutex> Lock(FMutex);
  // Counts "/v1" itself, but not "/v1x".
  const bool V1 = APath == "/v1" || APath.rfind("/v1/", 0) == 0;
  for (auto It = FQueue.begin(); It != FQueue.end(); ++It) {
    const TFault& Fault = It->first;
    const std::string& Prefix = Fault.PathPrefix;
    bool Hit;
    // A pattern takes precedence over a prefix. An empty prefix hits all of /v1, a prefix with a
    // leading '/' is matched as given, and any other prefix is taken under /v1/.
    if (!Fault.PathPattern.empty()) {
      Hit = MatchesPathPattern(Fault.PathPattern, APath);
    } else if (Prefix.empty()) {
      Hit = V1;
    } else if (Prefix.front() == '/') {
      Hit = APath.rfind(Prefix, 0) == 0;
    } else {
      Hit = V1 && APath.rfind("/v1/" + Prefix, 0) == 0;
    }
    if (!Hit) continue;
    // Copied before the erase, which would destroy the queued fault.
    TFault Taken = Fault;
    // UntilCleared entries are never counted down; any other entry leaves the queue when its count
    // reaches zero.
    if (It->second != UntilCleared && --It->second <= 0) FQueue.erase(It);
    return Taken;
  }
  return std::nullopt;
}

bool MatchesPathPattern(std::string_view APattern, std::string_view APath) {
  if (APath.rfind("/v1/", 0) != 0) return false;
  std::string_view Rest = APath.substr(4);
  for (;;) {
    const size_t PatternEnd = APattern.find('/');
    const std::string_view Want = APattern.substr(0, PatternEnd);
    // A final "**" matches any remainder, even an empty one.
    if (Want == "**" && PatternEnd == std::string_view::npos) return true;
    const size_t PathEnd = Rest.find('/');
    if (Want != "*" && Want != Rest.substr(0, PathEnd)) return false;
    if (PathEnd == std::string_view::npos)
      return PatternEnd == std::string_view::npos || APattern.substr(PatternEnd + 1) == "**";
    // The pattern has run out with path left, so "/v1/charge/42" does not match "charge".
    if (PatternEnd == std::string_view::npos) return false;
    APattern.remove_prefix(PatternEnd + 1);
    Rest.remove_prefix(PathEnd + 1);
  }
}

void TFaults::WakeHangs() {
  { std::lock_guard<std::mutex> Lock(FHangMutex); }
  FHangWake.notify_all();
}

int TFaults::Apply(const TFault& AFault, TExchange* AExchange, const std::string& ABaseUrl) {
  if (!AExchange) return -1;
  const char* Standard = ReasonPhrase(AFault.Status);
  // An explicit reason wins over the standard phrase, and "Unknown" is used when the status has
  // none.
  const std::string Reason = !AFault.StatusReason.empty() ? AFault.StatusReason
                             : Standard                   ? Standard
                                                          : "Unknown";
  using THeaders = std::vector<std::pair<std::string, std::string>>;
  // A whole answer, written past cpp-httplib.
  auto Answer = [&](int AStatus, const std::string& AReason, const THeaders& AHeaders,
                    const std::string& ABody) {
    AExchange->WriteRaw(Head(AStatus, AReason, AHeaders, ABody.size()) + ABody);
    return AStatus;
  };
  const THeaders GzipJson{{"Content-Type", JsonType}, {"Content-Encoding", "gzip"}};
  switch (AFault.Kind) {
    case TFaultKind::Hang: {
      std::unique_lock<std::mutex> Lock(FHangMutex);
      const int Ms = std::clamp(AFault.HangMillis, 0, MaxHangMs);
      // wait_for returns true only when stopping; then the connection is dropped. After the full
      // delay it returns -1, so the request is served normally, just late.
      if (FHangWake.wait_for(Lock, std::chrono::milliseconds(Ms),
                             [&] { return FStopping.load(); })) {
        AExchange->Drop();
        return 0;
      }
      return -1;
    }
    case TFaultKind::Status: {
      const std::string Type = IsJson(AFault.Body) ? JsonType : "text/plain; charset=utf-8";
      THeaders Headers = AFault.Headers;
      Headers.insert(Headers.begin(), {"Content-Type", Type});
      return Answer(AFault.Status, Reason, Headers, AFault.Body);
    }
    case TFaultKind::Trickle: {
      // Slow enough to outlast any deadline, fast enough for no stall limit.
      THeaders Headers = AFault.Headers;
      Headers.insert(Headers.begin(), {"Content-Type", JsonType});
      // The head states the full length. The body then follows one byte per interval, and the
      // connection is dropped after the last byte, or earlier if stopping or a write fails.
      AExchange->WriteRaw(Head(AFault.Status, Reason, Headers, AFault.Body.size()));
      const int Ms = std::clamp(AFault.TrickleMillis, 1, MaxHangMs);
      for (char C : AFault.Body) {
        std::unique_lock<std::mutex> Lock(FHangMutex);
        // Breaking here on stop leaves the answer shorter than its stated length.
        if (FHangWake.wait_for(Lock, std::chrono::milliseconds(Ms),
                               [&] { return FStopping.load(); }))
          break;
        Lock.unlock();
        if (!AExchange->WriteRaw(std::string(1, C))) break;
      }
      AExchange->Drop();
      return AFault.Status;
    }
    case TFaultKind::CloseMidAnswer: {
      std::string Body = AFault.Body;
      // A body of under two bytes would leave no half to send, so a padded JSON of a little over 4
      // KB is sent in its place, and only its first half goes out.
      if (Body.size() < 2)
        Body = "{\"code\":200,\"data\":{\"padding\":\"" + std::string(4096, 'x') + "\"}}";
      AExchange->WriteRaw(Head(AFault.Status, Reason, {{"Content-Type", JsonType}}, Body.size()) +
                          Body.substr(0, Body.size() / 2));
      AExchange->Drop();
      return 0;
    }
    case TFaultKind::CorruptGzip: {
      // A gzip header followed by bytes that are no deflate stream.
      static const char Corrupt[] =
          "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xfe\xfd\xfc garbage";
      return Answer(AFault.Status, Reason, GzipJson, std::string(Corrupt, sizeof Corrupt - 1));
    }
    case TFaultKind::GzipBomb: {
      std::string Body;
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        // Keyed by BombBytes. It is built while FMutex is held, so Take, Arm and Clear wait while
        // the first bomb of a size is built.
        auto& Cached = FBombs[AFault.BombBytes];
        if (Cached.empty()) Cached = GzipOfZeros(AFault.BombBytes);
        Body = Cached;
      }
      return Answer(AFault.Status, Reason, GzipJson, Body);
    }
    case TFaultKind::DropAfterApply:
      return -1;  // the router serves the request, then drops the connection
    case TFaultKind::Redirect: {
      // Ignores the fault's status and reason: the answer is always 301, pointing at
      // /v1/redirected under ABaseUrl.
      return Answer(301, "Moved Permanently",
                    {{"Content-Type", JsonType}, {"Location", ABaseUrl + "/v1/redirected"}},
                    FlatError(301, "moved", "Recurso movido."));
    }
  }
  return -1;
}

}  // namespace PagvelaSandbox::Detail

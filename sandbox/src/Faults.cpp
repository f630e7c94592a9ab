#include "Faults.h"

#include "Answers.h"
#include "Escaping.h"
#include "Gzip.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace PagvelaSandbox::Detail {
namespace {

constexpr int MaxHangMs = 60000;
const char* const JsonType = "application/json; charset=utf-8";

std::string Head(int AStatus, const std::string& AReason,
                 const std::vector<std::pair<std::string, std::string>>& AHeaders, size_t ALength) {
  std::string head = "HTTP/1.1 " + std::to_string(AStatus) + " " + AReason + "\r\n";
  for (const auto& [name, value] : AHeaders) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(ALength) + "\r\nConnection: close\r\n\r\n";
  return head;
}

bool IsJson(const std::string& ABody) {
  rapidjson::Document doc;
  // Iterative: a test may hand the sandbox a body nested past any stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(ABody.data(), ABody.size());
  return !doc.HasParseError();
}

}  // namespace

void TFaults::Inject(const TFault& AFault, int ACount) {
  Arm(AFault, ACount, SIZE_MAX);
}

std::optional<size_t> TFaults::Arm(const TFault& AFault, int ACount, size_t AMaxArmed) {
  std::lock_guard<std::mutex> Lock(FMutex);
  if (FQueue.size() >= AMaxArmed) return std::nullopt;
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
  const bool V1 = APath == "/v1" || APath.rfind("/v1/", 0) == 0;
  for (auto It = FQueue.begin(); It != FQueue.end(); ++It) {
    const TFault& Fault = It->first;
    const std::string& Prefix = Fault.PathPrefix;
    bool Hit;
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
    TFault Taken = Fault;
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
    if (Want == "**" && PatternEnd == std::string_view::npos) return true;
    const size_t PathEnd = Rest.find('/');
    if (Want != "*" && Want != Rest.substr(0, PathEnd)) return false;
    if (PathEnd == std::string_view::npos)
      return PatternEnd == std::string_view::npos || APattern.substr(PatternEnd + 1) == "**";
    if (PatternEnd == std::string_view::npos) return false;
    APattern.remove_prefix(PatternEnd + 1);
    Rest.remove_prefix(PathEnd + 1);
  }
}

void TFaults::WakeHangs() {
  { std::lock_guard<std::mutex> lock(FHangMutex); }
  FHangWake.notify_all();
}

int TFaults::Apply(const TFault& AFault, TExchange* AExchange, const std::string& ABaseUrl) {
  if (!AExchange) return -1;
  const char* standard = ReasonPhrase(AFault.Status);
  const std::string reason = !AFault.StatusReason.empty() ? AFault.StatusReason
                             : standard                   ? standard
                                                          : "Unknown";
  using THeaders = std::vector<std::pair<std::string, std::string>>;
  // A whole answer, written past cpp-httplib.
  auto answer = [&](int AStatus, const std::string& AReason, const THeaders& AHeaders,
                    const std::string& ABody) {
    AExchange->WriteRaw(Head(AStatus, AReason, AHeaders, ABody.size()) + ABody);
    return AStatus;
  };
  const THeaders gzipJson{{"Content-Type", JsonType}, {"Content-Encoding", "gzip"}};
  switch (AFault.Kind) {
    case TFaultKind::Hang: {
      std::unique_lock<std::mutex> lock(FHangMutex);
      const int ms = std::clamp(AFault.HangMillis, 0, MaxHangMs);
      if (FHangWake.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return FStopping.load(); })) {
        AExchange->Drop();
        return 0;
      }
      return -1;
    }
    case TFaultKind::Status: {
      const std::string type = IsJson(AFault.Body) ? JsonType : "text/plain; charset=utf-8";
      THeaders headers = AFault.Headers;
      headers.insert(headers.begin(), {"Content-Type", type});
      return answer(AFault.Status, reason, headers, AFault.Body);
    }
    case TFaultKind::Trickle: {
      // Slow enough to outlast any deadline, fast enough for no stall limit.
      THeaders headers = AFault.Headers;
      headers.insert(headers.begin(), {"Content-Type", JsonType});
      AExchange->WriteRaw(Head(AFault.Status, reason, headers, AFault.Body.size()));
      const int ms = std::clamp(AFault.TrickleMillis, 1, MaxHangMs);
      for (char c : AFault.Body) {
        std::unique_lock<std::mutex> lock(FHangMutex);
        if (FHangWake.wait_for(lock, std::chrono::milliseconds(ms),
                               [&] { return FStopping.load(); }))
          break;
        lock.unlock();
        if (!AExchange->WriteRaw(std::string(1, c))) break;
      }
      AExchange->Drop();
      return AFault.Status;
    }
    case TFaultKind::CloseMidAnswer: {
      std::string body = AFault.Body;
      if (body.size() < 2)
        body = "{\"code\":200,\"data\":{\"padding\":\"" + std::string(4096, 'x') + "\"}}";
      AExchange->WriteRaw(Head(AFault.Status, reason, {{"Content-Type", JsonType}}, body.size()) +
                          body.substr(0, body.size() / 2));
      AExchange->Drop();
      return 0;
    }
    case TFaultKind::CorruptGzip: {
      // A gzip header followed by bytes that are no deflate stream.
      static const char Corrupt[] =
          "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xfe\xfd\xfc garbage";
      return answer(AFault.Status, reason, gzipJson, std::string(Corrupt, sizeof Corrupt - 1));
    }
    case TFaultKind::GzipBomb: {
      std::string body;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        auto& cached = FBombs[AFault.BombBytes];
        if (cached.empty()) cached = GzipOfZeros(AFault.BombBytes);
        body = cached;
      }
      return answer(AFault.Status, reason, gzipJson, body);
    }
    case TFaultKind::DropAfterApply:
      return -1;  // the router serves the request, then drops the connection
    case TFaultKind::Redirect: {
      return answer(301, "Moved Permanently",
                    {{"Content-Type", JsonType}, {"Location", ABaseUrl + "/v1/redirected"}},
                    FlatError(301, "moved", "Recurso movido."));
    }
  }
  return -1;
}

}  // namespace PagvelaSandbox::Detail

#pragma once

// Posts notification tokens to merchants' loopback notification_urls, one at a
// time on a thread of its own, and keeps what each attempt came to.

#include <pagvela_sandbox/Sandbox.h>

#include "Log.h"
#include "Store.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace PagvelaSandbox::Detail {

struct TLoopbackUrl {
  bool Https = false;
  std::string ConnectHost;  // 127.0.0.1 or ::1; "localhost" is never resolved
  std::string HostHeader;   // as written in the URL
  int Port = 0;
  std::string PathAndQuery;
};
// Accepts only http(s) URLs on 127.0.0.1, localhost or [::1]; AWhy says why not.
std::optional<TLoopbackUrl> ParseLoopbackUrl(std::string_view AUrl, std::string* AWhy = nullptr);

class TNotifier {
 public:
  // ACAFile: CA bundle for https receivers; empty: the system store.
  TNotifier(std::string ACAFile, TLog& ALog) : FCAFile(std::move(ACAFile)), FLog(ALog) {}
  ~TNotifier() { Stop(); }
  TNotifier(const TNotifier&) = delete;
  TNotifier& operator=(const TNotifier&) = delete;

  void Start();
  // Delivers what is queued, then ends the thread.
  void Stop();
  void Post(TOutgoingNotification ANotification);

  std::vector<TNotificationDelivery> Deliveries() const;
  bool WaitForDeliveries(size_t ACount, std::chrono::milliseconds ATimeout) const;

 private:
  void Loop();
  TNotificationDelivery Deliver(const TOutgoingNotification& AOut) const;

  const std::string FCAFile;
  TLog& FLog;
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::deque<TOutgoingNotification> FQueue;
  std::vector<TNotificationDelivery> FDeliveries;
  bool FStop = false;
  std::thread FThread;
};

}  // namespace PagvelaSandbox::Detail

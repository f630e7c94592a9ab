// The merchant's side of notifications: a plain HTTP server on a free
// loopback port that keeps every POST it is sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PagvelaTest {

class TNotificationReceiver {
 public:
  struct TReceived {
    std::string Method, Target, ContentType, Body;
  };

  // Listens for POSTs to APath; Url() adds AQuery ("a=1") when given.
  explicit TNotificationReceiver(std::string APath = "/hook", std::string AQuery = {})
      : FPath(std::move(APath)), FQuery(std::move(AQuery)) {
    FServer.Post(FPath, [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
      std::lock_guard<std::mutex> Lock(FMutex);
      FReceived.push_back({ARequest.method, ARequest.target,
                           ARequest.get_header_value("Content-Type"), ARequest.body});
      AResponse.set_content("ok", "text/plain");
      FChanged.notify_all();
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // stop() is lost on a server that is not yet running.
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TNotificationReceiver() {
    FServer.stop();
    FThread.join();
  }
  TNotificationReceiver(const TNotificationReceiver&) = delete;
  TNotificationReceiver& operator=(const TNotificationReceiver&) = delete;

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(FPort) + FPath + (FQuery.empty() ? "" : "?") +
           FQuery;
  }

  std::vector<TReceived> Received() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FReceived;
  }

  // The first ACount notifications, or fewer when they do not come within 10 s.
  std::vector<TReceived> WaitFor(size_t ACount) {
    std::unique_lock<std::mutex> Lock(FMutex);
    FChanged.wait_for(Lock, std::chrono::seconds(10), [&] { return FReceived.size() >= ACount; });
    return FReceived;
  }

 private:
  std::string FPath, FQuery;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TReceived> FReceived;
};

}  // namespace PagvelaTest

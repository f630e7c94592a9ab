#include "Notifier.h"

#include "Util.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>

namespace PagvelaSandbox::Detail {
namespace {

std::string UrlEncodeForm(std::string_view AText) {
  std::string out;
  char buf[4];
  for (unsigned char c : AText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

void TNotifier::Start() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = false;
  }
  FThread = std::thread([this] { Loop(); });
}

void TNotifier::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TNotifier::Post(TOutgoingNotification ANotification) {
  std::lock_guard<std::mutex> lock(FMutex);
  FQueue.push_back(std::move(ANotification));
  FChanged.notify_all();
}

std::vector<TNotificationDelivery> TNotifier::Deliveries() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FDeliveries;
}

bool TNotifier::WaitForDeliveries(size_t ACount, std::chrono::milliseconds ATimeout) const {
  std::unique_lock<std::mutex> lock(FMutex);
  return FChanged.wait_for(lock, ATimeout, [&] { return FDeliveries.size() >= ACount; });
}

void TNotifier::Loop() {
  BlockSigpipe();
  for (;;) {
    TOutgoingNotification next;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FChanged.wait(lock, [&] { return FStop || !FQueue.empty(); });
      if (FQueue.empty()) return;
      next = std::move(FQueue.front());
      FQueue.pop_front();
    }
    TNotificationDelivery d = Deliver(next);
    FLog.Line("notification " + d.Token + " -> " + d.Url + ": " +
              (d.Status ? std::to_string(d.Status) : d.Error));
    std::lock_guard<std::mutex> lock(FMutex);
    FDeliveries.push_back(std::move(d));
    FChanged.notify_all();
  }
}

TNotificationDelivery TNotifier::Deliver(const TOutgoingNotification& AOut) const {
  TNotificationDelivery d{AOut.Url, AOut.Token, 0, {}};
  std::string why;
  const auto url = ParseLoopbackUrl(AOut.Url, &why);
  if (!url) {
    d.Error = "not sent: " + why;
    return d;
  }
  const std::string body = "notification=" + UrlEncodeForm(AOut.Token);
  const httplib::Headers headers{{"Host", url->HostHeader}};
  auto configure = [](httplib::ClientImpl& AClient) {
    AClient.set_connection_timeout(2, 0);
    AClient.set_read_timeout(3, 0);
    AClient.set_write_timeout(3, 0);
    AClient.set_follow_location(false);
  };
  auto record = [&](const httplib::Result& AResult) {
    if (AResult) {
      d.Status = AResult->status;
    } else {
      d.Error = httplib::to_string(AResult.error());
    }
  };
  if (url->Https) {
    httplib::SSLClient client(url->ConnectHost, url->Port);
    configure(client);
    if (!FCAFile.empty()) client.set_ca_cert_path(FCAFile.c_str());
    client.enable_server_certificate_verification(true);
    record(
        client.Post(url->PathAndQuery.c_str(), headers, body, "application/x-www-form-urlencoded"));
  } else {
    httplib::ClientImpl client(url->ConnectHost, url->Port);
    configure(client);
    record(
        client.Post(url->PathAndQuery.c_str(), headers, body, "application/x-www-form-urlencoded"));
  }
  return d;
}

}  // namespace PagvelaSandbox::Detail

#include "Notifier.h"

#include "Signals.h"
#include "Text.h"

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

std::optional<TLoopbackUrl> ParseLoopbackUrl(std::string_view AUrl, std::string* AWhy) {
  auto fail = [&](const char* AReason) -> std::optional<TLoopbackUrl> {
    if (AWhy) *AWhy = AReason;
    return std::nullopt;
  };
  for (char c : AUrl) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return fail("control, blank or non-ASCII character");
  }
  TLoopbackUrl url;
  std::string_view rest;
  if (AUrl.substr(0, 7) == "http://") {
    rest = AUrl.substr(7);
  } else if (AUrl.substr(0, 8) == "https://") {
    url.Https = true;
    rest = AUrl.substr(8);
  } else {
    return fail("scheme is not http or https");
  }
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("user info is not allowed");
  if (tail.find('#') != std::string_view::npos) tail = tail.substr(0, tail.find('#'));
  if (tail.find('\\') != std::string_view::npos) return fail("backslash in path");

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unterminated IPv6 literal");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("garbage after IPv6 literal");
      port = after.substr(1);
      if (port.empty()) return fail("empty port");
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return fail("empty port");
    }
  }
  if (host == "127.0.0.1" || EqualsNoCase(host, "localhost")) {
    url.ConnectHost = "127.0.0.1";
  } else if (host == "[::1]") {
    url.ConnectHost = "::1";
  } else {
    return fail("host is not a loopback address");
  }
  url.Port = url.Https ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return fail("bad port");
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return fail("bad port");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return fail("bad port");
    url.Port = p;
  }
  url.HostHeader = std::string(authority);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "/" + string.
  if (tail.empty() || tail.front() != '/') url.PathAndQuery.push_back('/');
  url.PathAndQuery.append(tail);
  return url;
}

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

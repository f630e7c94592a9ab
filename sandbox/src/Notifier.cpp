/*
 * Checks notification URLs against loopback hosts and posts tokens to them from a worker thread.
 * Post queues under FMutex and wakes Loop, which takes one notification at a time, delivers it
 * outside the lock, then records the outcome and wakes waiters. Stop lets Loop drain the queue
 * before joining it. Deliveries and WaitForDeliveries read the recorded outcomes through the same
 * mutex and condition variable.
 */
#include "Notifier.h"

#include "Signals.h"
#include "Text.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>

namespace PagvelaSandbox::Detail {
namespace {

// Keeps letters, digits and "-_.~" as they are and writes every other byte as %XX in uppercase
// hex, so a space becomes "%20". Buf holds the three characters plus the terminator.
std::string UrlEncodeForm(std::string_view AText) {
  std::string Out;
  char Buf[4];
  for (unsigned char C : AText) {
    if (std::isalnum(C) || C == '-' || C == '_' || C == '.' || C == '~') {
      Out += static_cast<char>(C);
    } else {
      std::snprintf(Buf, sizeof Buf, "%%%02X", C);
      Out += Buf;
    }
  }
  return Out;
}

}  // namespace

std::optional<TLoopbackUrl> ParseLoopbackUrl(std::string_view AUrl, std::string* AWhy) {
  auto Refuse = [&](const char* AReason) -> std::optional<TLoopbackUrl> {
    if (AWhy) *AWhy = AReason;
    return std::nullopt;
  };
  for (char C : AUrl) {
    const unsigned char U = static_cast<unsigned char>(C);
    // Every byte is checked before parsing, so spaces, control bytes and non-ASCII never reach the
    // host or path checks.
    if (U <= 32 || U >= 127) return Refuse("control, blank or non-ASCII character");
  }
  TLoopbackUrl Url;
  std::string_view Rest;
  if (AUrl.substr(0, 7) == "http://") {
    Rest = AUrl.substr(7);
  } else if (AUrl.substr(0, 8) == "https://") {
    Url.Https = true;
    Rest = AUrl.substr(8);
  } else {
    return Refuse("scheme is not http or https");
  }
  // The authority ends at the first '/', '?' or '#'. Any '@' in it is refused.
  const size_t End = Rest.find_first_of("/?#");
  const std::string_view Authority = Rest.substr(0, End);
  std::string_view Tail = End == std::string_view::npos ? std::string_view() : Rest.substr(End);
  if (Authority.find('@') != std::string_view::npos) return Refuse("user info is not allowed");
  if (Tail.find('#') != std::string_view::npos) Tail = Tail.substr(0, Tail.find('#'));
  if (Tail.find('\\') != std::string_view::npos) return Refuse("backslash in path");

  std::string_view Host;
  std::string_view Port;
  // A bracketed IPv6 host keeps its brackets, which is why the comparison below is against
  // "[::1]".
  if (!Authority.empty() && Authority.front() == '[') {
    const size_t Close = Authority.find(']');
    if (Close == std::string_view::npos) return Refuse("unterminated IPv6 literal");
    Host = Authority.substr(0, Close + 1);
    const std::string_view After = Authority.substr(Close + 1);
    if (!After.empty()) {
      if (After.front() != ':') return Refuse("garbage after IPv6 literal");
      Port = After.substr(1);
      if (Port.empty()) return Refuse("empty port");
    }
  } else {
    const size_t Colon = Authority.find(':');
    Host = Authority.substr(0, Colon);
    if (Colon != std::string_view::npos) {
      Port = Authority.substr(Colon + 1);
      if (Port.empty()) return Refuse("empty port");
    }
  }
  // Only these three spellings pass, with "localhost" matched in any case. The connection goes to
  // a literal address, so nothing is resolved.
  if (Host == "127.0.0.1" || EqualsNoCase(Host, "localhost")) {
    Url.ConnectHost = "127.0.0.1";
  } else if (Host == "[::1]") {
    Url.ConnectHost = "::1";
  } else {
    return Refuse("host is not a loopback address");
  }
  Url.Port = Url.Https ? 443 : 80;
  if (!Port.empty()) {
    // The port must be 1 to 5 digits with a value from 1 to 65535. Without a port, the scheme's
    // default of 80 or 443 is used.
    if (Port.size() > 5) return Refuse("bad port");
    int P = 0;
    for (char C : Port) {
      if (C < '0' || C > '9') return Refuse("bad port");
      P = P * 10 + (C - '0');
    }
    if (P < 1 || P > 65535) return Refuse("bad port");
    Url.Port = P;
  }
  // The Host header keeps the authority as written, port included.
  Url.HostHeader = std::string(Authority);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "/" + string.
  if (Tail.empty() || Tail.front() != '/') Url.PathAndQuery.push_back('/');
  Url.PathAndQuery.append(Tail);
  return Url;
}

void TNotifier::Start() {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    // Clearing FStop lets a notifier that was stopped be started again.
    FStop = false;
  }
  FThread = std::thread([this] { Loop(); });
}

void TNotifier::Stop() {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    FStop = true;
  }
  FChanged.notify_all();
  // The join waits until Loop has delivered everything still queued.
  if (FThread.joinable()) FThread.join();
}

void TNotifier::Post(TOutgoingNotification ANotification) {
  std::lock_guard<std::mutex> Lock(FMutex);
  FQueue.push_back(std::move(ANotification));
  FChanged.notify_all();
}

std::vector<TNotificationDelivery> TNotifier::Deliveries() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FDeliveries;
}

bool TNotifier::WaitForDeliveries(size_t ACount, std::chrono::milliseconds ATimeout) const {
  std::unique_lock<std::mutex> Lock(FMutex);
  // Post and Loop notify FChanged, so this wakes on each new delivery. It returns false if ACount
  // deliveries are not reached before ATimeout.
  return FChanged.wait_for(Lock, ATimeout, [&] { return FDeliveries.size() >= ACount; });
}

void TNotifier::Loop() {
  BlockSigpipe();
  for (;;) {
    TOutgoingNotification Next;
    {
      std::unique_lock<std::mutex> Lock(FMutex);
      FChanged.wait(Lock, [&] { return FStop || !FQueue.empty(); });
      // Returning only on an empty queue is what makes Stop deliver the backlog first.
      if (FQueue.empty()) return;
      Next = std::move(FQueue.front());
      FQueue.pop_front();
    }
    // Delivery runs without the lock, so Post and Deliveries are not held up by network timeouts.
    TNotificationDelivery D = Deliver(Next);
    FLog.Line("notification " + D.Token + " -> " + D.Url + ": " +
              (D.Status ? std::to_string(D.Status) : D.Error));
    std::lock_guard<std::mutex> Lock(FMutex);
    FDeliveries.push_back(std::move(D));
    FChanged.notify_all();
  }
}

TNotificationDelivery TNotifier::Deliver(const TOutgoingNotification& AOut) const {
  // Status 0 with Error set marks a notification that was refused or never answered.
  TNotificationDelivery D{AOut.Url, AOut.Token, 0, {}};
  std::string Why;
  const auto Url = ParseLoopbackUrl(AOut.Url, &Why);
  if (!Url) {
    D.Error = "not sent: " + Why;
    return D;
  }
  const std::string Body = "notification=" + UrlEncodeForm(AOut.Token);
  const httplib::Headers Headers{{"Host", Url->HostHeader}};
  auto Configure = [](httplib::ClientImpl& AClient) {
    AClient.set_connection_timeout(2, 0);
    AClient.set_read_timeout(3, 0);
    AClient.set_write_timeout(3, 0);
    // Redirects are not followed, so a delivery stays on the checked loopback address.
    AClient.set_follow_location(false);
  };
  auto Record = [&](const httplib::Result& AResult) {
    if (AResult) {
      D.Status = AResult->status;
    } else {
      D.Error = httplib::to_string(AResult.error());
    }
  };
  if (Url->Https) {
    httplib::SSLClient Client(Url->ConnectHost, Url->Port);
    Configure(Client);
    // Without FCAFile, the client uses its default CA store. Verification is turned on either way.
    if (!FCAFile.empty()) Client.set_ca_cert_path(FCAFile.c_str());
    Client.enable_server_certificate_verification(true);
    Record(
        Client.Post(Url->PathAndQuery.c_str(), Headers, Body, "application/x-www-form-urlencoded"));
  } else {
    httplib::ClientImpl Client(Url->ConnectHost, Url->Port);
    Configure(Client);
    Record(
        Client.Post(Url->PathAndQuery.c_str(), Headers, Body, "application/x-www-form-urlencoded"));
  }
  return D;
}

}  // namespace PagvelaSandbox::Detail

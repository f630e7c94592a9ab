#include <pagvela_sandbox/Sandbox.h>

#include "Store.h"
#include "Util.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace PagvelaSandbox {

using namespace Detail;

std::string TJournalEntry::Header(const std::string& AName) const {
  for (const auto& [name, value] : Headers) {
    if (EqualsNoCase(name, AName)) return value;
  }
  return {};
}

bool TJournalEntry::HasHeader(const std::string& AName) const {
  for (const auto& h : Headers) {
    if (EqualsNoCase(h.first, AName)) return true;
  }
  return false;
}

namespace {

constexpr int PollSliceMs = 50;
constexpr int HandshakeTimeoutMs = 10000;
constexpr int IoTimeoutMs = 5000;
constexpr int MaxHangMs = 60000;
constexpr size_t MaxJournalEntries = 100000;
const char* const JsonType = "application/json; charset=utf-8";

// Writes on a socket the peer has closed raise SIGPIPE; the sandbox's own threads
// keep it blocked so a vanished client costs an EPIPE, not the process. Threads
// inherit the mask, so this also covers cpp-httplib's worker pool.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// One TLS connection, read and written by cpp-httplib's request processing. It
// owns the socket loop so the sandbox can see the request head exactly as sent
// and can answer with raw bytes (custom reasons, truncated answers).
class TConnection final : public httplib::Stream {
 public:
  TConnection(SSL* ASsl, int ASock, const std::atomic<bool>& AStopping)
      : FSsl(ASsl), FSock(ASock), FStopping(AStopping) {}

  bool Handshake() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HandshakeTimeoutMs);
    for (;;) {
      ERR_clear_error();
      const int r = SSL_accept(FSsl);
      if (r == 1) return true;
      const int err = SSL_get_error(FSsl, r);
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
      if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || left <= 0 ||
          !WaitIo(err == SSL_ERROR_WANT_WRITE, left)) {
        FFatal = true;
        return false;
      }
    }
  }

  bool is_readable() const override {
    return FPos < FBuf.size() || SSL_pending(FSsl) > 0 || WaitIo(false, IoTimeoutMs);
  }
  bool is_writable() const override { return !FSilenced && WaitIo(true, 0); }

  ssize_t read(char* APtr, size_t ASize) override {
    if (FPos >= FBuf.size()) {
      const ssize_t n = Fill();
      if (n <= 0) return n;
    }
    const size_t n = std::min(ASize, FBuf.size() - FPos);
    std::memcpy(APtr, FBuf.data() + FPos, n);
    if (FCapture.size() < (64u << 10)) FCapture.append(APtr, n);
    FPos += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* APtr, size_t ASize) override {
    if (FSilenced) return -1;
    return WriteAll(APtr, ASize) ? static_cast<ssize_t>(ASize) : -1;
  }

  void get_remote_ip_and_port(std::string& AIp, int& APort) const override {
    Address(true, AIp, APort);
  }
  void get_local_ip_and_port(std::string& AIp, int& APort) const override {
    Address(false, AIp, APort);
  }
  socket_t socket() const override { return FSock; }

  // True when a request (or EOF) is there to read within AMillis.
  bool WaitForRequest(int AMillis) const {
    return FPos < FBuf.size() || SSL_pending(FSsl) > 0 || WaitIo(false, AMillis);
  }
  void BeginRequest() { FCapture.clear(); }
  const std::string& Captured() const { return FCapture; }

  // Sends bytes past cpp-httplib; its own answer to this request is then dropped
  // and the connection ends after the request.
  bool WriteRaw(std::string_view ABytes) {
    FSilenced = true;
    return WriteAll(ABytes.data(), ABytes.size());
  }
  // Ends the connection without a TLS close_notify, as a dropped link would.
  void Drop() {
    FSilenced = true;
    FDropped = true;
  }
  bool Silenced() const { return FSilenced; }
  bool CanShutdown() const { return !FDropped && !FFatal; }

 private:
  ssize_t Fill() {
    char buf[16384];
    for (;;) {
      ERR_clear_error();
      const int r = SSL_read(FSsl, buf, sizeof buf);
      if (r > 0) {
        FBuf.assign(buf, static_cast<size_t>(r));
        FPos = 0;
        return r;
      }
      const int err = SSL_get_error(FSsl, r);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (WaitIo(err == SSL_ERROR_WANT_WRITE, IoTimeoutMs)) continue;
        return -1;
      }
      FFatal = true;
      return -1;
    }
  }

  bool WriteAll(const char* APtr, size_t ASize) {
    size_t done = 0;
    while (done < ASize) {
      ERR_clear_error();
      const int chunk = static_cast<int>(std::min<size_t>(ASize - done, 1u << 20));
      const int r = SSL_write(FSsl, APtr + done, chunk);
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      const int err = SSL_get_error(FSsl, r);
      if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) &&
          WaitIo(err == SSL_ERROR_WANT_WRITE, IoTimeoutMs))
        continue;
      FFatal = err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
      return false;
    }
    return true;
  }

  // Polls in short slices so a stopping sandbox never waits on a silent peer.
  bool WaitIo(bool AWrite, int AMillis) const {
    int left = AMillis;
    for (;;) {
      pollfd pfd{FSock, static_cast<short>(AWrite ? POLLOUT : POLLIN), 0};
      const int slice = std::min(left, PollSliceMs);
      const int r = ::poll(&pfd, 1, slice);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
      left -= slice;
      if (left <= 0 || FStopping) return false;
    }
  }

  void Address(bool ARemote, std::string& AIp, int& APort) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = ARemote ? getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len)
                          : getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len);
    AIp.clear();
    APort = -1;
    if (r != 0) return;
    char host[64] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      APort = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      APort = ntohs(in6->sin6_port);
    }
    AIp = host;
  }

  SSL* FSsl;
  int FSock;
  const std::atomic<bool>& FStopping;
  std::string FBuf;
  size_t FPos = 0;
  std::string FCapture;
  bool FSilenced = false, FDropped = false;
  mutable bool FFatal = false;
};

thread_local TConnection* CurrentConnection = nullptr;

struct TX509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct TPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// cpp-httplib's SSLServer with the per-connection loop replaced by TConnection.
class TServer final : public httplib::SSLServer {
 public:
  TServer(const std::string& ACertPem, const std::string& AKeyPem,
          const std::atomic<bool>& AStopping)
      : httplib::SSLServer([&](SSL_CTX& ACtx) { return SetupContext(ACtx, ACertPem, AKeyPem); }),
        FStopping(AStopping) {}

  // cpp-httplib listens with a backlog of 5: a burst of connections then waits
  // for SYN retransmits (a second or more). Listening again only resizes it.
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  static bool SetupContext(SSL_CTX& ACtx, const std::string& ACertPem, const std::string& AKeyPem) {
    BIO* certBio = BIO_new_mem_buf(ACertPem.data(), static_cast<int>(ACertPem.size()));
    BIO* keyBio = BIO_new_mem_buf(AKeyPem.data(), static_cast<int>(AKeyPem.size()));
    std::unique_ptr<X509, TX509Free> cert(
        certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr);
    std::unique_ptr<EVP_PKEY, TPkeyFree> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!cert || !key) return false;
    SSL_CTX_set_min_proto_version(&ACtx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ACtx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return SSL_CTX_use_certificate(&ACtx, cert.get()) == 1 &&
           SSL_CTX_use_PrivateKey(&ACtx, key.get()) == 1 && SSL_CTX_check_private_key(&ACtx) == 1;
  }

  bool process_and_close_socket(socket_t ASock) override {
    const int flags = fcntl(ASock, F_GETFL, 0);
    fcntl(ASock, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(ASock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    bool ok = false;
    SSL* ssl = SSL_new(ssl_context());
    if (ssl && SSL_set_fd(ssl, ASock) == 1) {
      TConnection conn(ssl, ASock, FStopping);
      if (conn.Handshake()) {
        CurrentConnection = &conn;
        for (size_t count = 0; count < 100; ++count) {
          if (!conn.WaitForRequest(5000)) break;
          conn.BeginRequest();
          bool closed = false;
          ok = process_request(conn, count == 99 || FStopping, closed,
                               [&](httplib::Request& AReq) { AReq.ssl = ssl; });
          if (!ok || closed || conn.Silenced() || FStopping) break;
        }
        CurrentConnection = nullptr;
      }
      if (conn.CanShutdown() && SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::shutdown(ASock, SHUT_RDWR);
    ::close(ASock);
    return ok;
  }

  const std::atomic<bool>& FStopping;
};

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + APath);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AData;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

std::vector<std::string> SplitPath(std::string_view APath) {
  std::vector<std::string> segments;
  size_t start = 1;  // past the leading '/'
  while (start <= APath.size()) {
    size_t slash = APath.find('/', start);
    if (slash == std::string_view::npos) slash = APath.size();
    segments.emplace_back(APath.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  return AText.size() >= APrefix.size() && EqualsNoCase(AText.substr(0, APrefix.size()), APrefix);
}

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

struct TSandbox::TImpl {
  explicit TImpl(TOptions AOptions)
      : Options(std::move(AOptions)),
        TokenRandom(Options.Seed ? Options.Seed ^ 0x9E3779B97F4A7C15ULL : 0) {}

  TOptions Options;
  std::string CAPem, CAPath, TempDir;
  std::unique_ptr<TServer> Server;
  std::thread ServerThread;
  int BoundPort = 0;
  std::atomic<bool> Stopping{false};
  bool Running = false;

  mutable std::mutex Mutex;  // guards everything below up to the notifier part
  std::unique_ptr<TStore> Store;
  std::vector<std::pair<uint64_t, TJournalEntry>> Journal;
  uint64_t JournalSeq = 0;
  std::deque<std::pair<TFault, int>> Faults;
  std::map<std::string, std::chrono::steady_clock::time_point> Tokens;
  TRandom TokenRandom;
  std::map<size_t, std::string> BombCache;

  std::mutex HangMutex;
  std::condition_variable HangCv;

  std::mutex NotifyMutex;
  mutable std::condition_variable NotifyCv;
  std::deque<TOutgoingNotification> NotifyQueue;
  std::vector<TNotificationDelivery> Deliveries;
  bool NotifierStop = false;
  std::thread NotifierThread;

  std::mutex LogMutex;

  void Log(const std::string& ALine) {
    if (Options.Quiet) return;
    std::lock_guard<std::mutex> lock(LogMutex);
    std::cerr << "pagvela-sandbox: " << ALine << std::endl;
  }

  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(BoundPort); }

  // Called with Mutex held, after every store operation.
  void FlushStoreSideEffects() {
    for (auto& line : Store->TakeLogLines()) Log(line);
    auto outgoing = Store->TakeOutgoing();
    if (outgoing.empty()) return;
    std::lock_guard<std::mutex> lock(NotifyMutex);
    for (auto& n : outgoing) NotifyQueue.push_back(std::move(n));
    NotifyCv.notify_all();
  }

  void NotifierLoop() {
    BlockSigpipe();
    for (;;) {
      TOutgoingNotification next;
      {
        std::unique_lock<std::mutex> lock(NotifyMutex);
        NotifyCv.wait(lock, [&] { return NotifierStop || !NotifyQueue.empty(); });
        if (NotifyQueue.empty()) return;
        next = std::move(NotifyQueue.front());
        NotifyQueue.pop_front();
      }
      TNotificationDelivery d = Deliver(next);
      Log("notification " + d.Token + " -> " + d.Url + ": " +
          (d.Status ? std::to_string(d.Status) : d.Error));
      std::lock_guard<std::mutex> lock(NotifyMutex);
      Deliveries.push_back(std::move(d));
      NotifyCv.notify_all();
    }
  }

  TNotificationDelivery Deliver(const TOutgoingNotification& AOut) {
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
      if (!Options.NotificationCAFile.empty())
        client.set_ca_cert_path(Options.NotificationCAFile.c_str());
      client.enable_server_certificate_verification(true);
      record(client.Post(url->PathAndQuery.c_str(), headers, body,
                         "application/x-www-form-urlencoded"));
    } else {
      httplib::ClientImpl client(url->ConnectHost, url->Port);
      configure(client);
      record(client.Post(url->PathAndQuery.c_str(), headers, body,
                         "application/x-www-form-urlencoded"));
    }
    return d;
  }

  TJournalEntry MakeEntry(const httplib::Request& AReq) const {
    TJournalEntry e;
    e.Method = AReq.method;
    e.Path = AReq.path;
    e.Target = AReq.target;
    e.Version = AReq.version;
    e.Body = AReq.body;
    const std::string raw = CurrentConnection ? CurrentConnection->Captured() : std::string();
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t pos = raw.find("\r\n");  // skip the request line
      while (pos < end) {
        const size_t next = raw.find("\r\n", pos + 2);
        const std::string line = raw.substr(pos + 2, next - pos - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
          e.Headers.emplace_back(line.substr(0, colon),
                                 Trim(std::string_view(line).substr(colon + 1)));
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

  std::optional<TFault> TakeFault(const std::string& APath) {
    std::lock_guard<std::mutex> lock(Mutex);
    const bool v1 = APath == "/v1" || APath.rfind("/v1/", 0) == 0;
    for (auto it = Faults.begin(); it != Faults.end(); ++it) {
      const std::string& prefix = it->first.PathPrefix;
      bool hit;
      if (prefix.empty()) {
        hit = v1;
      } else if (prefix.front() == '/') {
        hit = APath.rfind(prefix, 0) == 0;
      } else {
        hit = v1 && APath.rfind("/v1/" + prefix, 0) == 0;
      }
      if (!hit) continue;
      TFault f = it->first;
      if (--it->second <= 0) Faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  static std::string Head(int AStatus, const std::string& AReason,
                          const std::vector<std::pair<std::string, std::string>>& AHeaders,
                          size_t ALength) {
    std::string head = "HTTP/1.1 " + std::to_string(AStatus) + " " + AReason + "\r\n";
    for (const auto& [name, value] : AHeaders) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(ALength) + "\r\nConnection: close\r\n\r\n";
    return head;
  }

  // Answers a fault; returns the status sent, 0 when the connection was dropped,
  // or -1 when the request must then be served normally (Hang).
  int ApplyFault(const TFault& AFault) {
    TConnection* conn = CurrentConnection;
    if (!conn) return -1;
    const char* standard = ReasonPhrase(AFault.Status);
    const std::string reason = !AFault.StatusReason.empty() ? AFault.StatusReason
                               : standard                   ? standard
                                                            : "Unknown";
    auto isJson = [](const std::string& ABody) {
      rapidjson::Document doc;
      doc.Parse(ABody.data(), ABody.size());
      return !doc.HasParseError();
    };
    switch (AFault.Kind) {
      case TFaultKind::Hang: {
        std::unique_lock<std::mutex> lock(HangMutex);
        const int ms = std::clamp(AFault.HangMillis, 0, MaxHangMs);
        if (HangCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Stopping.load(); })) {
          conn->Drop();
          return 0;
        }
        return -1;
      }
      case TFaultKind::Status: {
        const std::string type = isJson(AFault.Body) ? JsonType : "text/plain; charset=utf-8";
        auto headers = AFault.Headers;
        headers.insert(headers.begin(), {"Content-Type", type});
        conn->WriteRaw(Head(AFault.Status, reason, headers, AFault.Body.size()) + AFault.Body);
        return AFault.Status;
      }
      case TFaultKind::Trickle: {
        // Slow enough to outlast any deadline, fast enough for no stall limit.
        auto headers = AFault.Headers;
        headers.insert(headers.begin(), {"Content-Type", JsonType});
        conn->WriteRaw(Head(AFault.Status, reason, headers, AFault.Body.size()));
        const int ms = std::clamp(AFault.TrickleMillis, 1, MaxHangMs);
        for (char c : AFault.Body) {
          std::unique_lock<std::mutex> lock(HangMutex);
          if (HangCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Stopping.load(); }))
            break;
          lock.unlock();
          if (!conn->WriteRaw(std::string(1, c))) break;
        }
        conn->Drop();
        return AFault.Status;
      }
      case TFaultKind::CloseMidAnswer: {
        std::string body = AFault.Body;
        if (body.size() < 2)
          body = "{\"code\":200,\"data\":{\"padding\":\"" + std::string(4096, 'x') + "\"}}";
        conn->WriteRaw(Head(AFault.Status, reason, {{"Content-Type", JsonType}}, body.size()) +
                       body.substr(0, body.size() / 2));
        conn->Drop();
        return 0;
      }
      case TFaultKind::CorruptGzip: {
        // A gzip header followed by bytes that are no deflate stream.
        static const char Corrupt[] =
            "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xfe\xfd\xfc garbage";
        const std::string body(Corrupt, sizeof Corrupt - 1);
        conn->WriteRaw(Head(AFault.Status, reason,
                            {{"Content-Type", JsonType}, {"Content-Encoding", "gzip"}},
                            body.size()) +
                       body);
        return AFault.Status;
      }
      case TFaultKind::GzipBomb: {
        std::string body;
        {
          std::lock_guard<std::mutex> lock(Mutex);
          auto& cached = BombCache[AFault.BombBytes];
          if (cached.empty()) cached = GzipOfZeros(AFault.BombBytes);
          body = cached;
        }
        conn->WriteRaw(Head(AFault.Status, reason,
                            {{"Content-Type", JsonType}, {"Content-Encoding", "gzip"}},
                            body.size()) +
                       body);
        return AFault.Status;
      }
      case TFaultKind::Redirect: {
        const std::string body = FlatError(301, "moved", "Recurso movido.");
        conn->WriteRaw(
            Head(301, "Moved Permanently",
                 {{"Content-Type", JsonType}, {"Location", BaseUrl() + "/v1/redirected"}},
                 body.size()) +
            body);
        return 301;
      }
    }
    return -1;
  }

  static void SendJson(const httplib::Request& AReq, httplib::Response& ARes, int AStatus,
                       const std::string& ABody) {
    ARes.status = AStatus;
    ARes.set_header("Vary", "Accept-Encoding");
    if (AcceptsGzip(AReq.get_header_value("Accept-Encoding"))) {
      ARes.set_header("Content-Encoding", "gzip");
      ARes.set_content(GzipCompress(ABody), JsonType);
    } else {
      ARes.set_content(ABody, JsonType);
    }
  }

  bool TokenValid(const httplib::Request& AReq) {
    const std::string auth = AReq.get_header_value("Authorization");
    if (!StartsWithNoCase(auth, "bearer ")) return false;
    const std::string token = Trim(std::string_view(auth).substr(7));
    if (token.empty()) return false;
    std::lock_guard<std::mutex> lock(Mutex);
    auto it = Tokens.find(token);
    return it != Tokens.end() && std::chrono::steady_clock::now() < it->second;
  }

  std::string IssueToken(std::string* ARefresh = nullptr) {
    std::lock_guard<std::mutex> lock(Mutex);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(Tokens, [&](const auto& AToken) { return AToken.second <= now; });
    std::string token = TokenRandom.Alnum(48);
    if (ARefresh) *ARefresh = TokenRandom.Alnum(48);
    Tokens[token] = now + std::chrono::seconds(std::max(0, Options.TokenLifetimeSeconds));
    return token;
  }

  int Authorize(const httplib::Request& AReq, httplib::Response& ARes) {
    const std::string auth = AReq.get_header_value("Authorization");
    bool ok = false;
    if (StartsWithNoCase(auth, "basic ")) {
      if (const auto decoded = DecodeBase64(std::string_view(auth).substr(6))) {
        const size_t colon = decoded->find(':');
        if (colon != std::string::npos) {
          const bool idOk = ConstantTimeEquals(decoded->substr(0, colon), Options.ClientID);
          const bool secretOk =
              ConstantTimeEquals(decoded->substr(colon + 1), Options.ClientSecret);
          ok = idOk && secretOk;
        }
      }
    }
    if (!ok) {
      ARes.set_header("WWW-Authenticate", "Basic realm=\"Pagvela Sandbox\"");
      SendJson(AReq, ARes, 401,
               FlatError(401, "invalid_client", "Credenciais de cliente inválidas."));
      return 401;
    }
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        AReq.body.data(), AReq.body.size());
    const bool grantOk =
        !doc.HasParseError() && doc.IsObject() && doc.HasMember("grant_type") &&
        doc["grant_type"].IsString() &&
        std::string_view(doc["grant_type"].GetString(), doc["grant_type"].GetStringLength()) ==
            "client_credentials";
    if (!grantOk) {
      SendJson(AReq, ARes, 400,
               FlatError(400, "invalid_request",
                         "Requisição de autorização inválida: informe grant_type "
                         "client_credentials em um corpo JSON."));
      return 400;
    }
    std::string refresh;
    const std::string token = IssueToken(&refresh);
    const int lifetime = std::max(0, Options.TokenLifetimeSeconds);
    const auto expireAt = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() +
                          lifetime;
    const std::string body = "{\"access_token\":\"" + token + "\",\"expire_at\":\"" +
                             std::to_string(expireAt) +
                             "\",\"expires_in\":" + std::to_string(lifetime) +
                             ",\"refresh_token\":\"" + refresh + "\",\"token_type\":\"Bearer\"}";
    SendJson(AReq, ARes, 200, body);
    return 200;
  }

  // Routes /v1/ paths past authorization; returns the status answered.
  int RouteApi(const httplib::Request& AReq, httplib::Response& ARes,
               const std::vector<std::string>& ASeg) {
    const std::string m = AReq.method == "HEAD" ? std::string("GET") : AReq.method;
    const std::string& body = AReq.body;
    const size_t n = ASeg.size();
    auto is = [&](size_t i, const char* lit) { return i < n && ASeg[i] == lit; };
    bool known = false;  // path exists, whatever the method
    std::optional<TAnswer> answer;
    auto on = [&](bool AMatch, const char* AMethod, auto&& AOperation) {
      if (!AMatch || answer) return;
      known = true;
      if (m == AMethod) answer = AOperation();
    };
    std::unique_lock<std::mutex> lock(Mutex);
    TStore& s = *Store;
    // ASeg[0] is "v1".
    on(n == 2 && is(1, "charge"), "POST", [&] { return s.CreateCharge(body); });
    if (n >= 3 && is(1, "charge")) {
      const std::string& id = ASeg[2];
      on(n == 3, "GET", [&] { return s.GetCharge(id); });
      on(n == 4 && is(3, "pay"), "POST", [&] { return s.PayCharge(id, body); });
      on(n == 4 && is(3, "cancel"), "PUT", [&] { return s.CancelCharge(id); });
      on(n == 4 && is(3, "metadata"), "PUT", [&] { return s.UpdateChargeMetadata(id, body); });
      on(n == 4 && is(3, "billet"), "PUT", [&] { return s.UpdateChargeBillet(id, body); });
      on(n == 5 && is(3, "billet") && is(4, "resend"), "POST",
         [&] { return s.ResendChargeBillet(id, body); });
      on(n == 4 && is(3, "history"), "POST", [&] { return s.AddChargeHistory(id, body); });
    }
    on(n == 2 && is(1, "carnet"), "POST", [&] { return s.CreateCarnet(body); });
    if (n >= 3 && is(1, "carnet")) {
      const std::string& id = ASeg[2];
      on(n == 3, "GET", [&] { return s.GetCarnet(id); });
      on(n == 4 && is(3, "cancel"), "PUT", [&] { return s.CancelCarnet(id); });
      on(n == 4 && is(3, "metadata"), "PUT", [&] { return s.UpdateCarnetMetadata(id, body); });
      on(n == 4 && is(3, "resend"), "POST", [&] { return s.ResendCarnet(id, body); });
      on(n == 4 && is(3, "history"), "POST", [&] { return s.AddCarnetHistory(id, body); });
      on(n == 5 && is(3, "parcel"), "PUT", [&] { return s.UpdateParcel(id, ASeg[4], body); });
      on(n == 6 && is(3, "parcel") && is(5, "cancel"), "PUT",
         [&] { return s.CancelParcel(id, ASeg[4]); });
      on(n == 6 && is(3, "parcel") && is(5, "resend"), "POST",
         [&] { return s.ResendParcel(id, ASeg[4], body); });
    }
    on(n == 3 && is(1, "notification"), "GET", [&] { return s.GetNotification(ASeg[2]); });
    on(n == 5 && is(1, "_sandbox") && is(2, "charge") && is(4, "paid"), "POST",
       [&] { return s.MarkChargePaid(ASeg[3]); });
    FlushStoreSideEffects();
    lock.unlock();

    if (answer) {
      SendJson(AReq, ARes, answer->Status, answer->Body);
      return answer->Status;
    }
    if (known) {
      SendJson(AReq, ARes, 405, FlatError(405, "method_not_allowed", "Método não permitido."));
      return 405;
    }
    SendJson(AReq, ARes, 404, FlatError(404, "not_found", "Recurso não encontrado."));
    return 404;
  }

  int ServePage(const httplib::Request& AReq, httplib::Response& ARes,
                const std::vector<std::string>& ASeg) {
    std::optional<std::string> page;
    if (AReq.method == "GET" || AReq.method == "HEAD") {
      std::lock_guard<std::mutex> lock(Mutex);
      if (ASeg.size() == 2 && ASeg[0] == "billet") page = Store->BilletPage(ASeg[1]);
      if (ASeg.size() == 2 && ASeg[0] == "carnet") page = Store->CarnetPage(ASeg[1], false);
      if (ASeg.size() == 3 && ASeg[0] == "carnet" && ASeg[2] == "cover")
        page = Store->CarnetPage(ASeg[1], true);
    }
    if (!page) {
      SendJson(AReq, ARes, 404, FlatError(404, "not_found", "Recurso não encontrado."));
      return 404;
    }
    ARes.status = 200;
    ARes.set_content(*page, "text/html; charset=utf-8");
    return 200;
  }

  int HandleCore(const httplib::Request& AReq, httplib::Response& ARes) {
    // Route on the path as sent: a decoded "%2F" must not make a new segment.
    const std::string rawPath = AReq.target.substr(0, AReq.target.find('?'));
    std::vector<std::string> seg;
    for (const auto& raw : SplitPath(rawPath)) {
      auto decoded = PercentDecode(raw);
      if (!decoded) {
        SendJson(AReq, ARes, 400, FlatError(400, "invalid_request", "Caminho inválido."));
        return 400;
      }
      seg.push_back(std::move(*decoded));
    }
    if (rawPath.empty() || rawPath.front() != '/') {
      SendJson(AReq, ARes, 400, FlatError(400, "invalid_request", "Caminho inválido."));
      return 400;
    }
    if (auto fault = TakeFault(rawPath)) {
      const int status = ApplyFault(*fault);
      if (status >= 0) return status;
    }
    if (seg.empty() || seg[0] != "v1") return ServePage(AReq, ARes, seg);
    if (seg.size() == 2 && seg[1] == "authorize") {
      if (AReq.method != "POST") {
        SendJson(AReq, ARes, 405, FlatError(405, "method_not_allowed", "Método não permitido."));
        return 405;
      }
      return Authorize(AReq, ARes);
    }
    if (!TokenValid(AReq)) {
      ARes.set_header("WWW-Authenticate", "Bearer");
      SendJson(AReq, ARes, 401,
               FlatError(401, "unauthorized", "Token de acesso ausente, inválido ou expirado."));
      return 401;
    }
    return RouteApi(AReq, ARes, seg);
  }

  void Handle(const httplib::Request& AReq, httplib::Response& ARes) {
    uint64_t seq;
    {
      TJournalEntry entry = MakeEntry(AReq);
      std::lock_guard<std::mutex> lock(Mutex);
      seq = ++JournalSeq;
      // Bounded so a long-running sandbox does not grow without end.
      if (Journal.size() >= MaxJournalEntries)
        Journal.erase(Journal.begin(), Journal.begin() + MaxJournalEntries / 10);
      Journal.emplace_back(seq, std::move(entry));
    }
    int status;
    try {
      status = HandleCore(AReq, ARes);
    } catch (const std::exception& e) {
      // The cause goes to the log only; the answer says nothing of the internals.
      Log("internal error on " + AReq.method + " " + AReq.target + ": " + e.what());
      ARes = httplib::Response();
      SendJson(AReq, ARes, 500,
               NestedError("internal_server_error", "Erro interno do servidor.", ""));
      status = 500;
    }
    {
      std::lock_guard<std::mutex> lock(Mutex);
      for (auto it = Journal.rbegin(); it != Journal.rend(); ++it) {
        if (it->first == seq) {
          it->second.Status = status;
          break;
        }
      }
    }
    Log(AReq.method + " " + AReq.target + " -> " + (status ? std::to_string(status) : "dropped"));
  }

  void Start() {
    if (Running) throw std::runtime_error("sandbox already started");
    std::string certPem = Options.CertPem, keyPem = Options.KeyPem;
    if (!Options.CertFile.empty() || !Options.KeyFile.empty()) {
      if (Options.CertFile.empty() || Options.KeyFile.empty())
        throw std::runtime_error("--cert and --key must be given together");
      certPem = ReadFile(Options.CertFile);
      keyPem = ReadFile(Options.KeyFile);
    }
    if (certPem.empty() != keyPem.empty())
      throw std::runtime_error("a certificate needs its key, and a key its certificate");
    if (certPem.empty()) {
      const TCertificateSet set = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 825);
      certPem = set.CertPem;
      keyPem = set.KeyPem;
      CAPem = set.CAPem;
    } else {
      CAPem = Options.IssuerPem;
    }

    if (!CAPem.empty()) {
      CAPath = Options.CAOutFile;
      if (CAPath.empty() && !TempDir.empty()) {
        CAPath = TempDir + "/ca.pem";
      } else if (CAPath.empty()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "pagvela-sandbox-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        TempDir = tmpl;
        CAPath = TempDir + "/ca.pem";
      }
      WriteFile(CAPath, CAPem);
    }

    Stopping = false;
    Server = std::make_unique<TServer>(certPem, keyPem, Stopping);
    if (!Server->is_valid()) throw std::runtime_error("the certificate or key is not usable");
    Server->set_tcp_nodelay(true);
    Server->set_socket_options([](socket_t ASock) {
      int yes = 1;
      setsockopt(ASock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Server->set_payload_max_length(1u << 20);
    Server->set_keep_alive_max_count(100);
    // Each open connection holds a worker while it idles (keep-alive, a silent
    // peer in the handshake), so allow many more than cpp-httplib's default 8.
    Server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    Server->set_read_timeout(5, 0);
    auto handler = [this](const httplib::Request& AReq, httplib::Response& ARes) {
      Handle(AReq, ARes);
    };
    Server->Get(".*", handler);
    Server->Post(".*", handler);
    Server->Put(".*", handler);
    Server->Patch(".*", handler);
    Server->Delete(".*", handler);
    Server->Options(".*", handler);
    // Answers that cpp-httplib makes by itself (bad request line, body too large)
    // still get a JSON body.
    Server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                      httplib::Response& ARes) {
      if (!ARes.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      ARes.set_content(FlatError(ARes.status, "invalid_request", "Requisição inválida."), JsonType);
      return httplib::Server::HandlerResponse::Handled;
    }));
    Server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& ARes, const std::exception_ptr&) {
          ARes.status = 500;
          ARes.set_content(NestedError("internal_server_error", "Erro interno do servidor.", ""),
                           JsonType);
        });

    if (Options.Port == 0) {
      BoundPort = Server->bind_to_any_port("127.0.0.1");
    } else {
      BoundPort = Server->bind_to_port("127.0.0.1", Options.Port) ? Options.Port : -1;
    }
    if (BoundPort <= 0)
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(Options.Port));
    Server->WidenBacklog();

    {
      std::lock_guard<std::mutex> lock(Mutex);
      Store = std::make_unique<TStore>(
          TStoreConfig{Options.Seed, BaseUrl(), Options.AllowPastDueDates});
      if (Options.SeedDemoData) Store->SeedDemoData(DefaultNotificationToken);
      FlushStoreSideEffects();
    }
    {
      std::lock_guard<std::mutex> lock(NotifyMutex);
      NotifierStop = false;
    }
    NotifierThread = std::thread([this] { NotifierLoop(); });
    ServerThread = std::thread([this] {
      BlockSigpipe();
      Server->listen_after_bind();
    });
    // stop() is a no-op until the accept loop runs, so wait for it.
    for (int i = 0; i < 5000 && !Server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Running = true;
    Log("listening on 127.0.0.1:" + std::to_string(BoundPort));
  }

  void Stop() {
    if (!Running) return;
    Stopping = true;
    { std::lock_guard<std::mutex> lock(HangMutex); }
    HangCv.notify_all();
    Server->stop();
    if (ServerThread.joinable()) ServerThread.join();
    {
      std::lock_guard<std::mutex> lock(NotifyMutex);
      NotifierStop = true;
    }
    NotifyCv.notify_all();
    if (NotifierThread.joinable()) NotifierThread.join();
    Running = false;
  }
};

TSandbox::TSandbox(TOptions AOptions) : FImpl(std::make_unique<TImpl>(std::move(AOptions))) {}

TSandbox::~TSandbox() {
  Stop();
  if (!FImpl->TempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FImpl->TempDir, ec);
  }
}

void TSandbox::Start() {
  FImpl->Start();
}
void TSandbox::Stop() {
  FImpl->Stop();
}
bool TSandbox::IsRunning() const {
  return FImpl->Running;
}
int TSandbox::Port() const {
  return FImpl->BoundPort;
}
std::string TSandbox::Host() const {
  return "127.0.0.1:" + std::to_string(FImpl->BoundPort);
}
std::string TSandbox::CAFile() const {
  return FImpl->CAPath;
}
std::string TSandbox::CAPem() const {
  return FImpl->CAPem;
}

std::vector<TJournalEntry> TSandbox::Journal() const {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  std::vector<TJournalEntry> out;
  for (const auto& [seq, entry] : FImpl->Journal) out.push_back(entry);
  return out;
}

void TSandbox::ClearJournal() {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  FImpl->Journal.clear();
}

void TSandbox::InjectFault(const TFault& AFault, int ACount) {
  if (ACount <= 0) return;
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  FImpl->Faults.emplace_back(AFault, ACount);
}

void TSandbox::ClearFaults() {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  FImpl->Faults.clear();
}

bool TSandbox::MarkChargePaid(int64_t AChargeID) {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  if (!FImpl->Store) return false;
  const bool ok = FImpl->Store->MarkChargePaid(AChargeID);
  FImpl->FlushStoreSideEffects();
  return ok;
}

TSandbox::TDirectAnswer TSandbox::HandleDirect(
    const std::string& AMethod, const std::string& ATarget,
    const std::vector<std::pair<std::string, std::string>>& AHeaders, const std::string& ABody) {
  if (!FImpl->Running) throw std::runtime_error("the sandbox is not started");
  httplib::Request Req;
  Req.method = AMethod;
  Req.target = ATarget;
  Req.path = ATarget.substr(0, ATarget.find('?'));
  Req.version = "HTTP/1.1";
  for (const auto& [Name, Value] : AHeaders) Req.headers.emplace(Name, Value);
  Req.body = ABody;
  httplib::Response Res;
  FImpl->Handle(Req, Res);
  return {Res.status, Res.get_header_value("Content-Type"), Res.body};
}

std::string TSandbox::IssueTokenForTests() {
  return FImpl->IssueToken();
}

void TSandbox::ExpireAllTokens() {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  FImpl->Tokens.clear();
}

size_t TSandbox::ChargeCount() const {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  return FImpl->Store ? FImpl->Store->ChargeCount() : 0;
}

size_t TSandbox::CarnetCount() const {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  return FImpl->Store ? FImpl->Store->CarnetCount() : 0;
}

std::vector<std::string> TSandbox::NotificationTokens() const {
  std::lock_guard<std::mutex> lock(FImpl->Mutex);
  return FImpl->Store ? FImpl->Store->NotificationTokens() : std::vector<std::string>{};
}

std::vector<TNotificationDelivery> TSandbox::NotificationDeliveries() const {
  std::lock_guard<std::mutex> lock(FImpl->NotifyMutex);
  return FImpl->Deliveries;
}

bool TSandbox::WaitForNotificationDeliveries(size_t ACount,
                                             std::chrono::milliseconds ATimeout) const {
  std::unique_lock<std::mutex> lock(FImpl->NotifyMutex);
  return FImpl->NotifyCv.wait_for(lock, ATimeout,
                                  [&] { return FImpl->Deliveries.size() >= ACount; });
}

}  // namespace PagvelaSandbox

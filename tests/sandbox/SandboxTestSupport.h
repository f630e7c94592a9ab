#pragma once

#include <pagvela_sandbox/Sandbox.h>

#include "PVJsonReader.h"
#include "support/TestDates.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>

namespace PagvelaTest {

// A server that drops a connection must not kill the test process with SIGPIPE.
inline const bool SigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

struct TReply {
  int Status = 0;  // 0: no HTTP answer (see Error)
  std::string Reason, Body;
  httplib::Headers Headers;
  httplib::Error Error = httplib::Error::Success;
  std::string Header(const std::string& AName) const {
    auto It = Headers.find(AName);
    return It == Headers.end() ? std::string() : It->second;
  }
};

// A TCP connection to 127.0.0.1:APort; -1 when it fails.
inline int ConnectLoopback(int APort) {
  const int Sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(static_cast<uint16_t>(APort));
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (Sock >= 0 && ::connect(Sock, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0)
    return Sock;
  if (Sock >= 0) ::close(Sock);
  return -1;
}

// An HTTPS client of the sandbox on APort that verifies it against ACAFile,
// with bounded waits.
inline std::unique_ptr<httplib::SSLClient> VerifiedClient(int APort, const std::string& ACAFile) {
  auto Client = std::make_unique<httplib::SSLClient>("127.0.0.1", APort);
  Client->set_ca_cert_path(ACAFile.c_str());
  Client->enable_server_certificate_verification(true);
  Client->set_connection_timeout(5, 0);
  Client->set_read_timeout(5, 0);
  Client->set_tcp_nodelay(true);  // else head and body wait on each other for ~40 ms
  return Client;
}

inline std::unique_ptr<httplib::SSLClient> VerifiedClient(
    const PagvelaSandbox::TSandbox& ASandbox) {
  return VerifiedClient(ASandbox.Port(), ASandbox.CAFile());
}

// One verified TLS connection to the sandbox, written and read as raw bytes.
class TTlsSocket {
 public:
  TTlsSocket(int APort, const std::string& ACAFile) : FSock(ConnectLoopback(APort)) {
    if (FSock < 0) return;
    SetTimeout(std::chrono::seconds(5));
    FCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(FCtx, ACAFile.c_str(), nullptr);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    FSsl = SSL_new(FCtx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), "127.0.0.1");
    SSL_set_fd(FSsl, FSock);
    FConnected = SSL_connect(FSsl) == 1;
  }
  ~TTlsSocket() {
    if (FSsl) SSL_free(FSsl);
    if (FCtx) SSL_CTX_free(FCtx);
    if (FSock >= 0) ::close(FSock);
  }
  TTlsSocket(const TTlsSocket&) = delete;
  TTlsSocket& operator=(const TTlsSocket&) = delete;

  bool Connected() const { return FConnected; }

  bool Send(std::string_view ABytes) {
    while (FConnected && !ABytes.empty()) {
      const int N = SSL_write(FSsl, ABytes.data(), static_cast<int>(ABytes.size()));
      if (N <= 0) return false;
      ABytes.remove_prefix(static_cast<size_t>(N));
    }
    return FConnected;
  }
  void EndSending() { ::shutdown(FSock, SHUT_WR); }

  // Everything the server sends until it closes or ATimeout passes.
  std::string ReadUntilClose(std::chrono::milliseconds ATimeout) {
    return ReadWhile(ATimeout, [](const std::string&) { return true; });
  }
  // One answer: its head and a body of its Content-Length; what came when time ran out.
  std::string ReadAnswer(std::chrono::milliseconds ATimeout) {
    return ReadWhile(ATimeout, [](const std::string& AIn) {
      const size_t End = AIn.find("\r\n\r\n");
      if (End == std::string::npos) return true;
      const size_t At = AIn.find("Content-Length: ");
      const size_t Length = At < End ? std::stoul(AIn.substr(At + 16)) : 0;
      return AIn.size() < End + 4 + Length;
    });
  }
  // True when the server closed (or reset) the connection within ATimeout.
  bool ClosedWithin(std::chrono::milliseconds ATimeout) {
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    SetTimeout(std::chrono::milliseconds(100));
    char Byte;
    while (std::chrono::steady_clock::now() < Deadline) {
      const ssize_t N = ::recv(FSock, &Byte, 1, 0);
      if (N == 0 || (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return true;
    }
    return false;
  }

 private:
  template <class F>
  std::string ReadWhile(std::chrono::milliseconds ATimeout, F&& AWantMore) {
    std::string In;
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    char Buf[16384];
    while (FConnected && AWantMore(In)) {
      const auto Left = Deadline - std::chrono::steady_clock::now();
      if (Left <= std::chrono::milliseconds(0)) break;
      SetTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(Left));
      const int N = SSL_read(FSsl, Buf, sizeof Buf);
      if (N <= 0) break;
      In.append(Buf, static_cast<size_t>(N));
    }
    return In;
  }
  void SetTimeout(std::chrono::milliseconds ATimeout) {
    const auto Ms = std::max<long>(1, static_cast<long>(ATimeout.count()));
    timeval Tv{Ms / 1000, (Ms % 1000) * 1000};
    setsockopt(FSock, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  }

  int FSock;
  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  bool FConnected = false;
};

// Sends ABytes as they are over a verified TLS connection, ends the sending side,
// and returns everything the server sent until it closed (or 5 s passed). Empty
// when TLS failed.
inline std::string RawExchange(int APort, const std::string& ACAFile, const std::string& ABytes) {
  TTlsSocket Socket(APort, ACAFile);
  if (!Socket.Connected()) return {};
  Socket.Send(ABytes);
  Socket.EndSending();
  return Socket.ReadUntilClose(std::chrono::seconds(5));
}

inline rapidjson::Document Json(const std::string& AText) {
  rapidjson::Document Doc;
  EXPECT_TRUE(PVLib::Detail::ParseJsonDocument(AText, Doc)) << AText;
  return Doc;
}

inline std::string Str(const rapidjson::Value& AValue) {
  return AValue.IsString() ? std::string(AValue.GetString(), AValue.GetStringLength())
                           : std::string("<not a string>");
}

// Runs an in-process sandbox and talks to it over verified TLS, one connection per
// call as the client library does.
class TSandboxFixture : public ::testing::Test {
 protected:
  virtual PagvelaSandbox::TOptions Options() {
    PagvelaSandbox::TOptions O;
    O.Seed = 42;
    O.SeedDemoData = false;
    return O;
  }

  void SetUp() override {
    Sandbox = std::make_unique<PagvelaSandbox::TSandbox>(Options());
    Sandbox->Start();
    Token = Sandbox->IssueTokenForTests();
  }

  void TearDown() override {
    FShared.reset();
    Sandbox.reset();
  }

  std::unique_ptr<httplib::SSLClient> Client() const { return VerifiedClient(*Sandbox); }

  TReply Call(const std::string& AMethod, const std::string& APath, const std::string& ABody = "",
              httplib::Headers AHeaders = {}, bool ABearer = true) {
    // A fresh connection per call unless ReuseConnection (TLS handshakes are the
    // slow part of bulk tests).
    std::unique_ptr<httplib::SSLClient> Fresh;
    if (!ReuseConnection) {
      Fresh = Client();
    } else if (!FShared) {
      FShared = Client();
      FShared->set_keep_alive(true);
    }
    httplib::SSLClient* C = ReuseConnection ? FShared.get() : Fresh.get();
    if (ABearer && AHeaders.find("Authorization") == AHeaders.end())
      AHeaders.emplace("authorization", "Bearer " + Token);
    httplib::Result R =
        AMethod == "GET"      ? C->Get(APath.c_str(), AHeaders)
        : AMethod == "POST"   ? C->Post(APath.c_str(), AHeaders, ABody, "application/json")
        : AMethod == "PUT"    ? C->Put(APath.c_str(), AHeaders, ABody, "application/json")
        : AMethod == "DELETE" ? C->Delete(APath.c_str(), AHeaders)
                              : C->Patch(APath.c_str(), AHeaders, ABody, "application/json");
    TReply Reply;
    if (!R) {
      Reply.Error = R.error();
      return Reply;
    }
    Reply.Status = R->status;
    Reply.Reason = R->reason;
    Reply.Body = R->body;
    Reply.Headers = R->headers;
    return Reply;
  }

  // The error_description of a flat 400 answer, or a note of what came instead.
  static std::string Refusal(const TReply& AReply) {
    if (AReply.Status != 400) return "status " + std::to_string(AReply.Status) + ": " + AReply.Body;
    auto Doc = Json(AReply.Body);
    if (!Doc.IsObject() || !Doc.HasMember("error_description") || !Doc.HasMember("code") ||
        Doc["code"].GetInt() != 400)
      return "not a flat error: " + AReply.Body;
    return Str(Doc["error_description"]);
  }

  int64_t CreateCharge(const std::string& AMetadata = "null", int64_t AValue = 15152) {
    const TReply R =
        Call("POST", "/v1/charge",
             "{\"items\":[{\"amount\":1,\"name\":\"Item\",\"value\":" + std::to_string(AValue) +
                 "}],\"metadata\":" + AMetadata + "}");
    EXPECT_EQ(R.Status, 200) << R.Body;
    return Json(R.Body)["data"]["charge_id"].GetInt64();
  }

  static std::string PayBody(const std::string& ACustomer, const std::string& AExpireAt) {
    return "{\"payment\":{\"banking_billet\":{\"customer\":" + ACustomer + ",\"expire_at\":\"" +
           AExpireAt + "\",\"instructions\":[\"Linha\"]}}}";
  }

  static std::string Person() {
    return "{\"birth\":\"1980-05-10\",\"cpf\":\"52998224725\",\"email\":\"ana@example.com\","
           "\"name\":\"ANA LIMA\",\"phone_number\":\"11987654321\"}";
  }

  int64_t CreatePaidByBillet() {
    const int64_t Id = CreateCharge();
    const TReply R = Call("POST", "/v1/charge/" + std::to_string(Id) + "/pay",
                          PayBody(Person(), DaysFromToday(10)));
    EXPECT_EQ(R.Status, 200) << R.Body;
    return Id;
  }

  std::unique_ptr<PagvelaSandbox::TSandbox> Sandbox;
  std::string Token;
  bool ReuseConnection = false;

 private:
  std::unique_ptr<httplib::SSLClient> FShared;
};

}  // namespace PagvelaTest

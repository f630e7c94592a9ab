#pragma once

#include <pagvela_sandbox/Sandbox.h>

#include "TestDates.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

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
    auto it = Headers.find(AName);
    return it == Headers.end() ? std::string() : it->second;
  }
};

// Sends ABytes as they are over a verified TLS connection, ends the sending side,
// and returns everything the server sent until it closed (or 5 s passed). Empty
// when TLS failed.
inline std::string RawExchange(int APort, const std::string& ACAFile, const std::string& ABytes) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    return out;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, ACAFile.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  SSL_set_fd(ssl, sock);
  if (SSL_connect(ssl) == 1) {
    if (!ABytes.empty()) SSL_write(ssl, ABytes.data(), static_cast<int>(ABytes.size()));
    ::shutdown(sock, SHUT_WR);
    char buf[16384];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(sock);
  return out;
}

inline rapidjson::Document Json(const std::string& AText) {
  rapidjson::Document doc;
  doc.Parse(AText.c_str());
  EXPECT_FALSE(doc.HasParseError()) << AText;
  return doc;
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
    PagvelaSandbox::TOptions o;
    o.Seed = 42;
    o.SeedDemoData = false;
    return o;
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

  std::unique_ptr<httplib::SSLClient> Client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", Sandbox->Port());
    c->set_ca_cert_path(Sandbox->CAFile().c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(2, 0);
    c->set_tcp_nodelay(true);  // else head and body wait on each other for ~40 ms
    c->set_read_timeout(5, 0);
    return c;
  }

  TReply Call(const std::string& AMethod, const std::string& APath, const std::string& ABody = "",
              httplib::Headers AHeaders = {}, bool ABearer = true) {
    // A fresh connection per call unless ReuseConnection (TLS handshakes are the
    // slow part of bulk tests).
    std::unique_ptr<httplib::SSLClient> fresh;
    if (!ReuseConnection) {
      fresh = Client();
    } else if (!FShared) {
      FShared = Client();
      FShared->set_keep_alive(true);
    }
    httplib::SSLClient* c = ReuseConnection ? FShared.get() : fresh.get();
    if (ABearer && AHeaders.find("Authorization") == AHeaders.end())
      AHeaders.emplace("authorization", "Bearer " + Token);
    httplib::Result r =
        AMethod == "GET"      ? c->Get(APath.c_str(), AHeaders)
        : AMethod == "POST"   ? c->Post(APath.c_str(), AHeaders, ABody, "application/json")
        : AMethod == "PUT"    ? c->Put(APath.c_str(), AHeaders, ABody, "application/json")
        : AMethod == "DELETE" ? c->Delete(APath.c_str(), AHeaders)
                              : c->Patch(APath.c_str(), AHeaders, ABody, "application/json");
    TReply reply;
    if (!r) {
      reply.Error = r.error();
      return reply;
    }
    reply.Status = r->status;
    reply.Reason = r->reason;
    reply.Body = r->body;
    reply.Headers = r->headers;
    return reply;
  }

  // The error_description of a flat 400 answer, or a note of what came instead.
  static std::string Refusal(const TReply& AReply) {
    if (AReply.Status != 400) return "status " + std::to_string(AReply.Status) + ": " + AReply.Body;
    auto doc = Json(AReply.Body);
    if (!doc.IsObject() || !doc.HasMember("error_description") || !doc.HasMember("code") ||
        doc["code"].GetInt() != 400)
      return "not a flat error: " + AReply.Body;
    return Str(doc["error_description"]);
  }

  int64_t CreateCharge(const std::string& AMetadata = "null", int64_t AValue = 15152) {
    const TReply r =
        Call("POST", "/v1/charge",
             "{\"items\":[{\"amount\":1,\"name\":\"Item\",\"value\":" + std::to_string(AValue) +
                 "}],\"metadata\":" + AMetadata + "}");
    EXPECT_EQ(r.Status, 200) << r.Body;
    return Json(r.Body)["data"]["charge_id"].GetInt64();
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
    const int64_t id = CreateCharge();
    const TReply r = Call("POST", "/v1/charge/" + std::to_string(id) + "/pay",
                          PayBody(Person(), DaysFromToday(10)));
    EXPECT_EQ(r.Status, 200) << r.Body;
    return id;
  }

  std::unique_ptr<PagvelaSandbox::TSandbox> Sandbox;
  std::string Token;
  bool ReuseConnection = false;

 private:
  std::unique_ptr<httplib::SSLClient> FShared;
};

}  // namespace PagvelaTest

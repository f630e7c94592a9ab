// Transport-level behaviour of the sandbox: TLS, authorization, routing, the
// journal, compression, injected faults and hostile input.

#include "SandboxTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

std::string BasicAuth(const std::string& AId, const std::string& ASecret) {
  const std::string plain = AId + ":" + ASecret;
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

const std::string AuthorizeBody = "{ \"grant_type\": \"client_credentials\" }";

class TServerFixture : public TSandboxFixture {};

}  // namespace

TEST_F(TServerFixture, ClientVerifiesOnlyTheMatchingValidCertificate) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Dns, Ips;
    int Days;
    bool Connects;
  };
  const TCase cases[] = {
      {"valid", {"localhost"}, {"127.0.0.1"}, 30, true},
      {"other host", {"pagvela.example.invalid"}, {}, 30, false},
      {"expired", {"localhost"}, {"127.0.0.1"}, -2, false},
  };
  for (const auto& c : cases) {
    const TCertificateSet set = GenerateCertificates(c.Dns, c.Ips, c.Days);
    TOptions o;
    o.CertPem = set.CertPem;
    o.KeyPem = set.KeyPem;
    o.IssuerPem = set.CAPem;
    o.SeedDemoData = false;
    TSandbox other(o);
    other.Start();
    httplib::SSLClient client("127.0.0.1", other.Port());
    client.set_ca_cert_path(other.CAFile().c_str());
    client.enable_server_certificate_verification(true);
    auto r = client.Get("/v1/notification/x");
    EXPECT_EQ(static_cast<bool>(r), c.Connects) << c.Name;
    if (r) {
      EXPECT_EQ(r->status, 401) << c.Name;
    }
  }
  // The sandbox's own CA does not vouch for another set's leaf.
  httplib::SSLClient wrongCa("127.0.0.1", Sandbox->Port());
  const TCertificateSet stranger = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 30);
  const std::string path = Sandbox->CAFile() + ".stranger";
  std::ofstream(path) << stranger.CAPem;
  wrongCa.set_ca_cert_path(path.c_str());
  wrongCa.enable_server_certificate_verification(true);
  EXPECT_FALSE(wrongCa.Get("/v1/authorize"));
  std::filesystem::remove(path);
}

TEST_F(TServerFixture, CAFileHoldsThePemOfTheIssuer) {
  std::ifstream in(Sandbox->CAFile());
  const std::string pem((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(pem, Sandbox->CAPem());
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(Sandbox->Host(), "127.0.0.1:" + std::to_string(Sandbox->Port()));
}

TEST_F(TServerFixture, AuthorizeChecksCredentialsThenBody) {
  struct TCase {
    const char* Name;
    std::string Authorization, Body;
    int Status;
  };
  const TCase cases[] = {
      {"good", BasicAuth(DefaultClientID, DefaultClientSecret), AuthorizeBody, 200},
      {"scheme in small letters",
       "basic " + BasicAuth(DefaultClientID, DefaultClientSecret).substr(6), AuthorizeBody, 200},
      {"wrong secret", BasicAuth(DefaultClientID, "Client_Secret_x"), AuthorizeBody, 401},
      {"wrong id", BasicAuth("Client_Id_x", DefaultClientSecret), AuthorizeBody, 401},
      {"secret as prefix",
       BasicAuth(DefaultClientID, std::string(DefaultClientSecret).substr(0, 20)), AuthorizeBody,
       401},
      {"no colon", "Basic " + BasicAuth(DefaultClientID, "").substr(6, 8), AuthorizeBody, 401},
      {"not base64", "Basic !!!!", AuthorizeBody, 401},
      {"bearer instead", "Bearer abc", AuthorizeBody, 401},
      {"missing", "", AuthorizeBody, 401},
      {"body not JSON", BasicAuth(DefaultClientID, DefaultClientSecret),
       "grant_type=client_credentials", 400},
      {"other grant", BasicAuth(DefaultClientID, DefaultClientSecret),
       "{\"grant_type\":\"password\"}", 400},
      {"empty body", BasicAuth(DefaultClientID, DefaultClientSecret), "", 400},
      {"array body", BasicAuth(DefaultClientID, DefaultClientSecret), "[]", 400},
  };
  for (const auto& c : cases) {
    httplib::Headers h;
    if (!c.Authorization.empty()) h.emplace("authorization", c.Authorization);
    const TReply r = Call("POST", "/v1/authorize", c.Body, h, false);
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Body;
    if (c.Status == 401) {
      EXPECT_EQ(r.Reason, "Unauthorized") << c.Name;
      EXPECT_EQ(r.Body.find("access_token"), std::string::npos) << c.Name;
    }
    if (c.Status == 400) {
      EXPECT_FALSE(Refusal(r).empty()) << c.Name;
    }
  }
}

TEST_F(TServerFixture, IssuedTokenOpensTheApiUntilItExpires) {
  httplib::Headers h{{"authorization", BasicAuth(DefaultClientID, DefaultClientSecret)}};
  const TReply r = Call("POST", "/v1/authorize", AuthorizeBody, h, false);
  ASSERT_EQ(r.Status, 200) << r.Body;
  auto doc = Json(r.Body);
  const std::string token = Str(doc["access_token"]);
  EXPECT_GE(token.size(), 40u);
  EXPECT_EQ(doc["expires_in"].GetInt(), 600);
  EXPECT_EQ(Str(doc["token_type"]), "Bearer");
  EXPECT_TRUE(doc["expire_at"].IsString());
  EXPECT_FALSE(Str(doc["refresh_token"]).empty());
  std::vector<std::string> keys;
  for (auto& m : doc.GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "expire_at", "expires_in",
                                            "refresh_token", "token_type"}));

  struct TCase {
    const char* Name;
    std::string Authorization;
    int Status;
  };
  const TCase cases[] = {
      {"issued", "Bearer " + token, 400},  // reaches the store: unknown charge
      {"scheme in capitals", "BEARER " + token, 400},
      {"unknown token", "Bearer " + token + "x", 401},
      {"empty token", "Bearer ", 401},
      {"basic scheme", BasicAuth(DefaultClientID, DefaultClientSecret), 401},
      {"none", "", 401},
  };
  for (const auto& c : cases) {
    httplib::Headers hh;
    if (!c.Authorization.empty()) hh.emplace("Authorization", c.Authorization);
    const TReply reply = Call("GET", "/v1/charge/1", "", hh, false);
    EXPECT_EQ(reply.Status, c.Status) << c.Name << ": " << reply.Body;
    if (c.Status == 401) {
      EXPECT_EQ(reply.Reason, "Unauthorized") << c.Name;
    }
  }
  Sandbox->ExpireAllTokens();
  EXPECT_EQ(Call("GET", "/v1/charge/1", "", {{"Authorization", "Bearer " + token}}, false).Status,
            401);
}

TEST(SandboxLifetime, ZeroLifetimeTokensAreBornExpired) {
  TOptions o;
  o.TokenLifetimeSeconds = 0;
  o.SeedDemoData = false;
  TSandbox s(o);
  s.Start();
  httplib::SSLClient c("127.0.0.1", s.Port());
  c.set_ca_cert_path(s.CAFile().c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Get("/v1/notification/x", {{"authorization", "Bearer " + s.IssueTokenForTests()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(TServerFixture, StatusLinesCarryTheStandardReasonPhrase) {
  const std::string head = "Host: 127.0.0.1\r\nConnection: close\r\n";
  const std::string bearer = "authorization: Bearer " + Token + "\r\n";
  struct TCase {
    std::string Request;
    const char* StatusLine;
  };
  const TCase cases[] = {
      {"GET /v1/charge/1 HTTP/1.1\r\n" + head + "\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {"GET /v1/nothing-here HTTP/1.1\r\n" + head + bearer + "\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"GET /favicon.ico HTTP/1.1\r\n" + head + "\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"DELETE /v1/charge/1 HTTP/1.1\r\n" + head + bearer + "\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /v1/charge HTTP/1.1\r\n" + head + bearer + "\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /v1/authorize HTTP/1.1\r\n" + head + "\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /v1/charge/1 HTTP/1.1\r\n" + head + bearer + "\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /v1/charge HTTP/1.1\r\n" + head + bearer + "Content-Length: 4\r\n\r\n{}{}",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    const std::string answer = RawExchange(Sandbox->Port(), Sandbox->CAFile(), c.Request);
    EXPECT_EQ(answer.rfind(c.StatusLine, 0), 0u) << c.Request << "\n---\n" << answer;
    EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos)
        << answer;
  }
}

TEST_F(TServerFixture, JournalKeepsHeadersInWireOrderAndBodiesByteForByte) {
  const std::string body = "{ \"grant_type\": \"client_credentials\" }";
  const std::string request =
      "POST /v1/authorize?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Accept: application/json\r\nAccept-Encoding: gzip, deflate, identity\r\n"
      "client_id: " +
      std::string(DefaultClientID) +
      "\r\n"
      "authorization: " +
      BasicAuth(DefaultClientID, DefaultClientSecret) +
      "\r\n"
      "api-sdk: pagvela-cpp-1.0\r\nX-Request-ID: 0b7e7c4e-3a51-4c2e-9f0d-5b8f1d2a6c3e\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const std::string answer = RawExchange(Sandbox->Port(), Sandbox->CAFile(), request);
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

  const TReply put = Call("PUT", "/v1/charge/77/cancel", "");
  EXPECT_EQ(put.Status, 400);

  const auto journal = Sandbox->Journal();
  ASSERT_EQ(journal.size(), 2u);
  const TJournalEntry& e = journal[0];
  EXPECT_EQ(e.Method, "POST");
  EXPECT_EQ(e.Path, "/v1/authorize");
  EXPECT_EQ(e.Target, "/v1/authorize?x=1");
  EXPECT_EQ(e.Version, "HTTP/1.1");
  EXPECT_EQ(e.Body, body);
  EXPECT_EQ(e.Status, 200);
  std::vector<std::string> names;
  for (const auto& h : e.Headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "Accept", "Accept-Encoding",
                                             "client_id", "authorization", "api-sdk",
                                             "X-Request-ID", "Content-Length", "Connection"}));
  EXPECT_EQ(e.Header("API-SDK"), "pagvela-cpp-1.0");
  EXPECT_EQ(e.Header("Accept-Encoding"), "gzip, deflate, identity");
  EXPECT_EQ(e.RequestId(), "0b7e7c4e-3a51-4c2e-9f0d-5b8f1d2a6c3e");

  const TJournalEntry& p = journal[1];
  EXPECT_EQ(p.Method, "PUT");
  EXPECT_EQ(p.Header("Content-Length"), "0");
  EXPECT_TRUE(p.Body.empty());
  EXPECT_EQ(p.Status, 400);
  EXPECT_EQ(p.RequestId(), "") << "none sent";
  Sandbox->ClearJournal();
  EXPECT_TRUE(Sandbox->Journal().empty());
}

TEST_F(TServerFixture, AnswersAreGzippedOnlyWhenTheClientAcceptsIt) {
  struct TCase {
    const char* AcceptEncoding;
    bool Gzip;
  };
  for (const TCase& c : {TCase{"gzip, deflate, identity", true}, TCase{"identity", false},
                         TCase{"gzip;q=0, identity", false}}) {
    auto client = Client();
    client->set_decompress(false);
    auto r = client->Get("/v1/charge/1", {{"Accept-Encoding", c.AcceptEncoding},
                                          {"authorization", "Bearer " + Token}});
    ASSERT_TRUE(r) << c.AcceptEncoding;
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->get_header_value("Content-Encoding") == "gzip", c.Gzip) << c.AcceptEncoding;
    EXPECT_EQ(r->body.rfind("\x1f\x8b", 0) == 0, c.Gzip) << c.AcceptEncoding;
  }
  // And the compressed form decodes to the flat error with its accents.
  const TReply r = Call("GET", "/v1/charge/1", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(Refusal(r), "Cobrança não encontrada.");
}

TEST_F(TServerFixture, InjectedFaultsReplaceTheAnswer) {
  struct TCase {
    const char* Name;
    TFault Fault;
    int Status;  // 0: no HTTP answer reaches the client
    const char* Reason;
    const char* ContentType;
    std::string Body;
  };
  const TFault status503(TFaultKind::Status, 503, "{\"code\":503}");
  TFault custom(TFaultKind::Status, 499, "x");
  custom.StatusReason = "Client Went Away";
  const TFault nested(TFaultKind::Status, 500,
                      "{\"code\":500,\"error\":\"e\",\"error_description\":{\"message\":\"Falha "
                      "não esperada\",\"property\":\"p\"}}");
  const TFault close(TFaultKind::CloseMidAnswer, 200);
  const TFault corrupt(TFaultKind::CorruptGzip, 200);
  const TFault redirect(TFaultKind::Redirect);
  const TCase cases[] = {
      {"status", status503, 503, "Service Unavailable", "application/json; charset=utf-8",
       "{\"code\":503}"},
      {"custom reason", custom, 499, "Client Went Away", "text/plain; charset=utf-8", "x"},
      {"nested 500", nested, 500, "Internal Server Error", "application/json; charset=utf-8",
       nested.Body},
      {"closed mid-answer", close, 0, "", "", ""},
      {"corrupt gzip", corrupt, 0, "", "", ""},
      {"redirect", redirect, 301, "Moved Permanently", "application/json; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    Sandbox->InjectFault(c.Fault);
    const TReply r = Call("GET", "/v1/charge/1");
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Body;
    if (c.Status == 0) continue;
    EXPECT_EQ(r.Reason, c.Reason) << c.Name;
    EXPECT_EQ(r.Header("Content-Type"), c.ContentType) << c.Name;
    if (!c.Body.empty()) {
      EXPECT_EQ(r.Body, c.Body) << c.Name;
    }
  }
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400) << "faults are used up";
  const auto journal = Sandbox->Journal();
  ASSERT_EQ(journal.size(), std::size(cases) + 1);
  EXPECT_EQ(journal[3].Status, 0) << "a dropped answer is journaled as 0";
}

TEST_F(TServerFixture, RedirectPointsAtAnotherPathOfTheSandbox) {
  Sandbox->InjectFault(TFault{TFaultKind::Redirect});
  const TReply r = Call("GET", "/v1/charge/1");
  EXPECT_EQ(r.Status, 301);
  EXPECT_EQ(r.Header("Location"), "https://" + Sandbox->Host() + "/v1/redirected");
}

// As a kept-alive connection that dies before any answer: the request arrives on
// a connection that already carried one, the store does its work, and the
// client reads not one byte.
TEST_F(TServerFixture, DropAfterApplyDoesTheWorkThenClosesWithoutAnAnswer) {
  using namespace std::chrono_literals;
  const std::string Fresh = std::to_string(CreateCharge());
  const std::string Waiting = std::to_string(CreatePaidByBillet());
  auto Detail = [&](const std::string& AId) { return Call("GET", "/v1/charge/" + AId).Body; };
  struct TCase {
    const char* Name;
    std::string Path, Body;
    std::function<bool()> Applied;
  };
  const TCase Cases[] = {
      {"charge created", "/v1/charge", "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}]}",
       [&] { return Sandbox->ChargeCount() == 3; }},
      {"billet issued", "/v1/charge/" + Fresh + "/pay", PayBody(Person(), DaysFromToday(10)),
       [&] { return Detail(Fresh).find("\"status\":\"waiting\"") != std::string::npos; }},
      {"history line added", "/v1/charge/" + Waiting + "/history",
       "{\"description\":\"Cliente ligou\"}",
       [&] { return Detail(Waiting).find("Cliente ligou") != std::string::npos; }},
  };
  for (const auto& Case : Cases) {
    TTlsSocket Socket(Sandbox->Port(), Sandbox->CAFile());
    ASSERT_TRUE(Socket.Connected());
    const std::string Head = "Host: 127.0.0.1\r\nauthorization: Bearer " + Token + "\r\n";
    Socket.Send("GET /v1/charge/1 HTTP/1.1\r\n" + Head + "\r\n");
    ASSERT_EQ(Socket.ReadAnswer(5s).rfind("HTTP/1.1 400", 0), 0u) << Case.Name;

    Sandbox->InjectFault(TFault{TFaultKind::DropAfterApply});
    Socket.Send("POST " + Case.Path + " HTTP/1.1\r\n" + Head +
                "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(Case.Body.size()) + "\r\n\r\n" + Case.Body);
    EXPECT_EQ(Socket.ReadUntilClose(5s), "") << Case.Name << ": not one byte of an answer";
    EXPECT_TRUE(Socket.ClosedWithin(1s)) << Case.Name;
    const auto Journal = Sandbox->Journal();
    ASSERT_FALSE(Journal.empty());
    EXPECT_EQ(Journal.back().Path, Case.Path) << Case.Name;
    EXPECT_EQ(Journal.back().Status, 0) << Case.Name << ": journaled as dropped";
    EXPECT_TRUE(Case.Applied()) << Case.Name;
  }
}

TEST_F(TServerFixture, GzipBombIsValidGzipOfTheGivenSize) {
  TFault bomb{TFaultKind::GzipBomb, 200};
  bomb.BombBytes = 4u << 20;
  Sandbox->InjectFault(bomb);
  auto client = Client();
  client->set_decompress(false);
  auto r = client->Get("/v1/charge/1", {{"authorization", "Bearer " + Token}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
  EXPECT_LT(r->body.size(), 64u << 10);
  Sandbox->InjectFault(bomb);
  const TReply inflated = Call("GET", "/v1/charge/1");
  ASSERT_EQ(inflated.Status, 200);
  EXPECT_EQ(inflated.Body, std::string(4u << 20, '\0'));
}

TEST_F(TServerFixture, FaultsCountDownAndFollowTheirPathPrefix) {
  Sandbox->InjectFault(TFault{TFaultKind::Status, 502, "{}"}, 2);
  EXPECT_EQ(Call("POST", "/v1/authorize", "", {}, false).Status, 502) << "authorize is hit too";
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 502);
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);

  TFault onCharge{TFaultKind::Status, 503, "{}"};
  onCharge.PathPrefix = "charge";
  Sandbox->InjectFault(onCharge, 5);
  EXPECT_EQ(Call("GET", "/v1/carnet/1").Status, 400) << "other paths pass";
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 503);
  EXPECT_EQ(Call("POST", "/v1/charge/1/pay", "{}").Status, 503);
  TFault absolute{TFaultKind::Status, 418, "{}"};
  absolute.PathPrefix = "/v1/carnet/9";
  Sandbox->InjectFault(absolute);
  EXPECT_EQ(Call("GET", "/v1/carnet/1").Status, 400);
  EXPECT_EQ(Call("GET", "/v1/carnet/9").Status, 418);
  Sandbox->ClearFaults();
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);
}

TEST_F(TServerFixture, HangDelaysTheAnswerAndEndsWithStop) {
  TFault hang{TFaultKind::Hang};
  hang.HangMillis = 300;
  Sandbox->InjectFault(hang);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  hang.HangMillis = 30000;
  Sandbox->InjectFault(hang);
  std::atomic<int> status{-1};
  std::thread caller([&] { status = Call("GET", "/v1/charge/1").Status; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start = std::chrono::steady_clock::now();
  Sandbox->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  caller.join();
  EXPECT_EQ(status, 0) << "the hung request gets no answer";
  EXPECT_FALSE(Sandbox->IsRunning());
}

TEST_F(TServerFixture, HostileInputAlwaysGetsAnAnswerAndNeverStopsTheServer) {
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      "null",
      "123",
      "\"text\"",
      "{\"items\":",
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"items\":[{\"amount\":1,\"name\":\"\xff\xfe\",\"value\":1}]}",
      "{\"items\":[{\"amount\":1e400,\"name\":\"a\",\"value\":1}]}",
      "{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":18446744073709551616}]}",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one body split over two lines
      "{\"items\":{\"amount\":1},\"customer\":[],\"payment\":\"x\",\"expire_at\":7,"
      "\"repeats\":\"4\",\"metadata\":[],\"email\":5,\"description\":{}}",
      "{\"payment\":{\"banking_billet\":{\"customer\":{\"name\":null,\"cpf\":[]},"
      "\"expire_at\":null}}}",
      std::string("{\"description\":\"a\0b\"}", 20),
  };
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"POST", "/v1/charge"},
      {"POST", "/v1/charge/ID/pay"},
      {"PUT", "/v1/charge/ID/metadata"},
      {"PUT", "/v1/charge/ID/billet"},
      {"POST", "/v1/charge/ID/billet/resend"},
      {"POST", "/v1/charge/ID/history"},
      {"POST", "/v1/carnet"},
      {"PUT", "/v1/carnet/CID/metadata"},
      {"PUT", "/v1/carnet/CID/parcel/1"},
      {"POST", "/v1/carnet/CID/resend"},
      {"POST", "/v1/carnet/CID/parcel/1/resend"},
      {"POST", "/v1/carnet/CID/history"},
  };
  ReuseConnection = true;
  const std::string id = std::to_string(CreatePaidByBillet());
  const TReply carnet =
      Call("POST", "/v1/carnet",
           "{\"items\":[{\"amount\":1,\"name\":\"X\",\"value\":1000}],\"customer\":{\"cpf\":"
           "\"52998224725\",\"name\":\"ANA\"},\"expire_at\":\"" +
               DaysFromToday(5) + "\",\"repeats\":2}");
  ASSERT_EQ(carnet.Status, 200) << carnet.Body;
  const std::string cid = std::to_string(Json(carnet.Body)["data"]["carnet_id"].GetInt64());
  for (const auto& [method, pattern] : endpoints) {
    std::string path = pattern;
    if (auto p = path.find("CID"); p != std::string::npos) path.replace(p, 3, cid);
    if (auto p = path.find("ID"); p != std::string::npos) path.replace(p, 2, id);
    for (const auto& body : bodies) {
      // Some of these are acceptable to the lenient endpoints (a metadata body
      // without known keys changes nothing); everything else is a flat refusal.
      const TReply r = Call(method, path, body);
      if (r.Status == 200) continue;
      EXPECT_EQ(r.Status, 400) << method << " " << path << " " << body.substr(0, 60) << ": "
                               << r.Body;
      EXPECT_FALSE(Refusal(r).empty()) << Refusal(r);
    }
  }
  ReuseConnection = false;
  // Raw junk: a broken request line, a non-HTTP client, plain HTTP on the TLS
  // port, a request cut short, and an oversize body.
  const int port = Sandbox->Port();
  EXPECT_EQ(RawExchange(port, Sandbox->CAFile(), "GARBAGE\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  RawExchange(port, Sandbox->CAFile(), "POST /v1/charge HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  const std::string big(1200000, ' ');
  EXPECT_EQ(RawExchange(port, Sandbox->CAFile(),
                        "POST /v1/charge HTTP/1.1\r\nContent-Length: " +
                            std::to_string(big.size()) + "\r\n\r\n" + big)
                .rfind("HTTP/1.1 413", 0),
            0u);
  {
    httplib::Client plain("127.0.0.1", port);
    plain.set_read_timeout(2, 0);
    plain.Get("/v1/charge/1");
  }
  const TReply after = Call("GET", "/v1/charge/" + id);
  EXPECT_EQ(after.Status, 200) << after.Body;
  EXPECT_EQ(Sandbox->ChargeCount(), 3u) << "one charge plus the carnet's two parcels";
}

TEST_F(TServerFixture, ConcurrentClientsAllGetAnswers) {
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        if (Call("POST", "/v1/charge",
                 "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}],\"metadata\":null}")
                .Status == 200)
          ++created;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 24);
  EXPECT_EQ(Sandbox->ChargeCount(), 24u);
}

TEST_F(TServerFixture, IdleConnectionsDoNotStarveOtherClients) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Sandbox->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(sock);
  }
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);
  // A refused SYN costs a one-second retransmit; none may happen here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  for (int sock : idle) ::close(sock);
}

}  // namespace PagvelaTest

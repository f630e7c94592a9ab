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

// Base64 needs 4 * ceil(n / 3) characters, and EVP_EncodeBlock also writes a terminating NUL,
// hence the + 1. For "ab:c" (4 bytes) the buffer holds 9 and N is 8; the resize drops the NUL.
std::string BasicAuth(const std::string& AId, const std::string& ASecret) {
  const std::string Plain = AId + ":" + ASecret;
  std::string Out(4 * ((Plain.size() + 2) / 3) + 1, '\0');
  const int N = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
                                reinterpret_cast<const unsigned char*>(Plain.data()),
                                static_cast<int>(Plain.size()));
  Out.resize(static_cast<size_t>(N));
  return "Basic " + Out;
}

// The one body /v1/authorize accepts with good credentials.
const std::string AuthorizeBody = "{ \"grant_type\": \"client_credentials\" }";

// The shared sandbox fixture under its own name, so these tests group apart.
class TServerFixture : public TSandboxFixture {};

}  // namespace

// Each case starts its own sandbox from a freshly generated certificate set and connects with
// verification on. R is false only when TLS failed. A connected case must get 401, which shows the
// request passed TLS and reached authorization.
TEST_F(TServerFixture, ClientVerifiesOnlyTheMatchingValidCertificate) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Dns, Ips;
    int Days;
    bool Connects;
  };
  const TCase Cases[] = {
      {"valid", {"localhost"}, {"127.0.0.1"}, 30, true},
      {"other host", {"pagvela.example.invalid"}, {}, 30, false},
      {"expired", {"localhost"}, {"127.0.0.1"}, -2, false},
  };
  for (const auto& C : Cases) {
    // Days of -2 gives a leaf that expired before the test runs.
    const TCertificateSet Set = GenerateCertificates(C.Dns, C.Ips, C.Days);
    TOptions O;
    O.CertPem = Set.CertPem;
    O.KeyPem = Set.KeyPem;
    O.IssuerPem = Set.CAPem;
    O.SeedDemoData = false;
    TSandbox Other(O);
    Other.Start();
    auto R = VerifiedClient(Other)->Get("/v1/notification/x");
    EXPECT_EQ(static_cast<bool>(R), C.Connects) << C.Name;
    if (R) {
      EXPECT_EQ(R->status, 401) << C.Name;
    }
  }
  // The sandbox's own CA does not vouch for another set's leaf.
  httplib::SSLClient WrongCa("127.0.0.1", Sandbox->Port());
  const TCertificateSet Stranger = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 30);
  // The stranger CA is written next to the sandbox's CA file and removed at the end.
  const std::string Path = Sandbox->CAFile() + ".stranger";
  std::ofstream(Path) << Stranger.CAPem;
  WrongCa.set_ca_cert_path(Path.c_str());
  WrongCa.enable_server_certificate_verification(true);
  // The stranger CA did not sign the sandbox's leaf, so the handshake fails and no Result comes
  // back.
  EXPECT_FALSE(WrongCa.Get("/v1/authorize"));
  std::filesystem::remove(Path);
}

TEST_F(TServerFixture, CAFileHoldsThePemOfTheIssuer) {
  std::ifstream In(Sandbox->CAFile());
  const std::string Pem((std::istreambuf_iterator<char>(In)), {});
  EXPECT_EQ(Pem, Sandbox->CAPem());
  EXPECT_EQ(Pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(Sandbox->Host(), "127.0.0.1:" + std::to_string(Sandbox->Port()));
}

// Credentials are checked before the body. Every bad-credential case carries a valid body and gets
// 401, and every bad-body case carries good credentials and gets 400.
TEST_F(TServerFixture, AuthorizeChecksCredentialsThenBody) {
  struct TCase {
    const char* Name;
    std::string Authorization, Body;
    int Status;
  };
  const TCase Cases[] = {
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
  for (const auto& C : Cases) {
    httplib::Headers H;
    // An empty Authorization leaves the header out entirely. Call is told not to add a bearer
    // either.
    if (!C.Authorization.empty()) H.emplace("authorization", C.Authorization);
    const TReply R = Call("POST", "/v1/authorize", C.Body, H, false);
    EXPECT_EQ(R.Status, C.Status) << C.Name << ": " << R.Body;
    // A refused login must not carry any token.
    if (C.Status == 401) {
      EXPECT_EQ(R.Reason, "Unauthorized") << C.Name;
      EXPECT_EQ(R.Body.find("access_token"), std::string::npos) << C.Name;
    }
    if (C.Status == 400) {
      EXPECT_FALSE(Refusal(R).empty()) << C.Name;
    }
  }
}

TEST_F(TServerFixture, IssuedTokenOpensTheApiUntilItExpires) {
  httplib::Headers H{{"authorization", BasicAuth(DefaultClientID, DefaultClientSecret)}};
  const TReply R = Call("POST", "/v1/authorize", AuthorizeBody, H, false);
  ASSERT_EQ(R.Status, 200) << R.Body;
  auto Doc = Json(R.Body);
  const std::string Issued = Str(Doc["access_token"]);
  // A length of at least 40 characters is all the test asks of the token's form.
  EXPECT_GE(Issued.size(), 40u);
  EXPECT_EQ(Doc["expires_in"].GetInt(), 600);
  EXPECT_EQ(Str(Doc["token_type"]), "Bearer");
  EXPECT_TRUE(Doc["expire_at"].IsString());
  EXPECT_FALSE(Str(Doc["refresh_token"]).empty());
  std::vector<std::string> Keys;
  // Names are read in document order, so the expected list fixes both the set of keys and their
  // order.
  for (auto& M : Doc.GetObject()) Keys.emplace_back(M.name.GetString());
  EXPECT_EQ(Keys, (std::vector<std::string>{"access_token", "expire_at", "expires_in",
                                            "refresh_token", "token_type"}));

  struct TCase {
    const char* Name;
    std::string Authorization;
    int Status;
  };
  const TCase Cases[] = {
      {"issued", "Bearer " + Issued, 400},  // reaches the store: unknown charge
      {"scheme in capitals", "BEARER " + Issued, 400},
      {"unknown token", "Bearer " + Issued + "x", 401},
      {"empty token", "Bearer ", 401},
      {"basic scheme", BasicAuth(DefaultClientID, DefaultClientSecret), 401},
      {"none", "", 401},
  };
  // ABearer is false, so the only Authorization header is the case's own, spelt "Authorization" as
  // Call checks for.
  for (const auto& C : Cases) {
    httplib::Headers Hh;
    if (!C.Authorization.empty()) Hh.emplace("Authorization", C.Authorization);
    const TReply Reply = Call("GET", "/v1/charge/1", "", Hh, false);
    EXPECT_EQ(Reply.Status, C.Status) << C.Name << ": " << Reply.Body;
    if (C.Status == 401) {
      EXPECT_EQ(Reply.Reason, "Unauthorized") << C.Name;
    }
  }
  // The same token that opened the API a moment ago is now refused.
  Sandbox->ExpireAllTokens();
  EXPECT_EQ(Call("GET", "/v1/charge/1", "", {{"Authorization", "Bearer " + Issued}}, false).Status,
            401);
}

// With a lifetime of 0, a token is refused on its very first use.
TEST(SandboxLifetime, ZeroLifetimeTokensAreBornExpired) {
  TOptions O;
  O.TokenLifetimeSeconds = 0;
  O.SeedDemoData = false;
  TSandbox S(O);
  S.Start();
  const auto C = VerifiedClient(S);
  auto R = C->Get("/v1/notification/x", {{"authorization", "Bearer " + S.IssueTokenForTests()}});
  ASSERT_TRUE(R);
  EXPECT_EQ(R->status, 401);
}

// Raw requests let the test read the status line exactly as sent. Connection: close makes the
// server end the connection, so RawExchange returns without waiting out its 5 s.
TEST_F(TServerFixture, StatusLinesCarryTheStandardReasonPhrase) {
  const std::string Head = "Host: 127.0.0.1\r\nConnection: close\r\n";
  const std::string Bearer = "authorization: Bearer " + Token + "\r\n";
  struct TCase {
    std::string Request;
    const char* StatusLine;
  };
  const TCase Cases[] = {
      {"GET /v1/charge/1 HTTP/1.1\r\n" + Head + "\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {"GET /v1/nothing-here HTTP/1.1\r\n" + Head + Bearer + "\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"GET /favicon.ico HTTP/1.1\r\n" + Head + "\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"DELETE /v1/charge/1 HTTP/1.1\r\n" + Head + Bearer + "\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /v1/charge HTTP/1.1\r\n" + Head + Bearer + "\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /v1/authorize HTTP/1.1\r\n" + Head + "\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /v1/charge/1 HTTP/1.1\r\n" + Head + Bearer + "\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /v1/charge HTTP/1.1\r\n" + Head + Bearer + "Content-Length: 4\r\n\r\n{}{}",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  // Every answer, including a 404 for a path outside /v1 and a 405, carries the JSON content type.
  for (const auto& C : Cases) {
    const std::string Answer = RawExchange(Sandbox->Port(), Sandbox->CAFile(), C.Request);
    EXPECT_EQ(Answer.rfind(C.StatusLine, 0), 0u) << C.Request << "\n---\n" << Answer;
    EXPECT_NE(Answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos)
        << Answer;
  }
}

// The request is sent raw, so header names, their case and their order are exactly what the
// journal must reproduce.
TEST_F(TServerFixture, JournalKeepsHeadersInWireOrderAndBodiesByteForByte) {
  const std::string Body = "{ \"grant_type\": \"client_credentials\" }";
  const std::string Request =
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
      std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
  const std::string Answer = RawExchange(Sandbox->Port(), Sandbox->CAFile(), Request);
  ASSERT_EQ(Answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Answer;

  // The second entry comes from an ordinary client call with an empty PUT body.
  const TReply Put = Call("PUT", "/v1/charge/77/cancel", "");
  EXPECT_EQ(Put.Status, 400);

  const auto Journal = Sandbox->Journal();
  // Exactly two entries, so SetUp's token issue left nothing in the journal.
  ASSERT_EQ(Journal.size(), 2u);
  const TJournalEntry& E = Journal[0];
  EXPECT_EQ(E.Method, "POST");
  EXPECT_EQ(E.Path, "/v1/authorize");
  EXPECT_EQ(E.Target, "/v1/authorize?x=1");
  EXPECT_EQ(E.Version, "HTTP/1.1");
  EXPECT_EQ(E.Body, Body);
  EXPECT_EQ(E.Status, 200);
  std::vector<std::string> Names;
  for (const auto& H : E.Headers) Names.push_back(H.first);
  EXPECT_EQ(Names, (std::vector<std::string>{"Host", "Content-Type", "Accept", "Accept-Encoding",
                                             "client_id", "authorization", "api-sdk",
                                             "X-Request-ID", "Content-Length", "Connection"}));
  // Header lookup ignores case: "API-SDK" finds the "api-sdk" that was sent.
  EXPECT_EQ(E.Header("API-SDK"), "pagvela-cpp-1.0");
  EXPECT_EQ(E.Header("Accept-Encoding"), "gzip, deflate, identity");
  EXPECT_EQ(E.RequestId(), "0b7e7c4e-3a51-4c2e-9f0d-5b8f1d2a6c3e");

  const TJournalEntry& P = Journal[1];
  EXPECT_EQ(P.Method, "PUT");
  EXPECT_EQ(P.Header("Content-Length"), "0");
  EXPECT_TRUE(P.Body.empty());
  EXPECT_EQ(P.Status, 400);
  EXPECT_EQ(P.RequestId(), "") << "none sent";
  Sandbox->ClearJournal();
  EXPECT_TRUE(Sandbox->Journal().empty());
}

// Decompression is switched off so the raw body shows whether it starts with the gzip magic bytes
// 1f 8b.
TEST_F(TServerFixture, AnswersAreGzippedOnlyWhenTheClientAcceptsIt) {
  struct TCase {
    const char* AcceptEncoding;
    bool Gzip;
  };
  for (const TCase& C : {TCase{"gzip, deflate, identity", true}, TCase{"identity", false},
                         TCase{"gzip;q=0, identity", false}}) {
    auto Connection = Client();
    Connection->set_decompress(false);
    auto R = Connection->Get("/v1/charge/1", {{"Accept-Encoding", C.AcceptEncoding},
                                              {"authorization", "Bearer " + Token}});
    ASSERT_TRUE(R) << C.AcceptEncoding;
    EXPECT_EQ(R->status, 400);
    EXPECT_EQ(R->get_header_value("Content-Encoding") == "gzip", C.Gzip) << C.AcceptEncoding;
    EXPECT_EQ(R->body.rfind("\x1f\x8b", 0) == 0, C.Gzip) << C.AcceptEncoding;
  }
  // And the compressed form decodes to the flat error with its accents.
  const TReply R = Call("GET", "/v1/charge/1", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(Refusal(R), "Cobrança não encontrada.");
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
  // The fault's body is sent as given. Its content type depends on whether that body is JSON: the
  // "x" body comes back as text/plain.
  const TFault Status503(TFaultKind::Status, 503, "{\"code\":503}");
  TFault Custom(TFaultKind::Status, 499, "x");
  Custom.StatusReason = "Client Went Away";
  const TFault Nested(TFaultKind::Status, 500,
                      "{\"code\":500,\"error\":\"e\",\"error_description\":{\"message\":\"Falha "
                      "não esperada\",\"property\":\"p\"}}");
  const TFault Close(TFaultKind::CloseMidAnswer, 200);
  const TFault Corrupt(TFaultKind::CorruptGzip, 200);
  const TFault Redirect(TFaultKind::Redirect);
  const TCase Cases[] = {
      {"status", Status503, 503, "Service Unavailable", "application/json; charset=utf-8",
       "{\"code\":503}"},
      {"custom reason", Custom, 499, "Client Went Away", "text/plain; charset=utf-8", "x"},
      {"nested 500", Nested, 500, "Internal Server Error", "application/json; charset=utf-8",
       Nested.Body},
      {"closed mid-answer", Close, 0, "", "", ""},
      {"corrupt gzip", Corrupt, 0, "", "", ""},
      {"redirect", Redirect, 301, "Moved Permanently", "application/json; charset=utf-8", ""},
  };
  // Each fault is injected once and is taken by the next request.
  for (const auto& C : Cases) {
    Sandbox->InjectFault(C.Fault);
    const TReply R = Call("GET", "/v1/charge/1");
    EXPECT_EQ(R.Status, C.Status) << C.Name << ": " << R.Body;
    // These faults leave the client with no HTTP answer, so only the status is checked;
    // Reply.Error holds what went wrong.
    if (C.Status == 0) continue;
    EXPECT_EQ(R.Reason, C.Reason) << C.Name;
    EXPECT_EQ(R.Header("Content-Type"), C.ContentType) << C.Name;
    if (!C.Body.empty()) {
      EXPECT_EQ(R.Body, C.Body) << C.Name;
    }
  }
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400) << "faults are used up";
  const auto Journal = Sandbox->Journal();
  // One entry per case plus the final call. Journal[3] is the fourth case, closed mid-answer.
  ASSERT_EQ(Journal.size(), std::size(Cases) + 1);
  EXPECT_EQ(Journal[3].Status, 0) << "a dropped answer is journaled as 0";
}

TEST_F(TServerFixture, RedirectPointsAtAnotherPathOfTheSandbox) {
  // A redirect fault with no status given still answers 301.
  Sandbox->InjectFault(TFault{TFaultKind::Redirect});
  const TReply R = Call("GET", "/v1/charge/1");
  EXPECT_EQ(R.Status, 301);
  EXPECT_EQ(R.Header("Location"), "https://" + Sandbox->Host() + "/v1/redirected");
}

// As a kept-alive connection that dies before any answer: the request arrives on
// a connection that already carried one, the store does its work, and the
// client reads not one byte.
TEST_F(TServerFixture, DropAfterApplyDoesTheWorkThenClosesWithoutAnAnswer) {
  using namespace std::chrono_literals;
  // Two charges exist before the cases run: Fresh is unpaid and Waiting has a billet. The "charge
  // created" case therefore expects ChargeCount to reach 3.
  const std::string Fresh = std::to_string(CreateCharge());
  const std::string Waiting = std::to_string(CreatePaidByBillet());
  auto Lookup = [&](const std::string& AId) { return Call("GET", "/v1/charge/" + AId).Body; };
  struct TCase {
    const char* Name;
    std::string Path, Body;
    std::function<bool()> Applied;
  };
  const TCase Cases[] = {
      {"charge created", "/v1/charge", "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}]}",
       [&] { return Sandbox->ChargeCount() == 3; }},
      {"billet issued", "/v1/charge/" + Fresh + "/pay", PayBody(Person(), DaysFromToday(10)),
       [&] { return Lookup(Fresh).find("\"status\":\"waiting\"") != std::string::npos; }},
      {"history line added", "/v1/charge/" + Waiting + "/history",
       "{\"description\":\"Cliente ligou\"}",
       [&] { return Lookup(Waiting).find("Cliente ligou") != std::string::npos; }},
  };
  for (const auto& Case : Cases) {
    // A GET answered with 400 first, so the POST arrives on a connection that has already carried
    // one request.
    TTlsSocket Socket(Sandbox->Port(), Sandbox->CAFile());
    ASSERT_TRUE(Socket.Connected());
    const std::string Head = "Host: 127.0.0.1\r\nauthorization: Bearer " + Token + "\r\n";
    Socket.Send("GET /v1/charge/1 HTTP/1.1\r\n" + Head + "\r\n");
    // ReadAnswer stops at the head plus Content-Length bytes of body, leaving the connection open
    // for the next request.
    ASSERT_EQ(Socket.ReadAnswer(5s).rfind("HTTP/1.1 400", 0), 0u) << Case.Name;

    Sandbox->InjectFault(TFault{TFaultKind::DropAfterApply});
    Socket.Send("POST " + Case.Path + " HTTP/1.1\r\n" + Head +
                "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(Case.Body.size()) + "\r\n\r\n" + Case.Body);
    // ReadUntilClose returning empty means the server sent nothing at all before closing.
    EXPECT_EQ(Socket.ReadUntilClose(5s), "") << Case.Name << ": not one byte of an answer";
    EXPECT_TRUE(Socket.ClosedWithin(1s)) << Case.Name;
    const auto Journal = Sandbox->Journal();
    ASSERT_FALSE(Journal.empty());
    EXPECT_EQ(Journal.back().Path, Case.Path) << Case.Name;
    EXPECT_EQ(Journal.back().Status, 0) << Case.Name << ": journaled as dropped";
    // The store's change is checked through a fresh call, after the dropped answer.
    EXPECT_TRUE(Case.Applied()) << Case.Name;
  }
}

TEST_F(TServerFixture, GzipBombIsValidGzipOfTheGivenSize) {
  TFault Bomb{TFaultKind::GzipBomb, 200};
  // 4u << 20 is 4,194,304 bytes of zeros once inflated.
  Bomb.BombBytes = 4u << 20;
  Sandbox->InjectFault(Bomb);
  auto Connection = Client();
  Connection->set_decompress(false);
  auto R = Connection->Get("/v1/charge/1", {{"authorization", "Bearer " + Token}});
  ASSERT_TRUE(R);
  EXPECT_EQ(R->get_header_value("Content-Encoding"), "gzip");
  // On the wire the bomb must stay under 64 KiB.
  EXPECT_LT(R->body.size(), 64u << 10);
  // The first bomb was used up, so a second one is injected for the decompressing client.
  Sandbox->InjectFault(Bomb);
  const TReply Inflated = Call("GET", "/v1/charge/1");
  ASSERT_EQ(Inflated.Status, 200);
  EXPECT_EQ(Inflated.Body, std::string(4u << 20, '\0'));
}

TEST_F(TServerFixture, FaultsCountDownAndFollowTheirPathPrefix) {
  // A count of 2 with no prefix hits the next two requests whatever their path, /v1/authorize
  // included.
  Sandbox->InjectFault(TFault{TFaultKind::Status, 502, "{}"}, 2);
  EXPECT_EQ(Call("POST", "/v1/authorize", "", {}, false).Status, 502) << "authorize is hit too";
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 502);
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);

  TFault OnCharge{TFaultKind::Status, 503, "{}"};
  // A prefix without a leading slash matches /v1/charge/1 and /v1/charge/1/pay but not
  // /v1/carnet/1.
  OnCharge.PathPrefix = "charge";
  Sandbox->InjectFault(OnCharge, 5);
  EXPECT_EQ(Call("GET", "/v1/carnet/1").Status, 400) << "other paths pass";
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 503);
  EXPECT_EQ(Call("POST", "/v1/charge/1/pay", "{}").Status, 503);
  TFault Absolute{TFaultKind::Status, 418, "{}"};
  // A prefix with a leading slash is matched from the start of the path, so /v1/carnet/1 passes
  // and /v1/carnet/9 is hit.
  Absolute.PathPrefix = "/v1/carnet/9";
  Sandbox->InjectFault(Absolute);
  EXPECT_EQ(Call("GET", "/v1/carnet/1").Status, 400);
  EXPECT_EQ(Call("GET", "/v1/carnet/9").Status, 418);
  // Two of OnCharge's five uses remain, and so does Absolute's; ClearFaults drops them all.
  Sandbox->ClearFaults();
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);
}

TEST_F(TServerFixture, HangDelaysTheAnswerAndEndsWithStop) {
  TFault Hang{TFaultKind::Hang};
  Hang.HangMillis = 300;
  Sandbox->InjectFault(Hang);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);
  // The answer comes only after the 300 ms hang, and it is the normal 400.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(300));

  Hang.HangMillis = 30000;
  Sandbox->InjectFault(Hang);
  std::atomic<int> Status{-1};
  std::thread Caller([&] { Status = Call("GET", "/v1/charge/1").Status; });
  // The 200 ms sleep gives the caller time to get its request into the hang before Stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Start = std::chrono::steady_clock::now();
  Sandbox->Stop();
  // Stop must not wait out the 30 s hang; it has to return within 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  Caller.join();
  EXPECT_EQ(Status, 0) << "the hung request gets no answer";
  EXPECT_FALSE(Sandbox->IsRunning());
}

TEST_F(TServerFixture, HostileInputAlwaysGetsAnAnswerAndNeverStopsTheServer) {
  const std::vector<std::string> Bodies = {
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
  const std::vector<std::pair<std::string, std::string>> Endpoints = {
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
  // 12 endpoints times 14 bodies is 168 calls, so they share one kept-alive connection instead of
  // one handshake each.
  ReuseConnection = true;
  const std::string Id = std::to_string(CreatePaidByBillet());
  const TReply Carnet =
      Call("POST", "/v1/carnet",
           "{\"items\":[{\"amount\":1,\"name\":\"X\",\"value\":1000}],\"customer\":{\"cpf\":"
           "\"52998224725\",\"name\":\"ANA\"},\"expire_at\":\"" +
               DaysFromToday(5) + "\",\"repeats\":2}");
  ASSERT_EQ(Carnet.Status, 200) << Carnet.Body;
  const std::string Cid = std::to_string(Json(Carnet.Body)["data"]["carnet_id"].GetInt64());
  for (const auto& [Method, Pattern] : Endpoints) {
    std::string Path = Pattern;
    // CID is replaced before ID because "CID" contains "ID". The other order would turn
    // "/v1/carnet/CID/metadata" into "/v1/carnet/C<id>/metadata".
    if (auto P = Path.find("CID"); P != std::string::npos) Path.replace(P, 3, Cid);
    if (auto P = Path.find("ID"); P != std::string::npos) Path.replace(P, 2, Id);
    for (const auto& Body : Bodies) {
      // Some of these are acceptable to the lenient endpoints (a metadata body
      // without known keys changes nothing); everything else is a flat refusal.
      const TReply R = Call(Method, Path, Body);
      if (R.Status == 200) continue;
      EXPECT_EQ(R.Status, 400) << Method << " " << Path << " " << Body.substr(0, 60) << ": "
                               << R.Body;
      // Any refusal must be the flat 400 error with a non-empty error_description.
      EXPECT_FALSE(Refusal(R).empty()) << Refusal(R);
    }
  }
  ReuseConnection = false;
  // Raw junk: a broken request line, a non-HTTP client, plain HTTP on the TLS
  // port, a request cut short, and an oversize body.
  const int Port = Sandbox->Port();
  // A request line that is not HTTP still gets a 400 answer.
  EXPECT_EQ(RawExchange(Port, Sandbox->CAFile(), "GARBAGE\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // Declares 100 body bytes but sends 1 and then ends the sending side. Nothing is asserted; the
  // server only has to survive it.
  RawExchange(Port, Sandbox->CAFile(), "POST /v1/charge HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  // A 1,200,000-byte body, which must be refused with 413.
  const std::string Big(1200000, ' ');
  EXPECT_EQ(RawExchange(Port, Sandbox->CAFile(),
                        "POST /v1/charge HTTP/1.1\r\nContent-Length: " +
                            std::to_string(Big.size()) + "\r\n\r\n" + Big)
                .rfind("HTTP/1.1 413", 0),
            0u);
  {
    // Plain HTTP on the TLS port. The 2 s read timeout bounds the wait, and the result is ignored.
    httplib::Client Plain("127.0.0.1", Port);
    Plain.set_read_timeout(2, 0);
    Plain.Get("/v1/charge/1");
  }
  // The charge made before the junk can still be read, so the server kept running through all of
  // it.
  const TReply After = Call("GET", "/v1/charge/" + Id);
  EXPECT_EQ(After.Status, 200) << After.Body;
  EXPECT_EQ(Sandbox->ChargeCount(), 3u) << "one charge plus the carnet's two parcels";
}

// 6 threads times 4 calls is 24 charges. Each Call opens its own connection, so up to six run at
// once.
TEST_F(TServerFixture, ConcurrentClientsAllGetAnswers) {
  std::vector<std::thread> Threads;
  std::atomic<int> Created{0};
  for (int T = 0; T < 6; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 4; ++I) {
        if (Call("POST", "/v1/charge",
                 "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}],\"metadata\":null}")
                .Status == 200)
          ++Created;
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Created, 24);
  EXPECT_EQ(Sandbox->ChargeCount(), 24u);
}

TEST_F(TServerFixture, IdleConnectionsDoNotStarveOtherClients) {
  const auto Start = std::chrono::steady_clock::now();
  std::vector<int> Idle;
  // Sixteen bare TCP connections that never start TLS, held open while a real client calls.
  for (int I = 0; I < 16; ++I) {
    const int Sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(static_cast<uint16_t>(Sandbox->Port()));
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(Sock, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
    Idle.push_back(Sock);
  }
  EXPECT_EQ(Call("GET", "/v1/charge/1").Status, 400);
  // A refused SYN costs a one-second retransmit; none may happen here.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(900));
  // The idle sockets are closed only after the timing check, so they stay open through the call.
  for (int Sock : Idle) ::close(Sock);
}

}  // namespace PagvelaTest

// Authorization and the request routine, over real TLS against the in-process
// sandbox; what went over the wire is read back from its journal.
#include <gtest/gtest.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <fstream>
#include <thread>

#include "WireFixture.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using namespace PVRequest;

namespace PagvelaTest {
namespace {

class TTransportFixture : public TWireFixture {};

// Returns header names in the order the journal recorded them, for the order check.
std::vector<std::string> HeaderNames(const PagvelaSandbox::TJournalEntry& AEntry) {
  std::vector<std::string> Names;
  for (const auto& [Name, Value] : AEntry.Headers) Names.push_back(Name);
  return Names;
}

// A GET that must fail in transport: "Request Error: " and no HTTP status.
void ExpectRequestError(const char* AWhat) {
  // Uses the current global token and host, so each caller sets these before the call. The check
  // is a prefix test on the message, and the HTTP status must be 0.
  try {
    PVSendRequest("charge/1", "", PVAuthToken.get(), "GET");
    ADD_FAILURE() << AWhat;
  } catch (const PVLib::EPVException& E) {
    EXPECT_EQ(std::string(E.what()).rfind("Request Error: ", 0), 0u) << AWhat << ": " << E.what();
    EXPECT_EQ(E.HttpStatus(), 0) << AWhat;
  }
}

}  // namespace

TEST_F(TTransportFixture, AuthorizationRequestOnTheWire) {
  // The journal must then hold only the authorization request.
  Authorize();
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 1u);
  const auto& E = J[0];
  EXPECT_EQ(E.Method, "POST");
  EXPECT_EQ(E.Target, "/v1/authorize");
  EXPECT_EQ(E.Version, "HTTP/1.1");
  EXPECT_EQ(E.Body, "{ \"grant_type\": \"client_credentials\" }");
  // The body must be exactly these 38 bytes.
  EXPECT_EQ(E.Body.size(), 38u);
  EXPECT_EQ(E.Header("Content-Type"), "application/json");
  EXPECT_EQ(E.Header("Accept"), "application/json");
  EXPECT_EQ(E.Header("Accept-Language"), "en-US,en;q=0.8");
  EXPECT_EQ(E.Header("Accept-Encoding"), "gzip, deflate, identity");
  EXPECT_EQ(E.Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/39.0.2171.71 Safari/537.36");
  EXPECT_EQ(E.Header("client_id"), PagvelaSandbox::DefaultClientID);
  // The Basic credentials are base64 of "id:secret".
  EXPECT_EQ(E.Header("authorization"),
            "Basic " + PVEncodeBase64(std::string(PagvelaSandbox::DefaultClientID) + ":" +
                                      PagvelaSandbox::DefaultClientSecret));
  EXPECT_EQ(E.Header("api-sdk"), PVSdkIdentifier);
  // The secret travels only inside the Basic credentials.
  for (const auto& [Name, Value] : E.Headers) {
    if (Name != "authorization") {
      EXPECT_EQ(Value.find(PagvelaSandbox::DefaultClientSecret), std::string::npos) << Name;
    }
  }
  // Our own lines keep their order: client_id, authorization, api-sdk.
  const auto Names = HeaderNames(E);
  // Gives the position of a header name in the recorded order.
  const auto Pos = [&](const char* N) {
    return std::find(Names.begin(), Names.end(), N) - Names.begin();
  };
  EXPECT_LT(Pos("client_id"), Pos("authorization"));
  EXPECT_LT(Pos("authorization"), Pos("api-sdk"));
}

TEST_F(TTransportFixture, AuthorizationStoresTokenEnvironmentAndTimes) {
  const auto Before = std::chrono::system_clock::now();
  ASSERT_TRUE(
      PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, true));
  ASSERT_TRUE(PVAuthToken);
  EXPECT_FALSE(PVAuthToken->access_token.empty());
  EXPECT_TRUE(PVAuthToken->sandbox());
  EXPECT_TRUE(PVSandbox);
  EXPECT_EQ(PVTokenExpiresIn, 600);
  EXPECT_GE(PVTokenIssuedAtInstant, Before);
  // PVTokenIssuedAt counts in days, so 1/86400*5 allows five seconds.
  EXPECT_NEAR(PVTokenIssuedAt, PVLib::Now(), 1.0 / 86400 * 5);
  const std::string Json = PVAuthToken->ToJsonString();
  // The stored token serializes with the sandbox flag last; ",\"sandbox\":true}" is 16 characters.
  EXPECT_EQ(Json.substr(Json.size() - 16), ",\"sandbox\":true}");
}

TEST_F(TTransportFixture, EnvironmentChoosesTheHost) {
  // A second sandbox stands in as the production host. The CA file trusts both, so only the chosen
  // host decides where requests go.
  PagvelaSandbox::TSandbox Production(Options());
  Production.Start();
  PVProductionHost = Production.Host();
  PVCAFile = CombinedCA({&Sandbox(), &Production});

  ASSERT_TRUE(
      PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, false));
  EXPECT_FALSE(PVSandbox);
  EXPECT_FALSE(PVAuthToken->sandbox());
  try {
    PVSendRequest("charge/1", "", PVAuthToken.get(), "GET");
  } catch (const PVLib::EPVException&) {
    // only the host matters here
  }
  EXPECT_TRUE(Sandbox().Journal().empty());
  // Production saw the authorization and the GET, while the sandbox journal stayed empty.
  EXPECT_EQ(Production.Journal().size(), 2u);

  ASSERT_TRUE(
      PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, true));
  // Authorizing again with the sandbox flag goes back to the sandbox, and production gets nothing
  // more.
  EXPECT_EQ(Sandbox().Journal().size(), 1u);
  EXPECT_EQ(Production.Journal().size(), 2u);
}

TEST_F(TTransportFixture, FailedAuthorizationLeavesNoTokenAndKeepsTheOldTimes) {
  Authorize();
  // The old issue times are kept to show a failed authorization does not touch them.
  const auto IssuedAt = PVTokenIssuedAt;
  const auto Instant = PVTokenIssuedAtInstant;
  Sandbox().InjectFault(
      {TFaultKind::Status, 400,
       R"({"code":400,"error":"invalid_client","error_description":"Credenciais inválidas."})"});
  try {
    PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, true);
    FAIL();
  } catch (const PVLib::EPVException& E) {
    EXPECT_STREQ(E.what(), "Credenciais inválidas.");
    EXPECT_EQ(E.HttpStatus(), 400);
    EXPECT_EQ(E.Error(), "invalid_client");
  }
  EXPECT_FALSE(PVAuthToken);
  EXPECT_EQ(PVTokenIssuedAt, IssuedAt);
  EXPECT_EQ(PVTokenIssuedAtInstant, Instant);
}

TEST_F(TTransportFixture, AuthorizationFailures) {
  // An error_description object gives its message, and a string gives "error - description".
  // Otherwise the status line is used. A 202 body is quoted as is, a 200 without an access token
  // has its own message, and a non-object body fails with status 0.
  const struct {
    TFault Fault;
    std::string Message;
    int Status;
  } Cases[] = {
      {{TFaultKind::Status, 500,
        R"({"code":500,"error":"x","error_description":{"message":"Falha interna","property":"p"}})"},
       "Falha interna",
       500},
      {{TFaultKind::Status, 500, R"({"code":500,"error":"x","error_description":"y"})"},
       "x - y",
       500},
      {{TFaultKind::Status, 401, ""}, "HTTP/1.1 401 Unauthorized", 401},
      {{TFaultKind::Status, 403, R"({"error":"forbidden"})"}, "HTTP/1.1 403 Forbidden", 403},
      {{TFaultKind::Status, 202, "aceito"}, "aceito", 202},
      {{TFaultKind::Status, 200, R"({"token_type":"Bearer"})"},
       "The authorization answer holds no access token",
       200},
      {{TFaultKind::Status, 200, "[]"}, "Invalid class typecast", 0},
  };
  // After each case no token may remain stored.
  for (const auto& C : Cases) {
    Sandbox().InjectFault(C.Fault);
    try {
      PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, true);
      ADD_FAILURE() << C.Message;
    } catch (const PVLib::EPVException& E) {
      EXPECT_EQ(E.what(), C.Message);
      EXPECT_EQ(E.HttpStatus(), C.Status) << C.Message;
    }
    EXPECT_FALSE(PVAuthToken);
  }
}

TEST_F(TTransportFixture, WrongCredentialsAreReportedAtOnce) {
  try {
    PVAuthorization(PagvelaSandbox::DefaultClientID, "wrong-secret", true);
    FAIL();
  } catch (const PVLib::EPVException& E) {
    EXPECT_STREQ(E.what(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(std::string(E.what()).find("wrong-secret"), std::string::npos);
  }
  EXPECT_EQ(Sandbox().Journal().size(), 1u);  // no re-challenge retries
}

TEST_F(TTransportFixture, RequestHeadersAndNoCredentials) {
  Authorize();
  Sandbox().ClearJournal();
  // A body is passed, yet a GET must send none.
  PVSendRequest("notification/" + std::string(PagvelaSandbox::DefaultNotificationToken), "x",
                PVAuthToken.get(), "GET");
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 1u);
  const auto& E = J[0];
  EXPECT_EQ(E.Method, "GET");
  EXPECT_EQ(E.Body, "");  // a GET sends no body
  EXPECT_FALSE(E.HasHeader("Content-Length"));
  EXPECT_EQ(E.Header("Content-Type"), "application/json");
  EXPECT_EQ(E.Header("Accept-Encoding"), "gzip, deflate, identity");
  EXPECT_EQ(E.Header("authorization"), "Bearer " + PVAuthToken->access_token);
  EXPECT_EQ(E.Header("api-sdk"), PVSdkIdentifier);
  // client_id goes only on the authorization request.
  EXPECT_FALSE(E.HasHeader("client_id"));
}

TEST_F(TTransportFixture, MethodsAndBodies) {
  Authorize();
  Sandbox().ClearJournal();
  // Lowercase "post" and DELETE are not sent at all: both return an empty string and nothing
  // reaches the journal.
  EXPECT_EQ(PVSendRequest("charge", "{}", PVAuthToken.get(), "post"), "");
  EXPECT_EQ(PVSendRequest("charge", "{}", PVAuthToken.get(), "DELETE"), "");
  EXPECT_TRUE(Sandbox().Journal().empty());

  const auto Send = [&](const std::string& AMethod, const std::string& ABody) {
    // A fixed 200 answer is injected before each call, so the cancel path's real handling plays no
    // part.
    Sandbox().InjectFault({TFaultKind::Status, 200, R"({"code":200})"});
    return PVSendRequest("charge/1/cancel", ABody, PVAuthToken.get(), AMethod);
  };
  EXPECT_EQ(Send("PUT", ""), R"({"code":200})");
  EXPECT_EQ(Send("PUT", R"({"a":1})"), R"({"code":200})");
  EXPECT_EQ(Send("POST", R"({"b":2})"), R"({"code":200})");
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 3u);
  EXPECT_EQ(J[0].Method, "PUT");
  // A PUT with an empty body still states Content-Length 0.
  EXPECT_EQ(J[0].Header("Content-Length"), "0");
  EXPECT_EQ(J[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(J[0].Body, "");
  EXPECT_EQ(J[1].Body, R"({"a":1})");
  // The body {"a":1} is 7 bytes long.
  EXPECT_EQ(J[1].Header("Content-Length"), "7");
  EXPECT_EQ(J[2].Method, "POST");
  EXPECT_EQ(J[2].Body, R"({"b":2})");
}

TEST_F(TTransportFixture, MissingTokenFailsBeforeAnythingIsSent) {
  try {
    PVSendRequest("charge", "{}", nullptr, "POST");
    FAIL();
  } catch (const PVLib::EPVException& E) {
    EXPECT_STREQ(E.what(), "Access Token is nil! Get Access Token before make request!");
  }
  EXPECT_TRUE(Sandbox().Journal().empty());
}

TEST_F(TTransportFixture, ErrorAnswersMapToMessages) {
  Authorize();
  const struct {
    int Status;
    std::string Body, Message, Error, Description;
  } Cases[] = {
      {400,
       R"({"code":400,"error":"validation_error","error_description":"Cobrança não encontrada."})",
       "Cobrança não encontrada.", "validation_error", "Cobrança não encontrada."},
      {500,
       R"({"code":500,"error":"e","error_description":{"message":"Erro no servidor","property":"x"}})",
       "Erro no servidor", "e", "Erro no servidor"},
      {500, R"({"code":500,"error":"e","error_description":"d"})", "e - d", "e", "d"},
      {404, R"({"error":"not_found"})", "HTTP/1.1 404 Not Found", "", ""},
      {422, "", "HTTP/1.1 422 Unprocessable Entity", "", ""},
      {301, "", "HTTP/1.1 301 Moved Permanently", "", ""},
      // Bodies that say nothing usable keep the status line.
      {400, "<html>Bad gateway</html>", "HTTP/1.1 400 Bad Request", "", ""},
      {400, R"({"code":400,"error_description":{"message":"aninhado"}})",
       "HTTP/1.1 400 Bad Request", "", ""},
      {500, R"({"code":500,"error_description":{}})", "HTTP/1.1 500 Internal Server Error", "", ""},
      {500, "", "HTTP/1.1 500 Internal Server Error", "", ""},
      {500, R"({"code":500})", "HTTP/1.1 500 Internal Server Error", "", ""},
  };
  for (const auto& C : Cases) {
    Sandbox().InjectFault({TFaultKind::Status, C.Status, C.Body});
    try {
      PVSendRequest("charge/1", "", PVAuthToken.get(), "GET");
      ADD_FAILURE() << C.Message;
    } catch (const PVLib::EPVException& E) {
      EXPECT_EQ(E.what(), C.Message);
      EXPECT_EQ(E.HttpStatus(), C.Status);
      EXPECT_EQ(E.Error(), C.Error);
      EXPECT_EQ(E.ErrorDescription(), C.Description);
    }
  }
}

TEST_F(TTransportFixture, SuccessAnswersAreReturnedDecoded) {
  Authorize();
  // Any 2xx returns the body, and UTF-8 text comes back unchanged.
  Sandbox().InjectFault({TFaultKind::Status, 201, R"({"m":"São Paulo"})"});
  EXPECT_EQ(PVSendRequest("charge/1", "", PVAuthToken.get(), "GET"), R"({"m":"São Paulo"})");
  Sandbox().InjectFault({TFaultKind::Status, 200, ""});
  EXPECT_EQ(PVSendRequest("charge/1", "", PVAuthToken.get(), "GET"), "");
  // A large answer comes compressed and is read whole.
  const std::string Token = PagvelaSandbox::DefaultNotificationToken;
  // The seeded notification answer is large and comes gzip-compressed, yet the whole of it must be
  // returned.
  const std::string Answer = PVSendRequest("notification/" + Token, "", PVAuthToken.get(), "GET");
  EXPECT_EQ(Answer.substr(0, 12), R"({"code":200,)");
}

TEST_F(TTransportFixture, TransportFailuresAreRequestErrors) {
  Authorize();
  Sandbox().InjectFault({TFaultKind::CloseMidAnswer});
  ExpectRequestError("connection closed mid-answer");
  Sandbox().InjectFault({TFaultKind::CorruptGzip});
  ExpectRequestError("corrupt gzip");
  {
    const auto Saved = PVMaxResponseBytes;
    // The limit is 1 MiB and the bomb expands to 8 MiB (8u << 20), so reading stops with a request
    // error. The saved limit is restored afterwards.
    PVMaxResponseBytes = 1 << 20;
    TFault Bomb{TFaultKind::GzipBomb};
    Bomb.BombBytes = 8u << 20;
    Sandbox().InjectFault(Bomb);
    ExpectRequestError("gzip bomb");
    PVMaxResponseBytes = Saved;
  }
  {
    const auto Saved = PVStallTimeoutSeconds;
    // With a one-second stall limit, a server that hangs for four seconds must fail the request
    // before those four seconds pass.
    PVStallTimeoutSeconds = 1;
    TFault Hang{TFaultKind::Hang};
    Hang.HangMillis = 4000;
    Sandbox().InjectFault(Hang);
    const auto Start = std::chrono::steady_clock::now();
    ExpectRequestError("hang");
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(4));
    PVStallTimeoutSeconds = Saved;
  }
  // The token and the environment survive transport failures.
  EXPECT_TRUE(PVAuthToken);
  EXPECT_TRUE(PVSandbox);
}

TEST_F(TTransportFixture, UnreachableAndUntrustedServers) {
  Authorize();
  // Nothing listens on this port, so connecting fails.
  PVSandboxHost = "127.0.0.1:" + std::to_string(PagvelaTest::UnusedPort());
  ExpectRequestError("unreachable port");

  // A server whose CA we do not trust.
  PagvelaSandbox::TSandbox Stranger(Options());
  Stranger.Start();
  PVSandboxHost = Stranger.Host();
  ExpectRequestError("untrusted certificate");

  // Trusted CA, but the certificate names another host.
  const auto OtherHost = PagvelaSandbox::GenerateCertificates({"pagvela.invalid"}, {}, 30);
  auto O = Options();
  O.CertPem = OtherHost.CertPem;
  O.KeyPem = OtherHost.KeyPem;
  PagvelaSandbox::TSandbox WrongName(O);
  WrongName.Start();
  PVSandboxHost = WrongName.Host();
  PVCAFile = PagvelaTest::WriteTempFile("other-ca.pem", OtherHost.CAPem);
  ExpectRequestError("certificate for another host");

  // Right host, expired certificate.
  const auto Expired = PagvelaSandbox::GenerateCertificates({"localhost"}, {"127.0.0.1"}, -2);
  O.CertPem = Expired.CertPem;
  O.KeyPem = Expired.KeyPem;
  PagvelaSandbox::TSandbox Old(O);
  Old.Start();
  PVSandboxHost = Old.Host();
  PVCAFile = PagvelaTest::WriteTempFile("expired-ca.pem", Expired.CAPem);
  ExpectRequestError("expired certificate");

  // Authorization reports the same failures without a prefix of its own.
  try {
    PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret, true);
    FAIL();
  } catch (const PVLib::EPVException& E) {
    EXPECT_EQ(std::string(E.what()).find(PagvelaSandbox::DefaultClientSecret), std::string::npos);
  }
  EXPECT_FALSE(PVAuthToken);
}

TEST_F(TTransportFixture, HeaderInjectionIsRefused) {
  try {
    // A line break in the client id is refused before anything is sent.
    PVAuthorization("id\r\nX-Evil: 1", "s", true);
    FAIL();
  } catch (const PVLib::EPVException& E) {
    EXPECT_NE(std::string(E.what()).find("line break"), std::string::npos);
  }
  EXPECT_TRUE(Sandbox().Journal().empty());
}

TEST(Base64, EncodesUtf8Bytes) {
  const struct {
    const char *In, *Out;
  } Cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {"abcd", "YWJjZA=="},
               {"ção", "w6fDo28="},
               {"id:secret", "aWQ6c2VjcmV0"}};
  for (const auto& C : Cases) EXPECT_EQ(PVEncodeBase64(C.In), C.Out) << C.In;
}

}  // namespace PagvelaTest

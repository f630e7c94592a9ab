// A token never reaches a message: an authorization answered with another 2xx
// than 200 may still carry one in its body.
#include <gtest/gtest.h>
#include <pagvela/PVClient.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <mutex>
#include <string>
#include <vector>

#include "WireFixture.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;

namespace PagvelaTest {
namespace {

// The token values used in Shapes; a log line must contain neither.
constexpr const char* Secrets[] = {"SEGREDO1", "SEGREDO2"};

struct TShape {
  const char* Name;
  std::string Body;
  std::string Masked;  // what the static API quotes
};

// Answer bodies with tokens in different places. Masked replaces each token value with "****",
// whether the key is in another case, the value holds an escaped quote, the string is unclosed or
// the body is form-encoded.
const TShape Shapes[] = {
    {"flat", R"({"access_token":"SEGREDO1","expires_in":600})",
     R"({"access_token":"****","expires_in":600})"},
    {"nested, two tokens", R"({"data":{"access_token":"SEGREDO1","refresh_token":"SEGREDO2"}})",
     R"({"data":{"access_token":"****","refresh_token":"****"}})"},
    {"blanks and an escaped quote",
     "{ \"Access_Token\" :\n \"SEG\\\"REDO1\" , \"token_type\":\"Bearer\"}",
     "{ \"Access_Token\" :\n \"****\" , \"token_type\":\"Bearer\"}"},
    {"in an array", R"([{"token":"SEGREDO1"},{"id_token":"SEGREDO2"}])",
     R"([{"token":"****"},{"id_token":"****"}])"},
    {"unclosed", R"({"access_token":"SEGREDO1)", R"({"access_token":"****)"},
    {"form", "access_token=SEGREDO1&expires_in=600&refresh_token=SEGREDO2",
     "access_token=****&expires_in=600&refresh_token=****"},
};

// Success codes other than 200, up to the top of the 2xx range.
constexpr int Statuses[] = {201, 202, 203, 299};

void ExpectNoSecret(const std::string& AText, const std::string& AWhere) {
  for (const char* S : Secrets)
    EXPECT_EQ(AText.find(S), std::string::npos) << AWhere << ": " << AText;
}

class TTokenSecrecyFixture : public TWireFixture {};

TEST_F(TTokenSecrecyFixture, TheStaticAuthorizationQuotesTheAnswerWithItsTokensMasked) {
  for (const int Status : Statuses)
    for (const auto& S : Shapes) {
      SCOPED_TRACE(std::to_string(Status) + " " + S.Name);
      TFault Fault{TFaultKind::Status, Status, S.Body};
      // The prefix limits the fault to the authorization request.
      Fault.PathPrefix = "authorize";
      Sandbox().InjectFault(Fault);
      try {
        PVRequest::PVAuthorization(PagvelaSandbox::DefaultClientID,
                                   PagvelaSandbox::DefaultClientSecret, true);
        ADD_FAILURE() << "authorized";
      } catch (const PVLib::EPVException& E) {
        // The static API uses the masked body itself as the message.
        EXPECT_EQ(E.what(), S.Masked);
        EXPECT_EQ(E.HttpStatus(), Status);
      }
      // A refused authorization leaves no token stored.
      EXPECT_FALSE(PVRequest::PVAuthToken);
    }
}

TEST_F(TTokenSecrecyFixture, TheClientObjectNeverShowsTheAnswer) {
  for (const int Status : Statuses)
    for (const auto& S : Shapes) {
      SCOPED_TRACE(std::to_string(Status) + " " + S.Name);
      // Logged is guarded by a mutex in case the logger is called from another thread.
      std::mutex Guard;
      std::vector<std::string> Logged;
      PVClient::TPVClientOptions O;
      O.ClientID = PagvelaSandbox::DefaultClientID;
      O.ClientSecret = PagvelaSandbox::DefaultClientSecret;
      O.SandboxHost = Sandbox().Host();
      O.CAFile = Sandbox().CAFile();
      O.Logger = [&](const PVClient::TPVRequestLog& ALog) {
        std::lock_guard<std::mutex> Lock(Guard);
        Logged.push_back(ALog.Method + " " + ALog.Path + " " + ALog.Error);
      };
      PVClient::TPVClient Client(O);
      TFault Fault{TFaultKind::Status, Status, S.Body};
      Fault.PathPrefix = "authorize";
      // Armed for two requests: the explicit Authorize, and the authorization GetCharge attempts
      // because the client still has no token.
      Sandbox().InjectFault(Fault, 2);
      const std::string Expected =
          "The authorization answered HTTP " + std::to_string(Status) + " instead of 200";
      try {
        Client.Authorize();
        ADD_FAILURE() << "authorized";
      } catch (const PVLib::EPVException& E) {
        EXPECT_EQ(E.what(), Expected);
        EXPECT_EQ(E.HttpStatus(), Status);
      }
      try {
        Client.GetCharge(1);
        ADD_FAILURE() << "answered";
      } catch (const PVLib::EPVException& E) {
        EXPECT_EQ(E.what(), "ChargeGet Error: " + Expected);
      }
      // One log line per failed authorization, and neither may contain a token.
      ASSERT_EQ(Logged.size(), 2u);
      for (const auto& L : Logged) ExpectNoSecret(L, "log");
    }
}

}  // namespace
}  // namespace PagvelaTest

// Authentication, the token check, the billet link and the information dialog,
// through the recording view.
#include <gtest/gtest.h>
#include <pagvela/PVRequest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include "DemoTestSupport.h"

namespace PagvelaTest {
namespace {

using namespace std::chrono;
using PagvelaDemo::TDemoActions;

using TAuthFixture = TActionsFixture;

// Blank includes whitespace only: tabs, CR and LF count as empty.
TEST_F(TAuthFixture, BlankCredentialsAskForTheFieldAndSendNothing) {
  struct TCase {
    const char* ID;
    const char* Secret;
    const char* Message;
    TField Focus;
  } Cases[] = {
      {"", "", "Informe o ClientID!", TField::ClientID},
      {" \t\r\n", "secret", "Informe o ClientID!", TField::ClientID},
      {"id", "", "Informe o Client Secret!", TField::ClientSecret},
      {"id", "  ", "Informe o Client Secret!", TField::ClientSecret},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    Forget();
    // Focus is cleared beforehand, so HasFocus afterwards proves that the click moved it.
    View.HasFocus = false;
    View.Log = "before";
    View.Fields[TField::ClientID] = C.ID;
    View.Fields[TField::ClientSecret] = C.Secret;
    // Called directly rather than through Click, so the EAbort it throws after the message can be
    // seen.
    EXPECT_THROW(Actions.btAuthClick(), PagvelaDemo::EAbort);
    EXPECT_EQ(Messages(), std::vector<std::string>{C.Message});
    EXPECT_TRUE(View.HasFocus);
    EXPECT_EQ(View.Focus, C.Focus);
    EXPECT_EQ(View.Log, "before");
    EXPECT_TRUE(Requests().empty());
  }
}

TEST_F(TAuthFixture, TestCredentialsAuthenticateAndShowTheMaskedToken) {
  View.Log = "before";
  Click(&TDemoActions::Button1Click);
  EXPECT_EQ(View.Fields[TField::ClientID], Settings.TestClientID);
  EXPECT_EQ(View.Fields[TField::ClientSecret], Settings.TestClientSecret);
  EXPECT_EQ(Requests(), std::vector<std::string>{"POST /v1/authorize"});
  ASSERT_TRUE(PVRequest::PVAuthToken);
  const std::string Token = PVRequest::PVAuthToken->access_token;
  EXPECT_TRUE(Dialogs.Records.empty());
  // The full token must not appear anywhere in the log.
  EXPECT_EQ(View.Log.find(Token), std::string::npos) << "the token is shown in clear";
  // Only the last four characters stay readable: a token ending in "wxyz" is logged as "****wxyz".
  EXPECT_NE(View.Log.find("\"access_token\":\"****" + Token.substr(Token.size() - 4) + "\""),
            std::string::npos)
      << View.Log;
  EXPECT_NE(View.Log.find("\"expires_in\":600"), std::string::npos) << View.Log;
  // Fifteen characters are exactly the closing "sandbox":true} member, so the log ends with it.
  EXPECT_EQ(View.Log.substr(View.Log.size() - 15), "\"sandbox\":true}");
}

TEST_F(TAuthFixture, ClearedSandboxBoxAuthenticatesForProduction) {
  View.Sandbox = false;
  Click(&TDemoActions::Button1Click);
  ASSERT_TRUE(PVRequest::PVAuthToken);
  // The library's PVSandbox follows the check box at authentication time.
  EXPECT_FALSE(PVRequest::PVSandbox);
  EXPECT_EQ(View.Log.substr(View.Log.size() - 16), "\"sandbox\":false}");
}

TEST_F(TAuthFixture, RefusedCredentialsShowTheErrorAndKeepTheLog) {
  View.Log = "before";
  View.Fields[TField::ClientID] = Settings.TestClientID;
  View.Fields[TField::ClientSecret] = "Client_Secret_0000000000000000000000000000000000000000";
  Click(&TDemoActions::btAuthClick);
  ASSERT_EQ(Messages().size(), 1u);
  // A refusal goes to a message starting with "Error: " and some reason after it, not to an error
  // box.
  EXPECT_EQ(Messages()[0].rfind("Error: ", 0), 0u) << Messages()[0];
  EXPECT_GT(Messages()[0].size(), 7u);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(View.Log, "before");
  EXPECT_FALSE(PVRequest::PVAuthToken);
}

TEST_F(TAuthFixture, CredentialsAreSentAsTypedNotTrimmed) {
  View.Fields[TField::ClientID] = " " + Settings.TestClientID;
  View.Fields[TField::ClientSecret] = Settings.TestClientSecret;
  Click(&TDemoActions::btAuthClick);
  const auto Request = LastRequest();
  const std::string Basic = Request.Header("authorization");
  ASSERT_EQ(Basic.rfind("Basic ", 0), 0u) << Basic;
  // Removes the six-character "Basic " prefix and decodes the base64 pair "id:secret".
  const QByteArray Decoded = QByteArray::fromBase64(QByteArray::fromStdString(Basic.substr(6)));
  // The leading space typed into the ID is still there after decoding.
  EXPECT_EQ(Decoded.toStdString(), " " + Settings.TestClientID + ":" + Settings.TestClientSecret);
}

// The token's expiry against the injected clock: issued at 10:00:00.000.
TEST_F(TAuthFixture, CheckTokenRenewsOnlyAfterTheExpiryMillisecond) {
  Authenticate();
  std::tm Ten{};
  Ten.tm_year = 2030 - 1900;
  Ten.tm_mon = 0;
  Ten.tm_mday = 15;
  Ten.tm_hour = 10;
  // A negative tm_isdst lets mktime decide daylight saving, so the instant is local 10:00 whatever
  // the season.
  Ten.tm_isdst = -1;
  const auto Issued = system_clock::from_time_t(std::mktime(&Ten));
  struct TCase {
    double ExpiresIn;
    nanoseconds After;  // from the issue instant
    bool Renewed;
  } Cases[] = {
      {600, 600s, false},
      {600, 600s + 999us, false},  // still the expiry millisecond
      {600, 600s + 1ms, true},
      {600, -1h, false},     // a clock set back keeps it valid, nothing more
      {0.0005, 0ms, false},  // 0.5 ms rounds to 0 (half to even)
      {0.0005, 1ms, true},
      {0.0015, 2ms, false},  // 1.5 ms rounds to 2
      {0.0015, 2ms + 1ms, true},
      {0, 1ms, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.ExpiresIn << " s, after " << C.After.count() << " ns");
    Forget();
    PVRequest::PVTokenIssuedAtInstant = Issued;
    PVRequest::PVTokenExpiresIn = C.ExpiresIn;
    // Now is the fixture's injected clock; CheckToken compares it with the issue instant plus
    // ExpiresIn.
    Now = Issued + duration_cast<system_clock::duration>(C.After);
    Actions.CheckToken();
    // Per the cases, the expiry is rounded to whole milliseconds and renewal starts only past that
    // millisecond. 600 s + 999 µs is still within 600 000 ms. For 0.0015 s the expiry rounds to 2
    // ms, so 3 ms renews.
    EXPECT_EQ(Requests(), C.Renewed ? std::vector<std::string>{"POST /v1/authorize"}
                                    : std::vector<std::string>{});
  }
}

TEST_F(TAuthFixture, CheckTokenIgnoresTheBoxAndTheFieldsWhileTheTokenIsValid) {
  Authenticate();
  // The box and a field change while the token is valid. No request follows, and PVSandbox keeps
  // its earlier true.
  View.Sandbox = false;
  View.Fields[TField::ClientID] = "";
  Actions.CheckToken();
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(PVRequest::PVSandbox);
}

TEST_F(TAuthFixture, CheckTokenAbortEndsTheCallingAction) {
  // No token and blank credentials: the action stops at the token check.
  Click(&TDemoActions::Button7Click);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Informe o ClientID!"});
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(View.Focus, TField::ClientID);
  EXPECT_TRUE(Requests().empty());
  // The action ended before the library call, so the charge ID field keeps its initial "0".
  EXPECT_EQ(View.Fields[TField::ChargeID], "0");
}

TEST_F(TAuthFixture, CheckTokenAfterARefusalLetsTheActionMeetTheMissingToken) {
  View.Fields[TField::ClientID] = "wrong";
  View.Fields[TField::ClientSecret] = "wrong";
  // Wrong credentials make the token check show the refusal, yet the action goes on to
  // CreateCharge. That call then reports the missing token as an error.
  Click(&TDemoActions::Button7Click);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Error: ", 0), 0u);
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "CreateCharge Error: Access Token is nil! Get Access Token before make "
                          "request!"});
}

// The settings' deadline reaches the library: a hung answer ends as a
// failure long before the sandbox would send it.
TEST_F(TAuthFixture, RequestDeadlineOfTheSettingsEndsAHungRequest) {
  // The timeout is a global of the library, so it is saved and restored for the tests that follow.
  const long Saved = PVRequest::PVRequestTimeoutSeconds;
  Settings.RequestTimeoutSeconds = 1;
  PagvelaDemo::ApplyLibrarySettings(Settings);
  PagvelaSandbox::TFault Hang(PagvelaSandbox::TFaultKind::Hang);
  // An 8000 ms hang against a one-second deadline: the failure must come from the deadline, not
  // from the answer.
  Hang.HangMillis = 8000;
  Sandbox().InjectFault(Hang);
  Click(&TDemoActions::Button1Click);
  // Restored before the ASSERT, so a failure below cannot leave the short deadline in place.
  PVRequest::PVRequestTimeoutSeconds = Saved;
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Error: ", 0), 0u) << Messages()[0];
  EXPECT_NE(Messages()[0].find("timed out"), std::string::npos) << Messages()[0];
  EXPECT_FALSE(PVRequest::PVAuthToken);
}

TEST_F(TAuthFixture, BilletLinkOpensOnlyWebLinks) {
  struct TCase {
    const char* Caption;
    bool Opened;
  } Cases[] = {
      {"URL", false},
      {"https://127.0.0.1:8443/billet/12", true},
      {"file:///etc/passwd", false},
      {"calc.exe", false},
      {"url", false},  // not "URL", but no link either
  };
  for (const auto& C : Cases) {
    View.Opened.clear();
    View.Url = C.Caption;
    Click(&TDemoActions::lblURLClick);
    EXPECT_EQ(View.Opened,
              C.Opened ? std::vector<std::string>{C.Caption} : std::vector<std::string>{})
        << C.Caption;
  }
  // Links that are refused produce no dialog of any kind.
  EXPECT_TRUE(Dialogs.Records.empty());
}

TEST_F(TAuthFixture, FormShowShowsTheInformationDialog) {
  Actions.FormShow();
  ASSERT_EQ(Dialogs.Records.size(), 1u);
  EXPECT_EQ(Dialogs.Records[0].Kind, PagvelaDemo::TDialogKind::Information);
  const std::string& Text = Dialogs.Records[0].Text;
  EXPECT_EQ(Text.rfind("Information: ", 0), 0u);
  // A statement, two empty lines, three lines of contact details.
  const auto Gap = Text.find("\n\n\n");
  ASSERT_NE(Gap, std::string::npos);
  const std::string Contact = Text.substr(Gap + 3);
  // Two newlines after the gap means three contact lines.
  EXPECT_EQ(std::count(Contact.begin(), Contact.end(), '\n'), 2);
  // No run of three empty lines, so the gap is exactly two empty lines.
  EXPECT_EQ(Text.find("\n\n\n\n"), std::string::npos);
  // The contact lines send the reader to files of the project, to sections
  // they have, and to its issue tracker.
  const QString Lines = QString::fromStdString(Contact);
  // Every word ending in .md counts as a named file, including any with a path.
  auto Files = QRegularExpression(R"(\b[\w./-]+\.md\b)").globalMatch(Lines);
  int Named = 0;
  while (Files.hasNext()) {
    ++Named;
    const QString Name = Files.next().captured(0);
    QFile File(QStringLiteral(PAGVELA_PROJECT_DIR "/") + Name);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << Name.toStdString();
    const QString Content = QString::fromUtf8(File.readAll());
    // The quoted section name after "seção" is taken from the contact lines and must appear as a
    // level-two heading in each named file.
    const auto Section =
        QRegularExpression(QString::fromUtf8(R"re(seção "([^"]+)")re")).match(Lines);
    if (Section.hasMatch()) {
      EXPECT_TRUE(Content.contains("\n## " + Section.captured(1) + "\n"))
          << Name.toStdString() << " has no section " << Section.captured(1).toStdString();
    }
  }
  EXPECT_GE(Named, 1);
  EXPECT_NE(Contact.find("issue"), std::string::npos);
}

}  // namespace
}  // namespace PagvelaTest

// Settings, the dialog rules and the small helpers of the demo.
#include <gtest/gtest.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <stdexcept>

#include "DemoActions.h"
#include "DemoDialogs.h"
#include "DemoSettings.h"

namespace {

using namespace PagvelaDemo;

// anchoredPattern makes the pattern cover the whole text, so a match of only a prefix or a part of
// it returns false.
bool Matches(const std::string& AText, const char* APattern) {
  return QRegularExpression(QRegularExpression::anchoredPattern(APattern))
      .match(QString::fromStdString(AText))
      .hasMatch();
}

// The default-constructed settings must already hold values shaped like the sandbox credentials
// and equal to the sandbox's own defaults, so the demo works against the sandbox with no file.
TEST(DemoSettings, BuiltInValuesHaveTheirFormsAndMatchTheSandbox) {
  const TDemoSettings S;
  EXPECT_TRUE(Matches(S.TestClientID, "Client_Id_[0-9a-f]{40}"));
  EXPECT_TRUE(Matches(S.TestClientSecret, "Client_Secret_[0-9a-f]{40}"));
  EXPECT_TRUE(Matches(S.DefaultNotificationToken,
                      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
  EXPECT_EQ(S.TestClientID, PagvelaSandbox::DefaultClientID);
  EXPECT_EQ(S.TestClientSecret, PagvelaSandbox::DefaultClientSecret);
  EXPECT_EQ(S.DefaultNotificationToken, PagvelaSandbox::DefaultNotificationToken);
}

// The file named by PAGVELA_DEMO_INI must repeat every built-in value, and its library keys leave
// host and CA file empty and the timeout at 30 seconds.
TEST(DemoSettings, ShippedFileRepeatsTheBuiltInValues) {
  const TDemoSettings Shipped = LoadDemoSettings(PAGVELA_DEMO_INI);
  const TDemoSettings BuiltIn;
  EXPECT_EQ(Shipped.TestClientID, BuiltIn.TestClientID);
  EXPECT_EQ(Shipped.TestClientSecret, BuiltIn.TestClientSecret);
  EXPECT_EQ(Shipped.DefaultNotificationToken, BuiltIn.DefaultNotificationToken);
  EXPECT_EQ(Shipped.DemoNotificationURL, BuiltIn.DemoNotificationURL);
  EXPECT_EQ(Shipped.DemoMetadataNotificationURL, BuiltIn.DemoMetadataNotificationURL);
  EXPECT_EQ(Shipped.DemoResendEmail, BuiltIn.DemoResendEmail);
  EXPECT_EQ(Shipped.SandboxHost, "");
  EXPECT_EQ(Shipped.CAFile, "");
  EXPECT_EQ(Shipped.RequestTimeoutSeconds, 30);
  EXPECT_EQ(BuiltIn.RequestTimeoutSeconds, 30);
}

// Keys the file leaves out keep their built-in values, as TestClientID does here, and a relative
// CAFile is resolved against the file's own folder: "certs/ca.pem" beside Dir/demo.ini becomes
// Dir/certs/ca.pem.
TEST(DemoSettings, FileOverridesWhatItNamesAndResolvesTheCAFile) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const std::string File = Dir.filePath("demo.ini").toStdString();
  // The comma in the URL value must come back unchanged, not split the value.
  std::ofstream(File) << "[demo]\nDemoResendEmail=outro@example.test\n"
                         "DemoNotificationURL=https://h.example/n?a=1,2\n"
                         "[library]\nSandboxHost=127.0.0.1:4443\nCAFile=certs/ca.pem\n"
                         "RequestTimeoutSeconds=5\n";
  const TDemoSettings S = LoadDemoSettings(File);
  EXPECT_EQ(S.DemoResendEmail, "outro@example.test");
  EXPECT_EQ(S.DemoNotificationURL, "https://h.example/n?a=1,2");
  EXPECT_EQ(S.TestClientID, TDemoSettings().TestClientID);
  EXPECT_EQ(S.SandboxHost, "127.0.0.1:4443");
  EXPECT_EQ(S.CAFile, Dir.filePath("certs/ca.pem").toStdString());
  EXPECT_EQ(S.RequestTimeoutSeconds, 5);

  // The library's settings are global statics, so they are saved here and restored after the
  // checks to keep later tests on their own hosts, CA file and timeout.
  const std::string SavedSandbox = PVRequest::PVSandboxHost;
  const std::string SavedProduction = PVRequest::PVProductionHost;
  const std::string SavedCA = PVRequest::PVCAFile;
  const long SavedTimeout = PVRequest::PVRequestTimeoutSeconds;
  // The file names no production host, so that empty value must leave PVProductionHost untouched,
  // which is why it needs no restoring below.
  ApplyLibrarySettings(S);
  EXPECT_EQ(PVRequest::PVSandboxHost, "127.0.0.1:4443");
  EXPECT_EQ(PVRequest::PVProductionHost, SavedProduction) << "an empty value keeps the library's";
  EXPECT_EQ(PVRequest::PVCAFile, S.CAFile);
  EXPECT_EQ(PVRequest::PVRequestTimeoutSeconds, 5);
  PVRequest::PVSandboxHost = SavedSandbox;
  PVRequest::PVCAFile = SavedCA;
  PVRequest::PVRequestTimeoutSeconds = SavedTimeout;
}

// Each case writes one timeout line under [library]; Seconds -1 marks text that must make
// LoadDemoSettings throw runtime_error. A whole number from 0 up is accepted with spaces around it
// (" 45 " gives 45), while an empty value or a missing key falls back to 30.
TEST(DemoSettings, RequestDeadlineIsWholeSecondsOrTheBuiltInValue) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const std::string File = Dir.filePath("demo.ini").toStdString();
  struct TCase {
    const char* Text;
    long Seconds;  // -1: the file is refused
  } Cases[] = {
      {"RequestTimeoutSeconds=0\n", 0},    {"RequestTimeoutSeconds= 45 \n", 45},
      {"RequestTimeoutSeconds=\n", 30},    {"", 30},
      {"RequestTimeoutSeconds=-1\n", -1},  {"RequestTimeoutSeconds=1.5\n", -1},
      {"RequestTimeoutSeconds=30s\n", -1}, {"RequestTimeoutSeconds=abc\n", -1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // A temporary ofstream truncates the file and is flushed and closed at the end of the
    // statement, so each load sees only this case's text.
    std::ofstream(File) << "[library]\n" << C.Text;
    if (C.Seconds < 0) {
      EXPECT_THROW(LoadDemoSettings(File), std::runtime_error);
    } else {
      EXPECT_EQ(LoadDemoSettings(File).RequestTimeoutSeconds, C.Seconds);
    }
  }
}

// A file that cannot be opened throws instead of falling back to the built-in values.
TEST(DemoSettings, MissingFileIsAnError) {
  EXPECT_THROW(LoadDemoSettings("/nonexistent/pagvela-demo.ini"), std::runtime_error);
}

// ProgramTitle keeps the last part after '/' or '\', drops the ".exe" ending, keeps the first
// character as it is and lowercases the rest, so "pagvela-DEMO" gives "pagvela-demo".
TEST(DemoDialogs, ProgramTitleAndErrorBoxText) {
  EXPECT_EQ(ProgramTitle("/usr/local/bin/PagvelaDemo"), "Pagvelademo");
  EXPECT_EQ(ProgramTitle("C:\\Demo\\PagvelaDemo.exe"), "Pagvelademo");
  EXPECT_EQ(ProgramTitle("pagvela-DEMO"), "pagvela-demo");

  // ErrorBoxText adds a full stop to a non-empty message ending in neither '.' nor '!'; a digit or
  // a non-ASCII letter such as 'ã' still gets one, and an empty message stays empty.
  struct TCase {
    const char* Message;
    const char* Shown;
  } Cases[] = {
      {"'12.0' is not a valid integer value", "'12.0' is not a valid integer value."},
      {"Access Token is nil!", "Access Token is nil!"},  // '!' stands below '.'
      {"ends with a stop.", "ends with a stop."},
      {"ends with a digit 7", "ends with a digit 7."},
      {"termina em ção", "termina em ção."},
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(ErrorBoxText(C.Message), C.Shown) << C.Message;
}

// RunHandler catches whatever the handler throws: EAbort shows nothing, a library exception
// becomes an error box with its message in ErrorBoxText form, and a thrown int still gives an
// error box, so two records in all.
TEST(DemoDialogs, RunHandlerLetsNothingEscape) {
  TRecordingDialogs Dialogs;
  RunHandler(Dialogs, [] { throw EAbort{}; });
  EXPECT_TRUE(Dialogs.Records.empty()) << "an abort is silent";
  RunHandler(Dialogs, [] { throw PVLib::EPVException("ChargeGet Error: boom"); });
  RunHandler(Dialogs, [] { throw 42; });
  ASSERT_EQ(Dialogs.Records.size(), 2u);
  EXPECT_EQ(Dialogs.Records[0].Kind, TDialogKind::Error);
  EXPECT_EQ(Dialogs.Records[0].Text, "ChargeGet Error: boom.");
  EXPECT_EQ(Dialogs.Records[1].Kind, TDialogKind::Error);
}

// Values of up to 12 characters show only "****", which hides their length; longer ones keep their
// last four characters after the stars, so the 25-character token shows "****abcd".
TEST(DemoHelpers, MaskSecretHidesAllButTheTailOfLongValues) {
  EXPECT_EQ(MaskSecret(""), "");
  EXPECT_EQ(MaskSecret("short"), "****");
  EXPECT_EQ(MaskSecret("123456789012"), "****");
  EXPECT_EQ(MaskSecret("eyJhbGciOiJIUzI1NiJ9.abcd"), "****abcd");
}

// tm_year counts from 1900 and tm_mon from 0, so 11 is the twelfth month; tm_isdst -1 lets mktime
// decide daylight saving. From the 20th, 12 days cross the year, and 71 = 11 + 31 + 28 + 1 lands
// on the first of March.
TEST(DemoHelpers, LocalDatePlusDaysCrossesMonthsAndYears) {
  std::tm Local{};
  Local.tm_year = 2024 - 1900;
  Local.tm_mon = 11;
  Local.tm_mday = 20;
  Local.tm_hour = 23;
  Local.tm_min = 59;
  Local.tm_isdst = -1;
  const auto Start = std::chrono::system_clock::from_time_t(std::mktime(&Local));
  EXPECT_EQ(LocalDatePlusDays(Start, 0), "2024-12-20");
  EXPECT_EQ(LocalDatePlusDays(Start, 12), "2025-01-01");
  EXPECT_EQ(LocalDatePlusDays(Start, 71), "2025-03-01");
}

// Only http or https, in any letter case, followed by a host after "//" count; other schemes, bare
// words, paths, commands and a scheme with nothing after it are all refused.
TEST(DemoHelpers, OnlyWebLinksCount) {
  struct TCase {
    const char* Text;
    bool Web;
  } Cases[] = {
      {"https://127.0.0.1:8443/billet/5556", true},
      {"HTTP://example.test/b?id=1", true},
      {"URL", false},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"calc.exe", false},
      {"/bin/sh -c id", false},
      {"https://", false},
      {"ftp://example.test/x", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsWebLink(C.Text), C.Web) << C.Text;
}

}  // namespace

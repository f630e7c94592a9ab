// With known credentials, every action on its success and failure paths and
// the whole tour: neither the client secret nor any access token reaches a
// log line, a message box or an error text.
#include <gtest/gtest.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <QTest>
#include <set>
#include <sstream>

#include "DemoActions.h"
#include "DemoDialogs.h"
#include "DemoTestSupport.h"
#include "DemoTour.h"
#include "Unit1.h"

namespace PagvelaTest {
namespace {

using PagvelaDemo::TDemoActions;
using THandler = void (TDemoActions::*)();

// Each pass of RunEveryHandler clicks every handler in this list, in this order.
const THandler Handlers[] = {
    &TDemoActions::Button7Click,  &TDemoActions::btGetChargeClick, &TDemoActions::Button8Click,
    &TDemoActions::Button6Click,  &TDemoActions::Button12Click,    &TDemoActions::Button19Click,
    &TDemoActions::btn2Click,     &TDemoActions::Button14Click,    &TDemoActions::Button4Click,
    &TDemoActions::Button10Click, &TDemoActions::Button5Click,     &TDemoActions::Button17Click,
    &TDemoActions::Button13Click, &TDemoActions::btn1Click,        &TDemoActions::Button11Click,
    &TDemoActions::Button16Click, &TDemoActions::Button18Click,    &TDemoActions::Button15Click,
    &TDemoActions::Button2Click,  &TDemoActions::btAuthClick,
};

// Adds to the actions fixture a gathering of everything displayed and of every token used, so one
// can be searched for the other.
class TSecretsFixture : public TActionsFixture {
 protected:
  // Everything a person could have seen so far.
  std::string Shown() const {
    // The log, then the text of every message, error and information box, each on a new line.
    std::string All = View.Log;
    for (auto Kind : {PagvelaDemo::TDialogKind::Message, PagvelaDemo::TDialogKind::Error,
                      PagvelaDemo::TDialogKind::Information})
      for (const std::string& T : Dialogs.Texts(Kind)) All += "\n" + T;
    return All;
  }
  // Every bearer token the sandbox was shown, plus the current one.
  std::set<std::string> Tokens() const {
    std::set<std::string> Seen;
    for (const auto& E : Sandbox().Journal()) {
      const std::string A = E.Header("authorization");
      // Only "Bearer " headers with something after the seven-character prefix count, so no empty
      // token is added; the library's current token is added too, even if it was never sent.
      if (A.rfind("Bearer ", 0) == 0 && A.size() > 7) Seen.insert(A.substr(7));
    }
    if (PVRequest::PVAuthToken) Seen.insert(PVRequest::PVAuthToken->access_token);
    return Seen;
  }
  void RunEveryHandler() {
    for (THandler H : Handlers) Click(H);
  }
  void ExpectNoSecretIn(const std::string& AText, const std::set<std::string>& ATokens) {
    EXPECT_EQ(AText.find(Settings.TestClientSecret), std::string::npos);
    for (const std::string& T : ATokens) {
      // An empty string is found at position 0 of any text, so it would always look shown.
      if (T.empty()) continue;
      EXPECT_EQ(AText.find(T), std::string::npos) << "a token was shown";
    }
  }
};

// Runs every handler through success, unknown IDs, non-numeric IDs, expired tokens, a run of
// server errors and a refused login, then searches everything shown once at the end.
TEST_F(TSecretsFixture, NoActionShowsTheSecretOrAToken) {
  Sandbox().ClearJournal();
  Authenticate();
  NewCharge(true);
  NewCarnet();
  RunEveryHandler();  // the success paths

  View.Fields[TField::ChargeID] = "999999999";  // unknown ids
  View.Fields[TField::CarneID] = "999999999";
  View.Fields[TField::CarneChargeID] = "999999999";
  View.Fields[TField::NotToken] = "desconhecido";
  RunEveryHandler();

  for (auto F : {TField::ChargeID, TField::CarneID, TField::CarneChargeID, TField::Parcel})
    View.Fields[F] = "abc";
  RunEveryHandler();

  // After expiry the handlers must log in again, which puts new tokens into the journal for the
  // final search.
  Sandbox().ExpireAllTokens();  // the API refuses the current token
  View.Fields[TField::ChargeID] = "1";
  View.Fields[TField::CarneID] = "1";
  RunEveryHandler();

  PagvelaSandbox::TFault Fault;
  Fault.Status = 500;
  // The body carries an error description, so error texts built from it are searched too.
  Fault.Body = R"({"code":500,"error":"x","error_description":{"message":"falha"}})";
  Sandbox().InjectFault(Fault, 40);
  RunEveryHandler();
  Sandbox().ClearFaults();

  View.Fields[TField::ClientSecret] = Settings.TestClientSecret + "-wrong";  // refused login
  Click(&TDemoActions::btAuthClick);
  // With the token dropped after the refused login, each handler must try its own login, which
  // fails with the wrong secret.
  PVRequest::PVAuthToken.reset();
  RunEveryHandler();  // every token check fails to log in

  const std::set<std::string> Seen = Tokens();
  ASSERT_FALSE(Seen.empty());
  ExpectNoSecretIn(Shown(), Seen);
  // The wrong secret typed into the field must not be echoed either.
  EXPECT_EQ(Shown().find(Settings.TestClientSecret + "-wrong"), std::string::npos);
}

// Runs the whole tour on a real window and gathers its output plus the text of every widget except
// the secret field, which is expected to hold the secret.
TEST(DemoSecrets, TheTourShowsNoSecretOrToken) {
  ResetLibraryToSandbox();
  auto& S = Sandbox();

  std::ostringstream Out;
  PagvelaDemo::TDemoSettings Settings;
  PagvelaDemo::TRecordingDialogs Dialogs(Out);
  TForm1 Form(Dialogs, Settings);
  // The opener does nothing, so the tour opens no browser.
  Form.UrlOpener = [](const std::string&) {};
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  EXPECT_EQ(PagvelaDemo::RunTour(Form, Dialogs, Out), 0) << Out.str();

  std::string Everything = Out.str();
  for (QObject* O : Form.findChildren<QObject*>()) {
    if (auto* W = qobject_cast<QWidget*>(O)) {
      // Plain-text editors expose plainText and other widgets text; whichever is valid is taken.
      const QVariant Text =
          W->property("plainText").isValid() ? W->property("plainText") : W->property("text");
      if (Text.isValid() && W->objectName() != "edClientSecret")
        Everything += "\n" + Text.toString().toStdString();
    }
  }
  std::set<std::string> Tokens;
  for (const auto& E : S.Journal()) {
    const std::string A = E.Header("authorization");
    if (A.rfind("Bearer ", 0) == 0) Tokens.insert(A.substr(7));
  }
  ASSERT_FALSE(Tokens.empty());
  EXPECT_EQ(Everything.find(Settings.TestClientSecret), std::string::npos);
  for (const std::string& T : Tokens) EXPECT_EQ(Everything.find(T), std::string::npos);
  // The tour leaves a token in the library's global state; it is dropped so later tests start
  // without one.
  PVRequest::PVAuthToken.reset();
}

}  // namespace
}  // namespace PagvelaTest

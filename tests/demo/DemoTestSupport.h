// Shared pieces of the demo tests: a view that keeps plain values and records
// what the handlers do, one sandbox for the whole run, and a fixture that
// points the library at it.
#pragma once

#include <gtest/gtest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DemoActions.h"
#include "DemoDialogs.h"
#include "DemoView.h"

namespace PagvelaTest {

using PagvelaDemo::TField;

// Keeps the window's state as plain values and records what the handlers do.
// Requests run in place; the view reports any use of itself from inside one,
// which the window would see from another thread.
class TRecordingView : public PagvelaDemo::IDemoView {
 public:
  std::map<TField, std::string> Fields = {
      {TField::ClientID, ""},
      {TField::ClientSecret, ""},
      {TField::ChargeID, "0"},
      {TField::CarneID, "0"},
      {TField::CarneChargeID, "0"},
      {TField::Parcel, "0"},
      {TField::NotToken, PagvelaSandbox::DefaultNotificationToken}};
  bool Sandbox = true;
  std::string Log;
  bool PanelVisible = false;
  std::string BilletCaption = "Billet info";
  std::string Url = "URL";
  bool HasFocus = false;
  TField Focus = TField::ClientID;
  std::vector<std::string> Opened;
  // "clear", "process", "request" in the order they happened.
  std::vector<std::string> Events;
  // Calls run through RunRequest, and whether one is running now.
  int RequestsRun = 0;
  bool InRequest = false;

  std::string FieldText(TField AField) const override {
    Touch();
    return Fields.at(AField);
  }
  void SetFieldText(TField AField, const std::string& AText) override {
    Touch();
    Fields[AField] = AText;
  }
  void FocusField(TField AField) override {
    Touch();
    HasFocus = true;
    Focus = AField;
  }
  bool SandboxTicked() const override {
    Touch();
    return Sandbox;
  }
  void SetLogText(const std::string& AText) override {
    Touch();
    Log = AText;
  }
  // As the window's log: a line of its own, the first one in an empty log.
  void AddLogLine(const std::string& ALine) override {
    Touch();
    Log += (Log.empty() ? "" : "\n") + ALine;
  }
  void ClearLog() override {
    Touch();
    Log.clear();
    Events.push_back("clear");
  }
  void ProcessPendingMessages() override {
    Touch();
    Events.push_back("process");
  }
  void SetBilletPanelVisible(bool AVisible) override {
    Touch();
    PanelVisible = AVisible;
  }
  void SetBilletCaption(const std::string& AText) override {
    Touch();
    BilletCaption = AText;
  }
  void SetUrlCaption(const std::string& AText) override {
    Touch();
    Url = AText;
  }
  std::string UrlCaption() const override {
    Touch();
    return Url;
  }
  void OpenUrl(const std::string& AUrl) override {
    Touch();
    Opened.push_back(AUrl);
  }
  void RunRequest(const std::function<void()>& ARequest) override {
    Touch();
    Events.push_back("request");
    ++RequestsRun;
    struct TEnd {
      bool& Flag;
      ~TEnd() { Flag = false; }
    } End{InRequest};
    InRequest = true;
    ARequest();
  }
  // Fails the test when called from inside a request.
  void Touch() const { EXPECT_FALSE(InRequest) << "the view was used from inside a request"; }
};

// The sandbox of the whole run, started on first use.
PagvelaSandbox::TSandbox& Sandbox();

// Points the library at that sandbox with no token, the sandbox with no
// fault and an empty journal.
void ResetLibraryToSandbox();
// Requests received since the last ClearJournal, as "METHOD /path".
std::vector<std::string> Requests();
// The last request received; fails the test when there is none.
PagvelaSandbox::TJournalEntry LastRequest();

// True when the two JSON texts hold equal values (key order aside).
bool SameJson(const std::string& AActual, const std::string& AExpected);

// Handlers on a recording view and recording dialogs, against the sandbox,
// with no token at start and the clock stopped at the fixture's creation.
class TActionsFixture : public ::testing::Test {
 protected:
  TActionsFixture();
  void SetUp() override;
  void TearDown() override;

  // Runs a handler as the window does: nothing escapes it.
  void Click(void (PagvelaDemo::TDemoActions::*AHandler)());
  std::vector<std::string> Messages() const {
    return Dialogs.Texts(PagvelaDemo::TDialogKind::Message);
  }
  std::vector<std::string> Errors() const { return Dialogs.Texts(PagvelaDemo::TDialogKind::Error); }
  // Fills in the sandbox's credentials and authenticates; clears what it recorded.
  void Authenticate();
  // A new charge, paid by billet when APaid; its ID is left in the Charge ID field.
  std::string NewCharge(bool APaid);
  // A new carnet of four parcels; its ID is left in the Carnet ID field.
  std::string NewCarnet();
  // Forgets the recorded boxes and requests.
  void Forget();
  // The due dates the sample data use, taken on the clock's day.
  std::string DueDate(int ADays) const;

  std::chrono::system_clock::time_point Now;
  std::map<int, std::string> DueDatesByDays;
  TRecordingView View;
  PagvelaDemo::TRecordingDialogs Dialogs;
  PagvelaDemo::TDemoSettings Settings;
  PagvelaDemo::TDemoActions Actions;
};

}  // namespace PagvelaTest

/*
 * Provides the shared test helpers: one sandbox started lazily for the whole run, readers of its
 * request journal, a JSON comparison and the actions fixture. The fixture points the library's
 * global hosts, CA file and token at the sandbox in SetUp, stops its clock at construction, and
 * runs handlers through Click, which goes through RunHandler the way the window does.
 * Authenticate, NewCharge and NewCarnet each end with Forget, so a test sees only its own requests
 * and boxes.
 */
#include "DemoTestSupport.h"

#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include <QJsonDocument>

#include <memory>

#include "support/TestDates.h"

namespace PagvelaTest {

PagvelaSandbox::TSandbox& Sandbox() {
  // The static initializer runs once, on the first call, so the sandbox is started then and kept
  // until the program exits.
  static std::unique_ptr<PagvelaSandbox::TSandbox> Instance = [] {
    auto S = std::make_unique<PagvelaSandbox::TSandbox>();
    S->Start();
    return S;
  }();
  return *Instance;
}

std::vector<std::string> Requests() {
  std::vector<std::string> Result;
  for (const auto& E : Sandbox().Journal()) Result.push_back(E.Method + " " + E.Path);
  return Result;
}

PagvelaSandbox::TJournalEntry LastRequest() {
  const auto Journal = Sandbox().Journal();
  if (Journal.empty()) {
    ADD_FAILURE() << "no request was received";
    return {};
  }
  return Journal.back();
}

bool SameJson(const std::string& AActual, const std::string& AExpected) {
  const auto Actual = QJsonDocument::fromJson(QByteArray::fromStdString(AActual));
  const auto Expected = QJsonDocument::fromJson(QByteArray::fromStdString(AExpected));
  // Text that fails to parse gives a null document, so invalid JSON on either side never compares
  // equal, not even to the same invalid text.
  return !Actual.isNull() && !Expected.isNull() && Actual == Expected;
}

// The clock lambda returns Now, so every handler sees the time stopped in the loop below.
TActionsFixture::TActionsFixture() : Actions(View, Dialogs, Settings, [this] { return Now; }) {
  // The clock and the expected dates are read on one day, also at midnight.
  std::string Today;
  // If midnight passes while the dates are taken, the loop runs again, so Now, today and all three
  // due dates belong to one day.
  do {
    Today = DaysFromToday(0);
    Now = std::chrono::system_clock::now();
    // The sample data's due dates: 30, 35 and 40 days ahead.
    for (int Days : {30, 35, 40}) DueDatesByDays[Days] = DaysFromToday(Days);
  } while (DaysFromToday(0) != Today);
}

std::string TActionsFixture::DueDate(int ADays) const {
  const auto Found = DueDatesByDays.find(ADays);
  if (Found == DueDatesByDays.end()) {
    ADD_FAILURE() << "no due date taken for " << ADays << " days";
    return {};
  }
  return Found->second;
}

void ResetLibraryToSandbox() {
  auto& S = Sandbox();
  S.ClearFaults();
  S.ClearJournal();
  PVRequest::PVAuthToken.reset();
  PVRequest::PVSandbox = true;
  PVRequest::PVSandboxHost = S.Host();
  PVRequest::PVProductionHost = S.Host();
  PVRequest::PVCAFile = S.CAFile();
}

void TActionsFixture::SetUp() {
  ResetLibraryToSandbox();
  // Amounts are formatted and parsed with '.', and TearDown sets it back in case a test changed
  // it.
  PVLib::FormatSettings().DecimalSeparator = '.';
  // Boxes, like the view, belong outside the requests.
  Dialogs.OnShown = [this](const PagvelaDemo::TDialogRecord&) { View.Touch(); };
}

void TActionsFixture::TearDown() {
  PVRequest::PVAuthToken.reset();
  PVLib::FormatSettings().DecimalSeparator = '.';
  Sandbox().ClearFaults();
}

void TActionsFixture::Click(void (PagvelaDemo::TDemoActions::*AHandler)()) {
  PagvelaDemo::RunHandler(Dialogs, [&] { (Actions.*AHandler)(); });
}

void TActionsFixture::Forget() {
  Dialogs.Clear();
  View.Events.clear();
  Sandbox().ClearJournal();
}

void TActionsFixture::Authenticate() {
  Click(&PagvelaDemo::TDemoActions::Button1Click);
  ASSERT_TRUE(PVRequest::PVAuthToken) << "authentication against the sandbox failed";
  Forget();
}

std::string TActionsFixture::NewCharge(bool APaid) {
  Click(&PagvelaDemo::TDemoActions::Button7Click);
  if (APaid) Click(&PagvelaDemo::TDemoActions::Button8Click);
  EXPECT_TRUE(Errors().empty());
  Forget();
  // The ID is read after Forget, which clears boxes, events and the journal but not the view's
  // fields.
  return View.Fields[TField::ChargeID];
}

std::string TActionsFixture::NewCarnet() {
  Click(&PagvelaDemo::TDemoActions::Button4Click);
  EXPECT_TRUE(Errors().empty());
  Forget();
  return View.Fields[TField::CarneID];
}

}  // namespace PagvelaTest

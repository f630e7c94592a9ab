// The real window: controls found by object name and clicked, the tour, and
// the screenshot with its geometry checks.
#include <gtest/gtest.h>
#include <pagvela/PVRequest.h>

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <optional>
#include <sstream>

#include "DemoTestSupport.h"
#include "DemoTour.h"
#include "Unit1.h"

namespace PagvelaTest {
namespace {

class TWindowFixture : public testing::Test {
 protected:
  // The order matters: the library is reset before the form is built, and the window must be
  // exposed before it is activated so that keyboard focus can land in it. The final processEvents
  // runs whatever the first show queued, before any test body starts.
  void SetUp() override {
    ResetLibraryToSandbox();
    Form = std::make_unique<TForm1>(Dialogs, Settings);
    // The opener only records each URL it receives, so a click on lblURL can be checked through
    // Opened and no browser is started.
    Form->UrlOpener = [this](const std::string& AUrl) { Opened.push_back(AUrl); };
    Form->show();
    // A fatal failure here makes gtest skip the test body, so no test runs against a window that
    // never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    QApplication::setActiveWindow(Form.get());
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // A call the window stopped waiting for still uses the library's state.
    WaitForWorkers();
    // The form goes only after the workers have stopped, and the token goes last. PVAuthToken is a
    // static of the library, so clearing it makes the next test start unauthenticated.
    Form.reset();
    PVRequest::PVAuthToken.reset();
  }

  // Polls up to 200 times at 50 ms, which is about ten seconds. The EXPECT then reports any worker
  // still running without aborting TearDown.
  static void WaitForWorkers() {
    for (int I = 0; I < 200 && PagvelaDemo::RequestWorkersRunning() > 0; ++I) QTest::qWait(50);
    EXPECT_EQ(PagvelaDemo::RequestWorkersRunning(), 0);
  }
  // Authenticates through the window; the charge requests after it hang for AMillis.
  void AuthenticateThenHangCharges(int AMillis) {
    // Button1 fills in the test credentials and authenticates, so the token exists before the
    // fault is injected and the authorize call itself is never hung.
    Press("Button1");
    // This ASSERT leaves only this helper, so callers check HasFatalFailure before going on.
    ASSERT_TRUE(PVRequest::PVAuthToken);
    // The journal is cleared so that Requests() later lists only what the hung action sent.
    Sandbox().ClearJournal();
    PagvelaSandbox::TFault Hang(PagvelaSandbox::TFaultKind::Hang);
    Hang.HangMillis = AMillis;
    Hang.PathPrefix = "charge";
    Sandbox().InjectFault(Hang);
  }
  // Looks a control up by object name in the whole form tree. A missing name records a non-fatal
  // failure that carries the name and returns null, so the loops below can skip it and carry on.
  template <class T = QWidget>
  T* Child(const char* AName) {
    T* W = Form->findChild<T*>(QString::fromLatin1(AName));
    EXPECT_NE(W, nullptr) << AName;
    return W;
  }
  // Dialogs are cleared first, so Messages() afterwards holds only what this press produced. A
  // missing button records a failure through Child and nothing is clicked.
  void Press(const char* AButton) {
    Dialogs.Clear();
    auto* Button = Child<QPushButton>(AButton);
    if (Button) QTest::mouseClick(Button, Qt::LeftButton);
  }
  std::vector<std::string> Messages() const {
    return Dialogs.Texts(PagvelaDemo::TDialogKind::Message);
  }
  std::string Log() { return Child<QPlainTextEdit>("memLog")->toPlainText().toStdString(); }

  // Records every dialog the form asks for instead of showing a box, so tests read texts and kinds
  // without user interaction.
  PagvelaDemo::TRecordingDialogs Dialogs;
  PagvelaDemo::TDemoSettings Settings;
  std::unique_ptr<TForm1> Form;
  // URLs handed to the form's UrlOpener, in the order of the clicks.
  std::vector<std::string> Opened;
};

TEST_F(TWindowFixture, ControlsCarryTheirNamesCaptionsAndInitialTexts) {
  EXPECT_EQ(Form->windowTitle(), "Demo Pagvela API 1.0");
  EXPECT_EQ(Form->size(), QSize(1084, 592));
  const std::pair<const char*, const char*> Captions[] = {
      {"Label9", "Client ID"},
      {"Label10", "Client Secret"},
      {"btAuth", "Autenticar"},
      {"cbSandBox", "SandBox"},
      {"Label11", "Não possui autenticação cadastrada no Pagvela? "},
      {"Button1", "Usar autenticação de teste"},
      {"Label2", "Charge (Transação)"},
      {"Button7", "Create Charge"},
      {"Label5", "Charge ID"},
      {"btGetCharge", "Get Charge"},
      {"Button6", "Cancel Charge"},
      {"Button12", "Update metadata"},
      {"Button8", "Add Billet Payment"},
      {"Button19", "Resend Billet"},
      {"btn2", "Add Billet History"},
      {"Button14", "Update Billet Expire At"},
      {"Label3", "Carnet (Carnê)"},
      {"Button4", "Create Carnet"},
      {"Label6", "Carnet ID"},
      {"Button10", "Get Carnet"},
      {"Button5", "Cancel Carnet"},
      {"Button17", "Resend Carnet"},
      {"Button13", "Update metadata"},
      {"btn1", "Add Carnet History"},
      {"Label7", "Carnet Charge  ID"},
      {"Button11", "Get Charge"},
      {"Label4", "Parcel"},
      {"Button16", "Cancel Parcel"},
      {"Button18", "Resend Parcel"},
      {"Button15", "Update Parcel Expire At"},
      {"lblBoleto", "Billet info"},
      {"Label12", "Billet"},
      {"lblURL", "URL"},
      {"Label1", "Notification Token"},
      {"Button2", "Get notification"},
      {"Label8", "Response"},
  };
  // The generic "text" property lets labels, buttons and the check box be compared through one
  // path. A missing control was already reported by Child and is skipped.
  for (const auto& [Name, Caption] : Captions) {
    QWidget* W = Child(Name);
    if (!W) continue;
    const QString Text = W->property("text").toString();
    EXPECT_EQ(Text.toStdString(), Caption) << Name;
  }
  // The notification token field starts from the settings' default rather than from a fixed
  // literal.
  const std::pair<const char*, std::string> Edits[] = {
      {"edClientID", ""},
      {"edClientSecret", ""},
      {"edChargeID", "0"},
      {"edCarneID", "0"},
      {"edCarneChargeID", "0"},
      {"edParcel", "0"},
      {"edNotToken", Settings.DefaultNotificationToken}};
  for (const auto& [Name, Text] : Edits)
    if (auto* E = Child<QLineEdit>(Name)) {
      EXPECT_EQ(E->text().toStdString(), Text) << Name;
    }

  EXPECT_EQ(Child<QLineEdit>("edClientSecret")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(Child<QCheckBox>("cbSandBox")->isChecked());
  EXPECT_TRUE(Child<QPushButton>("btAuth")->font().bold());
  EXPECT_TRUE(Child<QLabel>("Label2")->font().bold());
  EXPECT_TRUE(Child("pnBoleto")->isHidden());
  EXPECT_EQ(Child<QLabel>("lblURL")->textFormat(), Qt::PlainText);
  EXPECT_EQ(Child<QLabel>("lblBoleto")->textFormat(), Qt::PlainText);
  auto* Memo = Child<QPlainTextEdit>("memLog");
  // Monospaced as the reader sees it: narrow and wide characters advance
  // alike. Fonts that are so need not carry the fixed-pitch flag.
  const QFontMetrics Mono = Memo->fontMetrics();
  // A proportional font would give the five i's a much smaller advance than the five M's, so equal
  // advances show the memo really is monospaced.
  EXPECT_EQ(Mono.horizontalAdvance("iiiii"), Mono.horizontalAdvance("MMMMM"))
      << QFontInfo(Memo->font()).family().toStdString();
  EXPECT_EQ(Mono.horizontalAdvance(".:l|'"), Mono.horizontalAdvance("WmW@#"))
      << QFontInfo(Memo->font()).family().toStdString();
  EXPECT_FALSE(Memo->isReadOnly());
  // The memo spans the full width along the bottom edge: its top is 592 − 297 = 295, so it ends
  // exactly at the window's 592 px height.
  EXPECT_EQ(Memo->geometry(), QRect(0, 592 - 297, 1084, 297));
  EXPECT_EQ(Child("Bevel1")->size(), QSize(449, 178));
  EXPECT_EQ(Child("Bevel2")->size(), QSize(590, 178));
}

// Where Tab leads from AWidget: the next widget in the chain that takes Tab.
QWidget* NextTabStop(QWidget* AWidget) {
  QWidget* W = AWidget->nextInFocusChain();
  while (W != AWidget && !(W->focusPolicy() & Qt::TabFocus && W->isVisible() && W->isEnabled()))
    W = W->nextInFocusChain();
  return W;
}

TEST_F(TWindowFixture, FocusStartsOnClientIDAndTabFollowsTheOrder) {
  EXPECT_EQ(QApplication::focusWidget(), Child("edClientID"));
  const char* Order[] = {
      "edClientID", "edClientSecret", "edNotToken", "memLog",     "Button2",         "btAuth",
      "Button4",    "Button5",        "edCarneID",  "edChargeID", "Button6",         "Button7",
      "Button8",    "btGetCharge",    "Button10",   "Button11",   "edCarneChargeID", "Button12",
      "Button13",   "Button14",       "Button15",   "edParcel",   "Button16",        "Button17",
      "Button18",   "Button19",       "btn1",       "btn2",       "cbSandBox",       "Button1"};
  // Each adjacent pair is checked, 29 pairs for 30 names. The wrap from Button1 back to edClientID
  // is not checked.
  for (std::size_t I = 1; I < std::size(Order); ++I) {
    QWidget* From = Child(Order[I - 1]);
    if (From) {
      EXPECT_EQ(NextTabStop(From), Child(Order[I])) << Order[I - 1];
    }
  }
}

TEST_F(TWindowFixture, InformationDialogComesWithTheWindow) {
  // The dialog was queued by the first show and has run by now.
  QCoreApplication::processEvents();
  const auto Info = Dialogs.Texts(PagvelaDemo::TDialogKind::Information);
  ASSERT_EQ(Info.size(), 1u);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(Info[0].rfind("Information: Este programa", 0), 0u);
}

TEST_F(TWindowFixture, BlankCredentialsMoveTheFocus) {
  Child<QLineEdit>("edClientID")->setText("id");
  // Focus is put on btAuth first, so the next check proves that the blank secret moved focus to
  // its field.
  Child<QPushButton>("btAuth")->setFocus();
  Press("btAuth");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Informe o Client Secret!"});
  EXPECT_EQ(QApplication::focusWidget(), Child("edClientSecret"));

  // A whitespace-only ID counts as blank. Button7 therefore stops at the token check with the
  // ClientID message, before any request is sent.
  Child<QLineEdit>("edClientID")->setText("   ");
  Press("Button7");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Informe o ClientID!"});
  EXPECT_EQ(QApplication::focusWidget(), Child("edClientID"));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(TWindowFixture, ChargeButtonsDriveTheFieldsThePanelAndTheLink) {
  Press("Button1");
  // The logged authorize answer shows the token masked behind four asterisks, not in clear.
  EXPECT_NE(Log().find("\"access_token\":\"****"), std::string::npos) << Log();
  Press("Button7");
  ASSERT_EQ(Messages().size(), 1u);
  // The charge ID is read back from the field that Button7 filled, so the message is checked
  // against whatever ID the sandbox assigned.
  const std::string ID = Child<QLineEdit>("edChargeID")->text().toStdString();
  EXPECT_EQ(Messages()[0], "Charge Created: " + ID + " status: new");

  Press("Button8");
  // Adding a billet payment yields two messages; only the first, "Payment OK", is fixed here.
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "Payment OK");
  EXPECT_FALSE(Child("pnBoleto")->isHidden());
  auto* Url = Child<QLabel>("lblURL");
  EXPECT_EQ(Child<QLabel>("lblBoleto")->text().left(9), "Barcode: ");
  EXPECT_TRUE(PagvelaDemo::IsWebLink(Url->text().toStdString())) << Url->text().toStdString();
  // Clicking the label passes its current text, the billet link, to UrlOpener.
  QTest::mouseClick(Url, Qt::LeftButton);
  EXPECT_EQ(Opened, std::vector<std::string>{Url->text().toStdString()});

  // A cancelled charge is still shown; cancelling it again is refused.
  Press("Button6");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Charge canceled!"});
  Press("Button6");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Not Canceled! ChargeCancel Error: ", 0), 0u) << Messages()[0];

  Child<QLineEdit>("edChargeID")->setText("abc");
  // A non-numeric ID makes Get Charge fail. The failure hides the billet panel, puts the lblURL
  // caption back to "URL", and sends the conversion text to the Error dialog rather than to a
  // message.
  Press("btGetCharge");
  EXPECT_TRUE(Child("pnBoleto")->isHidden());
  EXPECT_EQ(Url->text(), "URL");
  EXPECT_EQ(Dialogs.Texts(PagvelaDemo::TDialogKind::Error),
            std::vector<std::string>{"'abc' is not a valid floating point value."});
  Opened.clear();
  // The restored "URL" caption is not a web link, so the click opens nothing.
  QTest::mouseClick(Url, Qt::LeftButton);
  EXPECT_TRUE(Opened.empty());
}

TEST_F(TWindowFixture, CarnetAndNotificationButtonsWriteTheLog) {
  Press("Button1");
  // The memo is seeded so the test can see that Button4 appends to the log instead of replacing
  // it.
  Child<QPlainTextEdit>("memLog")->setPlainText("anterior");
  Press("Button4");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Carne criado! ID: ", 0), 0u);
  const QStringList Lines = Child<QPlainTextEdit>("memLog")->toPlainText().split('\n');
  // Nine lines in all: the seeded line first, and a https link on the third.
  ASSERT_EQ(Lines.size(), 9);
  EXPECT_EQ(Lines[0], "anterior");
  EXPECT_TRUE(Lines[2].startsWith("https://")) << Lines[2].toStdString();

  // "12.0" is refused as an integer even though its value is whole.
  Child<QLineEdit>("edCarneID")->setText("12.0");
  Press("Button10");
  EXPECT_EQ(Dialogs.Texts(PagvelaDemo::TDialogKind::Error),
            std::vector<std::string>{"'12.0' is not a valid integer value."});

  Child<QLineEdit>("edParcel")->setText("1.5");
  Child<QLineEdit>("edCarneID")->setText("1");
  // With a valid carnet ID, the bad parcel number comes back as a "Not Canceled!" message, not as
  // an error box, and without the box's final period.
  Press("Button16");
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Not Canceled! '1.5' is not a valid integer value"});

  Press("Button2");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Concluído!"});
  // The log must no longer begin with the seeded text, which shows that Get notification cleared
  // it before writing.
  EXPECT_EQ(Log().rfind("anterior", 0), std::string::npos) << "the log was not cleared";
}

// Enter on a focused button presses it, as Space does; in the edits and on
// the check box it presses nothing, and a held key presses once.
TEST_F(TWindowFixture, EnterPressesTheFocusedButtonOnly) {
  // No authentication happens in this test, so a real press of Button6 surfaces as this refusal.
  // That makes a press visible without sending a request.
  const std::string NoToken =
      "Not Canceled! ChargeCancel Error: Access Token is nil! Get Access Token before make "
      "request!";
  struct TCase {
    const char* Focus;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    // An empty list means the key press must not press anything.
    std::vector<std::string> Shown;
  } Cases[] = {
      {"Button6", Qt::Key_Return, Qt::NoModifier, {NoToken}},
      {"Button6", Qt::Key_Enter, Qt::KeypadModifier, {NoToken}},
      {"Button6", Qt::Key_Space, Qt::NoModifier, {NoToken}},
      {"btAuth", Qt::Key_Return, Qt::NoModifier, {"Informe o ClientID!"}},
      {"Button6", Qt::Key_Return, Qt::ControlModifier, {}},
      {"edClientID", Qt::Key_Return, Qt::NoModifier, {}},
      {"edClientSecret", Qt::Key_Enter, Qt::KeypadModifier, {}},
      {"edChargeID", Qt::Key_Return, Qt::NoModifier, {}},
      {"cbSandBox", Qt::Key_Return, Qt::NoModifier, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << C.Focus << ": " << QKeySequence(C.Key | C.Modifiers).toString().toStdString());
    QWidget* Target = Child(C.Focus);
    ASSERT_NE(Target, nullptr);
    Target->setFocus();
    Dialogs.Clear();
    // As the window system delivers it: to the window, then its focus widget.
    QTest::keyClick(Form->windowHandle(), C.Key, C.Modifiers);
    EXPECT_EQ(Messages(), C.Shown);
  }
  // Return on the check box did not toggle it, so it is still in its initial checked state.
  EXPECT_TRUE(Child<QCheckBox>("cbSandBox")->isChecked());
  EXPECT_TRUE(Requests().empty());

  Child("Button6")->setFocus();
  Dialogs.Clear();
  // The last argument marks the event as auto-repeat. It is sent straight to the focused button,
  // so a held key alone must not produce a press.
  QKeyEvent Held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
  QApplication::sendEvent(Child("Button6"), &Held);
  EXPECT_TRUE(Messages().empty());
}

// Counts the paint events of one widget that arrive while a request runs.
class TPaintCounter : public QObject {
 public:
  TPaintCounter(QWidget* AWidget, const TForm1& AForm) : FForm(AForm) {
    AWidget->installEventFilter(this);
  }
  int Count = 0;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint && FForm.RequestRunning()) ++Count;
    // The event is passed on and never consumed, so the label still paints normally.
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  const TForm1& FForm;
};

// A hung answer: meanwhile the window repaints, shows the wait cursor and
// drops what the operator clicks and types, also after the answer is in.
TEST_F(TWindowFixture, WaitingForAnAnswerKeepsPaintingAndTakesNoInput) {
  AuthenticateThenHangCharges(1500);
  // The helper's ASSERT only left the helper, so a failed authentication is detected here.
  if (HasFatalFailure()) return;

  auto* Marker = Child<QLabel>("Label8");
  auto* Cancel = Child<QPushButton>("Button6");
  auto* ChargeID = Child<QLineEdit>("edChargeID");
  auto* Parcel = Child<QLineEdit>("edParcel");
  ASSERT_TRUE(Marker && Cancel && ChargeID && Parcel);
  const TPaintCounter Paints(Marker, *Form);
  int Ticks = 0;
  bool WaitCursor = true;
  QTimer Ticker;
  // The lambda runs only while the request is running. Ticks therefore counts only timer events
  // that the window processed while Press("Button7") was waiting for the answer.
  QObject::connect(&Ticker, &QTimer::timeout, [&] {
    if (!Form->RequestRunning()) return;
    const QCursor* Cursor = QApplication::overrideCursor();
    // Once any tick sees no override cursor, or a cursor of another shape, WaitCursor stays false.
    WaitCursor = WaitCursor && Cursor && Cursor->shape() == Qt::WaitCursor;
    // Schedules a repaint of the marker, so the paint counter can see that paints are delivered
    // during the wait.
    Marker->update();
    // The input is sent once, on the second tick, while the request is certainly still pending.
    if (++Ticks != 2) return;
    // A click as the window system hands it over, then Space on the focused
    // Create Charge and typing into a field.
    QTest::mouseClick(Form->windowHandle(), Qt::LeftButton, {},
                      Cancel->mapTo(Form.get(), Cancel->rect().center()));
    QTest::keyClick(Form->windowHandle(), Qt::Key_Space);
    QTest::keyClicks(Parcel, "99");
  });
  // With 20 ms ticks against a 1500 ms hang, far more than two ticks are expected if the loop
  // keeps running.
  Ticker.start(20);
  Press("Button7");
  Ticker.stop();

  EXPECT_GE(Ticks, 2) << "the window's events did not run while it waited";
  EXPECT_GE(Paints.Count, 2) << "no repaint while the window waited";
  EXPECT_TRUE(WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Charge Created: " + ChargeID->text().toStdString() + " status: new");
  // The "99" typed during the wait was dropped, so the parcel field still holds its initial "0".
  EXPECT_EQ(Parcel->text().toStdString(), "0");
  // Nothing held back either: the input is gone, not delivered late.
  QTest::qWait(100);
  // Only the one charge request was sent: neither the Cancel click nor the Space press ran an
  // action.
  EXPECT_EQ(Requests(), std::vector<std::string>{"POST /v1/charge"});
  EXPECT_EQ(Messages().size(), 1u);
}

// Closing the window while it waits: it goes at once and so does the
// program's loop, although the call still hangs; its late answer shows nothing.
TEST_F(TWindowFixture, ClosingWhileWaitingEndsTheProgramAtOnce) {
  AuthenticateThenHangCharges(2500);
  if (HasFatalFailure()) return;
  // Clears the authentication's dialogs, so the final check sees only what the abandoned charge
  // might show.
  Dialogs.Clear();

  bool Closed = false;
  bool GoneAtOnce = false;
  QTimer Ticker;
  QObject::connect(&Ticker, &QTimer::timeout, [&] {
    // The window is closed once, on the first tick that sees the request running.
    if (!Form->RequestRunning() || Closed) return;
    Closed = Form->close();
    // Checked right after close returns, to show the window disappears without waiting for the
    // hung call.
    GoneAtOnce = Form->isHidden();
  });
  QTimer Limit;
  Limit.setSingleShot(true);
  // If the loop has not ended after one second, it is ended with code 7. That lets Code tell the
  // two ways of ending apart.
  QObject::connect(&Limit, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  auto* Create = Child<QPushButton>("Button7");
  // The click is posted so that it runs inside exec's loop. It then waits for the hung answer
  // while the loop keeps turning.
  QTimer::singleShot(0, Create, [Create] { QTest::mouseClick(Create, Qt::LeftButton); });
  Ticker.start(20);
  Limit.start(1000);
  const int Code = QApplication::exec();
  Ticker.stop();
  Limit.stop();

  // Zero means the loop ended because the window closed, not through the Limit timer's exit(7).
  EXPECT_EQ(Code, 0) << "the program's loop did not end within a second";
  EXPECT_TRUE(Closed);
  EXPECT_TRUE(GoneAtOnce);
  EXPECT_FALSE(Form->RequestRunning());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(PagvelaDemo::RequestAbandoned());
  // The window is gone, but the 2500 ms hang has not ended yet, so exactly one worker still runs.
  EXPECT_EQ(PagvelaDemo::RequestWorkersRunning(), 1) << "the hung call should still be running";

  // The call ends on its own; nothing of its answer reaches the window.
  WaitForWorkers();
  // The extra wait gives any queued delivery of the late answer a chance to reach the window.
  QTest::qWait(50);
  EXPECT_TRUE(Dialogs.Records.empty()) << Dialogs.Records.front().Text;
  // The ID field was never filled in, so the late answer created nothing visible.
  EXPECT_EQ(Child<QLineEdit>("edChargeID")->text(), "0");
  EXPECT_EQ(Requests(), std::vector<std::string>{"POST /v1/charge"});
}

// Every button, in the tour's order, and the picture of the window at the end.
TEST_F(TWindowFixture, TourPassesAndTheWindowIsLaidOutCleanly) {
  std::ostringstream Out;
  // Dialogs are written into Out, so a failing tour prints what it saw.
  PagvelaDemo::TRecordingDialogs TourDialogs(Out);
  // A second form runs the tour, and the fixture's form is hidden so that only one window is on
  // screen.
  TForm1 TourForm(TourDialogs, Settings);
  TourForm.UrlOpener = [](const std::string&) {};
  Form->hide();
  TourForm.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&TourForm));
  EXPECT_EQ(PagvelaDemo::RunTour(TourForm, TourDialogs, Out), 0) << Out.str();
  EXPECT_NE(Out.str().find("tour passed"), std::string::npos) << Out.str();

  ASSERT_EQ(TourForm.size(), QSize(1084, 592));
  // Every control is shown, inside its parent, clear of its siblings, and
  // wide enough for its caption.
  std::vector<QWidget*> Parents = {&TourForm};
  for (std::size_t P = 0; P < Parents.size(); ++P) {
    QWidget* Parent = Parents[P];
    std::vector<QWidget*> Children;
    for (QObject* O : Parent->children()) {
      auto* W = qobject_cast<QWidget*>(O);
      // The controls, not the parts Qt builds inside them.
      if (!W || W->objectName().isEmpty() || W->objectName().startsWith("qt_") || W->isWindow())
        continue;
      Children.push_back(W);
    }
    for (QWidget* W : Children) {
      const std::string Name = W->objectName().toStdString();
      EXPECT_TRUE(W->isVisible()) << Name;
      // Geometry is in parent coordinates, so it is compared with the parent's own rect.
      EXPECT_TRUE(Parent->rect().contains(W->geometry()))
          << Name << " leaves " << Parent->objectName().toStdString();
      const QSize Hint = W->sizeHint();
      if (qobject_cast<QPushButton*>(W) || qobject_cast<QCheckBox*>(W) ||
          qobject_cast<QLabel*>(W)) {
        EXPECT_GE(W->width(), Hint.width()) << Name << " clips its caption";
        // The height must reach the hint, capped at 25: a hint of 30 needs 25, a hint of 20 needs
        // 20.
        EXPECT_GE(W->height(), std::min(Hint.height(), 25)) << Name;
      }
      for (QWidget* Other : Children)
        if (Other != W && Other->objectName() > W->objectName()) {
          EXPECT_FALSE(W->geometry().intersects(Other->geometry()))
              << Name << " overlaps " << Other->objectName().toStdString();
        }
      // The panels and bevels hold further controls, so their children are checked in turn.
      if (Name == "Bevel1" || Name == "Bevel2" || Name == "pnBoleto") Parents.push_back(W);
    }
  }

  const QString Dir = QStringLiteral(PAGVELA_DEMO_ARTEFACTS);
  ASSERT_TRUE(QDir().mkpath(Dir));
  const QString File = Dir + "/PagvelaDemo-window.png";
  const QPixmap Picture = TourForm.grab();
  // The device-independent size removes the screen's pixel ratio, so a high-density display still
  // gives 1084×592.
  EXPECT_EQ(Picture.deviceIndependentSize().toSize(), QSize(1084, 592));
  EXPECT_TRUE(Picture.save(File, "PNG")) << File.toStdString();
}

// The program's boxes: the title rule, the icon of each kind, and texts that
// are never read as rich text.
TEST(DemoQtDialogs, BoxesShowPlainTextUnderTheProgramTitle) {
  // The program title is derived from the executable path; the boxes below expect it as
  // "Pagvelademo".
  PagvelaDemo::TQtDialogService Dialogs(PagvelaDemo::ProgramTitle("/opt/PagvelaDemo"));
  struct TSeen {
    QString Title, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    Qt::TextFormat Format = Qt::AutoText;
    bool Shown = false;
  };
  // Queues a zero-delay timer, which fires inside the box's modal loop. It records what the box
  // shows, saves a picture of it and accepts it, so the Show call returns. ASeen is captured by
  // reference and must outlive the box.
  auto Watch = [](TSeen& ASeen, const char* AArtefact) {
    QTimer::singleShot(0, [&ASeen, AArtefact] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // If no modal message box is up, Shown stays false and the ASSERT after the Show call fails.
      if (!Box) return;
      ASeen = {Box->windowTitle(), Box->text(), Box->icon(), Box->textFormat(), true};
      const QString Dir = QStringLiteral(PAGVELA_DEMO_ARTEFACTS);
      QDir().mkpath(Dir);
      Box->grab().save(Dir + "/" + AArtefact, "PNG");
      Box->accept();
    });
  };

  TSeen Message, Error, Information;
  Watch(Message, "message-box.png");
  // The text is shown as plain text: the CR LF becomes a single newline and the tags stay visible
  // as written.
  Dialogs.ShowMessage("<b>ANA</b>\r\nItem <i>1</i> Valor: 2.5");
  ASSERT_TRUE(Message.Shown);
  EXPECT_EQ(Message.Title, "Pagvelademo");
  EXPECT_EQ(Message.Text, "<b>ANA</b>\nItem <i>1</i> Valor: 2.5");
  EXPECT_EQ(Message.Format, Qt::PlainText);
  EXPECT_EQ(Message.Icon, QMessageBox::NoIcon);

  Watch(Error, "error-box.png");
  // ErrorBoxText adds the closing period, and the link markup stays literal text.
  Dialogs.ShowError(PagvelaDemo::ErrorBoxText("'<a href=x>' is not a valid integer value"));
  ASSERT_TRUE(Error.Shown);
  EXPECT_EQ(Error.Title, "Pagvelademo");
  EXPECT_EQ(Error.Text, "'<a href=x>' is not a valid integer value.");
  EXPECT_EQ(Error.Format, Qt::PlainText);
  EXPECT_EQ(Error.Icon, QMessageBox::Critical);

  Watch(Information, "information-box.png");
  Dialogs.ShowInformation("Information", PagvelaDemo::InformationText);
  ASSERT_TRUE(Information.Shown);
  EXPECT_EQ(Information.Title, "Information");
  EXPECT_EQ(Information.Icon, QMessageBox::Information);
  EXPECT_EQ(Information.Format, Qt::PlainText);
}

// Every kind of box stands in the centre of the screen, also when the window
// that owns it stands elsewhere.
TEST(DemoQtDialogs, BoxesStandInTheCentreOfTheScreen) {
  QWidget Owner;
  Owner.setGeometry(0, 0, 320, 200);
  Owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Owner));
  const QPoint ScreenCentre = Owner.screen()->availableGeometry().center();
  // The owner sits at the top-left, at least 100 px from the screen centre. A box centred on its
  // owner would therefore fail the check below.
  ASSERT_GT((Owner.geometry().center() - ScreenCentre).manhattanLength(), 100);

  PagvelaDemo::TQtDialogService Dialogs("Pagvelademo");
  Dialogs.SetOwner(&Owner);
  const std::pair<const char*, std::function<void()>> Boxes[] = {
      {"message", [&] { Dialogs.ShowMessage("Charge canceled!"); }},
      {"error", [&] { Dialogs.ShowError("'abc' is not a valid floating point value."); }},
      {"information",
       [&] { Dialogs.ShowInformation("Information", PagvelaDemo::InformationText); }},
  };
  for (const auto& [Kind, Show] : Boxes) {
    SCOPED_TRACE(Kind);
    std::optional<QRect> Seen;
    QTimer::singleShot(0, [&Seen] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!Box) return;
      Seen = Box->frameGeometry();
      Box->accept();
    });
    Show();
    ASSERT_TRUE(Seen) << "no box came up";
    // The whole frame, title bar included, must have its centre within 2 px of the available
    // area's centre.
    EXPECT_LE((Seen->center() - ScreenCentre).manhattanLength(), 2)
        << Seen->x() << "," << Seen->y() << " " << Seen->width() << "x" << Seen->height();
  }
}

// A box is at least as wide as its caption in the title font, with room for
// the title bar's icon and buttons, whatever its message.
TEST(DemoQtDialogs, BoxesAreWideEnoughForTheirCaption) {
  const QFontMetrics Title(QFontDatabase::systemFont(QFontDatabase::TitleFont));
  const std::pair<const char*, std::string> Cases[] = {
      {"Pagvelademo", "OK!"},
      {"Pagvelademo", "Payment OK"},
      {"Pagvelademo", "Concluído!"},
      {"Information", "."},
      {"Pagvelademo-com-um-nome-de-programa-bem-mais-longo", "OK!"},
  };
  for (const auto& [Caption, Text] : Cases) {
    SCOPED_TRACE(Caption + std::string(": ") + Text);
    PagvelaDemo::TQtDialogService Dialogs(Caption);
    std::optional<int> Width;
    QTimer::singleShot(0, [&Width] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!Box) return;
      Width = Box->frameGeometry().width();
      Box->accept();
    });
    if (std::string(Caption) == "Information")
      Dialogs.ShowInformation(Caption, Text);
    else
      Dialogs.ShowMessage(Text);
    ASSERT_TRUE(Width) << "no box came up";
    // Room for the title bar's icon and buttons is taken as six title-font heights: with a 20 px
    // font, 120 px beyond the caption's width.
    const int Needed = Title.horizontalAdvance(QString::fromUtf8(Caption)) + 6 * Title.height();
    EXPECT_GE(*Width, Needed);
  }
}

// A window system that frames a window only once it is on screen, with a
// title bar taller than the sides.
class TLateFrame : public PagvelaDemo::TScreenCentring {
 public:
  using TScreenCentring::TScreenCentring;
  // Starts as empty margins, which means an unframed window.
  QMargins Given;

 protected:
  QMargins Frame() const override { return Given; }
};

TEST(DemoQtDialogs, WindowsAreCentredAgainOnceFramed) {
  const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  // The 28 px top is much larger than the 4 px bottom, so a placement that ignored the frame would
  // be visibly off.
  const QMargins Framed(3, 28, 3, 4);
  QWidget Owner;
  Owner.setGeometry(10, 10, 320, 200);
  Owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Owner));
  struct TCase {
    const char* Name;
    const QWidget* Owner;
    bool FramedBeforeShown;
  } Cases[] = {{"no owner, framed late", nullptr, false},
               {"owner, framed late", &Owner, false},
               {"framed at once", nullptr, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    QWidget Window;
    Window.resize(300, 120);
    auto* Centring = new TLateFrame(Window, C.Owner);
    // Only the last case has the frame in place before the first placement.
    if (C.FramedBeforeShown) Centring->Given = Framed;
    Window.show();
    Centring->Place();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    // The frame arrives after exposure. The update and the wait let the window be placed again
    // with it.
    Centring->Given = Framed;
    Window.update();
    QTest::qWait(50);
    // The window plus its frame is 306×152. Its centre must be within 1 px of the available area's
    // centre.
    const QRect Whole = Window.geometry().marginsAdded(Framed);
    EXPECT_LE((Whole.center() - Area.center()).manhattanLength(), 1)
        << Whole.x() << "," << Whole.y() << " " << Whole.width() << "x" << Whole.height();
  }
}

}  // namespace
}  // namespace PagvelaTest

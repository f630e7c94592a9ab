/*
 * Builds the demo window from absolutely placed widgets, wires each button through Run into the
 * matching TDemoActions handler, and serves those handlers as their IDemoView. RunRequest runs one
 * library call on a worker thread. Meanwhile the GUI thread spins a nested QEventLoop that keeps
 * painting, while an application-wide event filter throws input away. The worker and the window
 * share a TRequestState under its mutex: the worker sets Done and the failure and posts a quit to
 * the loop, while closeEvent quits the same loop through FWaitLoop. A call still running when the
 * wait ends is detached, stays counted in WorkersRunning, and is flagged through Abandoned.
 */
#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

using PagvelaDemo::TDemoActions;
using PagvelaDemo::TField;

namespace PagvelaDemo {

// Emits clicked only for a left-button release that lands inside the label, so pressing on the
// link and dragging off it opens nothing. The base handler still runs for every release.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
    emit clicked();
  QLabel::mouseReleaseEvent(AEvent);
}

}  // namespace PagvelaDemo

namespace {

// The client-area size, which is also the minimum size, so the fixed layout below never gets
// squeezed. On resize only the log and its label move.
constexpr int ClientWidth = 1084;
constexpr int ClientHeight = 592;
// The log's height. resizeEvent docks the log to the bottom edge at this height, so the log alone
// takes any extra width.
constexpr int LogHeight = 297;
constexpr int EditHeight = 21;
constexpr int ButtonHeight = 25;
constexpr int LabelHeight = 15;

// Sets the objectName that findChild lookups, such as the tour's, rely on, and sets the geometry
// in the parent's coordinates. Returns the widget so the creators can chain on it.
template <class W>
W* Place(W* AWidget, const char* AName, int AX, int AY, int AW, int AH) {
  AWidget->setObjectName(QString::fromLatin1(AName));
  AWidget->setGeometry(AX, AY, AW, AH);
  return AWidget;
}

QLabel* MakeLabel(QWidget* AParent, const char* AName, const char* ACaption, int AX, int AY, int AW,
                  bool ABold = false) {
  auto* Label =
      Place(new QLabel(QString::fromUtf8(ACaption), AParent), AName, AX, AY, AW, LabelHeight);
  // Plain text, so a caption is never taken as rich-text markup.
  Label->setTextFormat(Qt::PlainText);
  if (ABold) {
    QFont Font = Label->font();
    Font.setBold(true);
    Label->setFont(Font);
  }
  return Label;
}

QLineEdit* MakeEdit(QWidget* AParent, const char* AName, const QString& AText, int AX, int AY,
                    int AW) {
  return Place(new QLineEdit(AText, AParent), AName, AX, AY, AW, EditHeight);
}

QPushButton* MakeButton(QWidget* AParent, const char* AName, const char* ACaption, int AX, int AY,
                        int AW) {
  auto* Button =
      Place(new QPushButton(QString::fromUtf8(ACaption), AParent), AName, AX, AY, AW, ButtonHeight);
  // Enter is handled by TForm1::keyPressEvent. Auto-default is switched off so the button takes no
  // default-button role of its own.
  Button->setAutoDefault(false);
  return Button;
}

// Widgets created with a bevel as their parent are placed in the bevel's coordinates, as in the
// charge and carnet areas.
QFrame* MakeBevel(QWidget* AParent, const char* AName, int AX, int AY, int AW, int AH) {
  auto* Bevel = Place(new QFrame(AParent), AName, AX, AY, AW, AH);
  Bevel->setFrameShape(QFrame::Box);
  Bevel->setFrameShadow(QFrame::Sunken);
  return Bevel;
}

// Drops every keyboard, mouse, wheel, touch and tablet event while installed.
// Dropped, not held back: a click made while the window waits must not start
// an action once the answer is in.
class TInputBlocker : public QObject {
 public:
  // Installed on the application object, so it sees events bound for every object, including other
  // windows and dialogs; a QCoreApplication must exist. Its lifetime bounds the blocking, since
  // RunRequest holds it as a local.
  TInputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
  ~TInputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
  TInputBlocker(const TInputBlocker&) = delete;
  TInputBlocker& operator=(const TInputBlocker&) = delete;

 protected:
  // Returning true swallows the event. Every other type, such as paint, timer, close and queued
  // calls, goes on as usual, which is how the window still paints and how the worker's queued quit
  // still reaches the wait loop.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::NonClientAreaMouseButtonRelease:
      case QEvent::NonClientAreaMouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::InputMethod:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default:
        return QObject::eventFilter(AWatched, AEvent);
    }
  }
};

// What a request's worker shares with the window. Both keep it alive: the
// worker may outlive the window's wait.
struct TRequestState {
  // Guards Done, Failure and Waiting, which the worker writes and the GUI thread reads.
  std::mutex Lock;
  bool Done = false;
  // The call's exception, empty when it returned normally. RunRequest rethrows it on the GUI
  // thread.
  std::exception_ptr Failure;
  // The loop the window waits in; null once it no longer waits.
  QEventLoop* Waiting = nullptr;
};

// Counts each worker from just before its thread is created until it has dropped its state,
// detached workers included.
std::atomic<int> WorkersRunning{0};
// Set by RunRequest when it detaches a worker; nothing here resets it.
std::atomic<bool> Abandoned{false};

// The worker keeps its own copies of the state pointer and of ARequest, so it can run on after
// RunRequest's locals are gone. The count goes up before the thread exists and back down if
// creating it throws, so a thread that never started is never counted.
std::thread StartWorker(const std::shared_ptr<TRequestState>& AState,
                        const std::function<void()>& ARequest) {
  ++WorkersRunning;
  try {
    return std::thread([State = AState, Request = ARequest]() mutable {
      std::exception_ptr Failure;
      try {
        Request();
      } catch (...) {
        Failure = std::current_exception();
      }
      // What the call owns goes here, also when nobody waits for it any more.
      Request = nullptr;
      {
        // Held under the lock so RunRequest cannot clear Waiting and destroy the loop between this
        // check and the post. The quit is queued, so it runs on the GUI thread inside the loop's
        // own event processing, not on this thread.
        const std::lock_guard Guard(State->Lock);
        State->Done = true;
        State->Failure = Failure;
        if (State->Waiting)
          QMetaObject::invokeMethod(State->Waiting, &QEventLoop::quit, Qt::QueuedConnection);
      }
      // The worker drops its share of the state before it stops counting, so a count of zero means
      // no worker still holds a state.
      State.reset();
      --WorkersRunning;
    });
  } catch (...) {
    --WorkersRunning;
    throw;
  }
}

}  // namespace

namespace PagvelaDemo {

int RequestWorkersRunning() {
  return WorkersRunning.load();
}

bool RequestAbandoned() {
  return Abandoned.load();
}

}  // namespace PagvelaDemo

// TDemoActions is made in the initializer list with the window as its view. The widgets it reads
// through IDemoView are created only later, in this body. The window background takes the
// palette's button colour.
TForm1::TForm1(PagvelaDemo::IDialogService& ADialogs, const PagvelaDemo::TDemoSettings& ASettings,
               QWidget* AParent)
    : QWidget(AParent),
      FDialogs(ADialogs),
      FActions(std::make_unique<TDemoActions>(*this, ADialogs, ASettings)) {
  setObjectName("Form1");
  setWindowTitle("Demo Pagvela API 1.0");
  QFont Font(QStringLiteral("Tahoma"));
  Font.setStyleHint(QFont::SansSerif);
  Font.setPixelSize(11);
  setFont(Font);
  QPalette Face = palette();
  Face.setColor(QPalette::Window, Face.color(QPalette::Button));
  setPalette(Face);
  setAutoFillBackground(true);
  resize(ClientWidth, ClientHeight);
  setMinimumSize(ClientWidth, ClientHeight);

  // Credentials strip.
  Label9 = MakeLabel(this, "Label9", "Client ID", 12, 11, 54);
  edClientID = MakeEdit(this, "edClientID", {}, 68, 8, 290);
  Label10 = MakeLabel(this, "Label10", "Client Secret", 372, 11, 72);
  edClientSecret = MakeEdit(this, "edClientSecret", {}, 446, 8, 290);
  // The secret is masked on screen; FieldText still returns it as typed.
  edClientSecret->setEchoMode(QLineEdit::Password);
  btAuth = MakeButton(this, "btAuth", "Autenticar", 750, 6, 100);
  QFont Bold = btAuth->font();
  Bold.setBold(true);
  btAuth->setFont(Bold);
  cbSandBox = Place(new QCheckBox(QStringLiteral("SandBox"), this), "cbSandBox", 864, 8, 90, 21);
  cbSandBox->setChecked(true);
  Label11 =
      MakeLabel(this, "Label11", "Não possui autenticação cadastrada no Pagvela? ", 12, 41, 300);
  Button1 = MakeButton(this, "Button1", "Usar autenticação de teste", 314, 36, 190);

  // Charge area.
  Bevel1 = MakeBevel(this, "Bevel1", 12, 66, 449, 178);
  Label2 = MakeLabel(Bevel1, "Label2", "Charge (Transação)", 8, 6, 200, true);
  Button7 = MakeButton(Bevel1, "Button7", "Create Charge", 8, 38, 102);
  Label5 = MakeLabel(Bevel1, "Label5", "Charge ID", 118, 23, 96);
  // The ID edits start at "0". The tour treats any other value in edChargeID as filled in by
  // Create Charge.
  edChargeID = MakeEdit(Bevel1, "edChargeID", QStringLiteral("0"), 118, 40, 96);
  btGetCharge = MakeButton(Bevel1, "btGetCharge", "Get Charge", 222, 38, 105);
  Button6 = MakeButton(Bevel1, "Button6", "Cancel Charge", 335, 38, 106);
  Button12 = MakeButton(Bevel1, "Button12", "Update metadata", 118, 72, 150);
  Button8 = MakeButton(Bevel1, "Button8", "Add Billet Payment", 276, 72, 165);
  Button19 = MakeButton(Bevel1, "Button19", "Resend Billet", 118, 104, 150);
  btn2 = MakeButton(Bevel1, "btn2", "Add Billet History", 276, 104, 165);
  Button14 = MakeButton(Bevel1, "Button14", "Update Billet Expire At", 118, 136, 150);

  // Carnet area.
  Bevel2 = MakeBevel(this, "Bevel2", 482, 66, 590, 178);
  Label3 = MakeLabel(Bevel2, "Label3", "Carnet (Carnê)", 8, 6, 200, true);
  Button4 = MakeButton(Bevel2, "Button4", "Create Carnet", 8, 38, 102);
  Label6 = MakeLabel(Bevel2, "Label6", "Carnet ID", 118, 23, 96);
  edCarneID = MakeEdit(Bevel2, "edCarneID", QStringLiteral("0"), 118, 40, 96);
  Button10 = MakeButton(Bevel2, "Button10", "Get Carnet", 222, 38, 110);
  Button5 = MakeButton(Bevel2, "Button5", "Cancel Carnet", 340, 38, 115);
  Button17 = MakeButton(Bevel2, "Button17", "Resend Carnet", 463, 38, 119);
  Button13 = MakeButton(Bevel2, "Button13", "Update metadata", 222, 72, 110);
  btn1 = MakeButton(Bevel2, "btn1", "Add Carnet History", 340, 72, 115);
  Label7 = MakeLabel(Bevel2, "Label7", "Carnet Charge  ID", 8, 89, 102);
  edCarneChargeID = MakeEdit(Bevel2, "edCarneChargeID", QStringLiteral("0"), 8, 106, 102);
  Button11 = MakeButton(Bevel2, "Button11", "Get Charge", 118, 104, 96);
  Label4 = MakeLabel(Bevel2, "Label4", "Parcel", 8, 143, 40);
  edParcel = MakeEdit(Bevel2, "edParcel", QStringLiteral("0"), 52, 140, 58);
  Button16 = MakeButton(Bevel2, "Button16", "Cancel Parcel", 118, 138, 100);
  Button18 = MakeButton(Bevel2, "Button18", "Resend Parcel", 226, 138, 106);
  Button15 = MakeButton(Bevel2, "Button15", "Update Parcel Expire At", 340, 138, 165);

  // Billet panel and notification row.
  pnBoleto = Place(new QWidget(this), "pnBoleto", 12, 247, 449, 31);
  lblBoleto = MakeLabel(pnBoleto, "lblBoleto", "Billet info", 0, 0, 449);
  Label12 = MakeLabel(pnBoleto, "Label12", "Billet", 0, 16, 40);
  lblURL = Place(new PagvelaDemo::TLinkLabel(pnBoleto), "lblURL", 44, 16, 405, LabelHeight);
  lblURL->setTextFormat(Qt::PlainText);
  lblURL->setText(QStringLiteral("URL"));
  {
    QFont Link = lblURL->font();
    Link.setUnderline(true);
    lblURL->setFont(Link);
    QPalette Blue = lblURL->palette();
    Blue.setColor(QPalette::WindowText, Qt::blue);
    lblURL->setPalette(Blue);
    lblURL->setCursor(Qt::PointingHandCursor);
  }
  // Hidden until a handler calls SetBilletPanelVisible.
  pnBoleto->hide();

  Label1 = MakeLabel(this, "Label1", "Notification Token", 482, 254, 104);
  // The notification token starts from the settings' DefaultNotificationToken.
  edNotToken = MakeEdit(this, "edNotToken",
                        QString::fromStdString(ASettings.DefaultNotificationToken), 590, 251, 300);
  Button2 = MakeButton(this, "Button2", "Get notification", 902, 249, 130);

  Label8 = MakeLabel(this, "Label8", "Response", 12, 279, 100, true);
  // The log's first place. resizeEvent sets it again on every resize.
  memLog = Place(new QPlainTextEdit(this), "memLog", 0, ClientHeight - LogHeight, ClientWidth,
                 LogHeight);
  {
    QFont Mono(QStringLiteral("Courier New"));
    Mono.setStyleHint(QFont::TypeWriter);
    Mono.setFixedPitch(true);
    Mono.setPixelSize(11);
    memLog->setFont(Mono);
  }
  // Lines wrap at the widget's width with both scroll bars off, and Tab moves the focus instead of
  // inserting a tab character.
  memLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memLog->setTabChangesFocus(true);

  // Focus order.
  QWidget* const Order[] = {
      edClientID, edClientSecret, edNotToken, memLog,     Button2,         btAuth,
      Button4,    Button5,        edCarneID,  edChargeID, Button6,         Button7,
      Button8,    btGetCharge,    Button10,   Button11,   edCarneChargeID, Button12,
      Button13,   Button14,       Button15,   edParcel,   Button16,        Button17,
      Button18,   Button19,       btn1,       btn2,       cbSandBox,       Button1};
  // Chains each adjacent pair in the array, so Tab walks from edClientID to Button1; 30 widgets
  // give 29 setTabOrder calls.
  for (std::size_t I = 1; I < std::size(Order); ++I) setTabOrder(Order[I - 1], Order[I]);

  connect(btAuth, &QPushButton::clicked, this, &TForm1::btAuthClick);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(lblURL, &PagvelaDemo::TLinkLabel::clicked, this, &TForm1::lblURLClick);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
  connect(btGetCharge, &QPushButton::clicked, this, &TForm1::btGetChargeClick);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
  connect(Button19, &QPushButton::clicked, this, &TForm1::Button19Click);
  connect(btn2, &QPushButton::clicked, this, &TForm1::btn2Click);
  connect(Button14, &QPushButton::clicked, this, &TForm1::Button14Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button17, &QPushButton::clicked, this, &TForm1::Button17Click);
  connect(Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
  connect(btn1, &QPushButton::clicked, this, &TForm1::btn1Click);
  connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
  connect(Button16, &QPushButton::clicked, this, &TForm1::Button16Click);
  connect(Button18, &QPushButton::clicked, this, &TForm1::Button18Click);
  connect(Button15, &QPushButton::clicked, this, &TForm1::Button15Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  // Used once, from showEvent, to place the window.
  FCentring = new PagvelaDemo::TScreenCentring(*this, nullptr);
  // The default opener parses the URL in strict mode before handing it to the desktop. OpenUrl
  // does nothing if UrlOpener is set empty.
  UrlOpener = [](const std::string& AUrl) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(AUrl), QUrl::StrictMode));
  };
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Only the first show centres the window, focuses the client ID and queues FormShow; later shows
  // skip all three.
  if (FShown) return;
  FShown = true;
  FCentring->Place();
  edClientID->setFocus();
  // After the window is on screen, so the dialog stands in front of it.
  QTimer::singleShot(0, this, &TForm1::FormShow);
}

void TForm1::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  // The log is docked to the bottom edge, across the whole width.
  memLog->setGeometry(0, height() - LogHeight, width(), LogHeight);
  // Keeps the Response label one pixel above the log. At height 592 the log starts at 592 - 297 =
  // 295 and the label at 295 - 15 - 1 = 279, its first place.
  Label8->move(Label8->x(), memLog->y() - LabelHeight - 1);
}

// Quitting FWaitLoop makes exec in RunRequest return, and its loop then sees FClosedWhileWaiting
// and stops waiting. The close itself goes ahead.
void TForm1::closeEvent(QCloseEvent* AEvent) {
  // The window goes at once, and so does the wait for a running call: its
  // answer is no longer wanted.
  if (FRequestRunning) {
    FClosedWhileWaiting = true;
    if (FWaitLoop) FWaitLoop->quit();
  }
  QWidget::closeEvent(AEvent);
}

void TForm1::keyPressEvent(QKeyEvent* AEvent) {
  // Enter presses the focused button, as Space does. Elsewhere, in the edits
  // too, it presses nothing: the window has no default button. A held key
  // presses once.
  const bool Enter = AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter;
  // The keypad flag is dropped so numpad Enter counts as Enter. With Shift, Ctrl or Alt held, the
  // key goes to the base handler.
  const Qt::KeyboardModifiers Modifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
  if (Enter && Modifiers == Qt::NoModifier) {
    // Only a focused, enabled push button is pressed. Otherwise, and for every other key, the base
    // handler gets the event.
    if (auto* Button = qobject_cast<QPushButton*>(focusWidget()); Button && Button->isEnabled()) {
      // A repeat is still accepted, so it does nothing rather than reach the base handler.
      if (!AEvent->isAutoRepeat()) Button->click();
      AEvent->accept();
      return;
    }
  }
  QWidget::keyPressEvent(AEvent);
}

// Every handler slot funnels through here. RunHandler gets the dialog service along with the call
// of the member function on FActions.
void TForm1::Run(void (TDemoActions::*AHandler)()) {
  // One action at a time: nothing starts while a request is answered.
  if (FRequestRunning) return;
  PagvelaDemo::RunHandler(FDialogs, [&] { ((*FActions).*AHandler)(); });
  // Reset once the handler has returned, so the abort from one close does not carry into a later
  // action.
  FClosedWhileWaiting = false;
}

// Queued from showEvent and run the same way as the button handlers.
void TForm1::FormShow() {
  Run(&TDemoActions::FormShow);
}
void TForm1::btAuthClick() {
  Run(&TDemoActions::btAuthClick);
}
void TForm1::Button1Click() {
  Run(&TDemoActions::Button1Click);
}
void TForm1::lblURLClick() {
  Run(&TDemoActions::lblURLClick);
}
void TForm1::Button7Click() {
  Run(&TDemoActions::Button7Click);
}
void TForm1::btGetChargeClick() {
  Run(&TDemoActions::btGetChargeClick);
}
void TForm1::Button6Click() {
  Run(&TDemoActions::Button6Click);
}
void TForm1::Button12Click() {
  Run(&TDemoActions::Button12Click);
}
void TForm1::Button8Click() {
  Run(&TDemoActions::Button8Click);
}
void TForm1::Button19Click() {
  Run(&TDemoActions::Button19Click);
}
void TForm1::btn2Click() {
  Run(&TDemoActions::btn2Click);
}
void TForm1::Button14Click() {
  Run(&TDemoActions::Button14Click);
}
void TForm1::Button4Click() {
  Run(&TDemoActions::Button4Click);
}
void TForm1::Button10Click() {
  Run(&TDemoActions::Button10Click);
}
void TForm1::Button5Click() {
  Run(&TDemoActions::Button5Click);
}
void TForm1::Button17Click() {
  Run(&TDemoActions::Button17Click);
}
void TForm1::Button13Click() {
  Run(&TDemoActions::Button13Click);
}
void TForm1::btn1Click() {
  Run(&TDemoActions::btn1Click);
}
void TForm1::Button11Click() {
  Run(&TDemoActions::Button11Click);
}
void TForm1::Button16Click() {
  Run(&TDemoActions::Button16Click);
}
void TForm1::Button18Click() {
  Run(&TDemoActions::Button18Click);
}
void TForm1::Button15Click() {
  Run(&TDemoActions::Button15Click);
}
void TForm1::Button2Click() {
  Run(&TDemoActions::Button2Click);
}

// Maps each field to its edit. The fallback after the switch is reached only for a value outside
// the enum, and it yields the client ID edit.
QLineEdit* TForm1::Edit(TField AField) const {
  switch (AField) {
    case TField::ClientID:
      return edClientID;
    case TField::ClientSecret:
      return edClientSecret;
    case TField::ChargeID:
      return edChargeID;
    case TField::CarneID:
      return edCarneID;
    case TField::CarneChargeID:
      return edCarneChargeID;
    case TField::Parcel:
      return edParcel;
    case TField::NotToken:
      return edNotToken;
  }
  return edClientID;
}

std::string TForm1::FieldText(TField AField) const {
  return Edit(AField)->text().toStdString();
}

void TForm1::SetFieldText(TField AField, const std::string& AText) {
  Edit(AField)->setText(QString::fromStdString(AText));
}

void TForm1::FocusField(TField AField) {
  // Hidden, disabled or unfocusable edits are left alone rather than given the focus.
  QLineEdit* Target = Edit(AField);
  if (Target->isVisible() && Target->isEnabled() && Target->focusPolicy() != Qt::NoFocus)
    Target->setFocus(Qt::OtherFocusReason);
}

bool TForm1::SandboxTicked() const {
  return cbSandBox->isChecked();
}

void TForm1::SetLogText(const std::string& AText) {
  memLog->setPlainText(QString::fromStdString(AText));
}

// Each line becomes a new paragraph, that is one text block, which the tour counts with
// blockCount.
void TForm1::AddLogLine(const std::string& ALine) {
  memLog->appendPlainText(QString::fromStdString(ALine));
}

void TForm1::ClearLog() {
  memLog->clear();
}

void TForm1::ProcessPendingMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::SetBilletPanelVisible(bool AVisible) {
  pnBoleto->setVisible(AVisible);
}

void TForm1::SetBilletCaption(const std::string& AText) {
  lblBoleto->setText(QString::fromStdString(AText));
}

void TForm1::SetUrlCaption(const std::string& AText) {
  lblURL->setText(QString::fromStdString(AText));
}

std::string TForm1::UrlCaption() const {
  return lblURL->text().toStdString();
}

void TForm1::OpenUrl(const std::string& AUrl) {
  // An empty UrlOpener makes this do nothing.
  if (UrlOpener) UrlOpener(AUrl);
}

void TForm1::RunRequest(const std::function<void()>& ARequest) {
  // Input is blocked meanwhile, so only code can get here twice.
  if (FRequestRunning) throw PagvelaDemo::EAbort{};
  std::exception_ptr Failure;
  {
    // Sets FRequestRunning and the wait cursor on entry and undoes both on every way out,
    // including when StartWorker throws or the wait ends in EAbort.
    struct TWaiting {
      bool& Running;
      explicit TWaiting(bool& ARunning) : Running(ARunning) {
        Running = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
      }
      ~TWaiting() {
        QApplication::restoreOverrideCursor();
        Running = false;
      }
      TWaiting(const TWaiting&) = delete;
      TWaiting& operator=(const TWaiting&) = delete;
    } Waiting(FRequestRunning);
    // Input is dropped from here until this block ends, including when it ends by an exception.
    const TInputBlocker Blocker;
    QEventLoop Loop;
    // Locals are destroyed in reverse order: the thread object first, then State's reference, the
    // loop, the blocker, and TWaiting last. The thread is either detached or joined before that
    // point, because destroying a joinable std::thread ends the program.
    const auto State = std::make_shared<TRequestState>();
    // Set before the worker starts, so even a call that ends at once finds the loop to quit.
    State->Waiting = &Loop;
    std::thread Worker = StartWorker(State, ARequest);
    // Lets closeEvent quit this loop.
    FWaitLoop = &Loop;
    // The window paints and handles its other events meanwhile, until the
    // answer is in, the window is closed or the application quits.
    bool Done = false;
    // Done is checked under the lock before each exec, because the worker may finish before the
    // loop runs. Both quits pass 0, so exec returns 0 after the worker's or closeEvent's quit and
    // the loop goes round to check again. A nonzero code can only come from an exit called
    // elsewhere, and it ends the wait.
    while (!FClosedWhileWaiting) {
      {
        const std::lock_guard Guard(State->Lock);
        Done = State->Done;
      }
      if (Done || Loop.exec() != 0) break;
    }
    // Waiting is cleared under the lock before Loop is destroyed, so the worker never posts to a
    // dead loop. A quit already posted is dropped together with the loop object.
    FWaitLoop = nullptr;
    {
      const std::lock_guard Guard(State->Lock);
      State->Waiting = nullptr;
      Done = State->Done;
      Failure = State->Failure;
    }
    // Not done means the wait ended by a close or a nonzero exit while the call was still running.
    if (!Done) {
      // Nobody waits for this answer any more, and the call cannot be
      // interrupted: it runs on alone, owning all it uses, and its outcome is
      // dropped with it.
      Abandoned = true;
      // Detached so the std::thread destructor does not end the program. The worker still
      // decrements WorkersRunning when it finishes.
      Worker.detach();
      throw PagvelaDemo::EAbort{};
    }
    // The worker has already set Done and has only cleanup left, so the join is short.
    Worker.join();
  }
  // The call's own failure wins over a close: if both happened, the caller sees the call's
  // exception.
  if (Failure) std::rethrow_exception(Failure);
  // The window was closed while the call ran, but the call ended anyway; its result is still
  // dropped by aborting.
  if (FClosedWhileWaiting) throw PagvelaDemo::EAbort{};
}

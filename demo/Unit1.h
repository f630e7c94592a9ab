// The demo's one window: credentials, the charge and carnet areas, the billet
// panel, the notification row and the log. Every handler runs through
// RunHandler, so no exception reaches the Qt event loop. Library calls run on a
// worker thread while the window waits for them, painted but taking no input;
// closing the window ends the wait at once.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>

#include "DemoActions.h"
#include "DemoView.h"

class QCheckBox;
class QEventLoop;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace PagvelaDemo {

// Library calls running on a worker thread, also those the window no longer
// waits for.
int RequestWorkersRunning();
// True once the window stopped waiting for a call that was still running (it
// was closed meanwhile). Such a call may go on using the library's and the
// runtime's static objects: the program then leaves without destroying them.
bool RequestAbandoned();

// A label that reports clicks (the billet link).
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLinkLabel(QWidget* AParent) : QLabel(AParent) {}

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
};

}  // namespace PagvelaDemo

class TForm1 : public QWidget, public PagvelaDemo::IDemoView {
  Q_OBJECT

 public:
  TForm1(PagvelaDemo::IDialogService& ADialogs, const PagvelaDemo::TDemoSettings& ASettings,
         QWidget* AParent = nullptr);
  ~TForm1() override;

  PagvelaDemo::TDemoActions& Actions() { return *FActions; }
  // Desktop hand-off of the billet link; tests replace it.
  std::function<void(const std::string&)> UrlOpener;

  // IDemoView
  std::string FieldText(PagvelaDemo::TField AField) const override;
  void SetFieldText(PagvelaDemo::TField AField, const std::string& AText) override;
  void FocusField(PagvelaDemo::TField AField) override;
  bool SandboxTicked() const override;
  void SetLogText(const std::string& AText) override;
  void AddLogLine(const std::string& ALine) override;
  void ClearLog() override;
  void ProcessPendingMessages() override;
  void SetBilletPanelVisible(bool AVisible) override;
  void SetBilletCaption(const std::string& AText) override;
  void SetUrlCaption(const std::string& AText) override;
  std::string UrlCaption() const override;
  void OpenUrl(const std::string& AUrl) override;
  void RunRequest(const std::function<void()>& ARequest) override;
  bool RequestRunning() const { return FRequestRunning; }

  // The handlers, as the buttons call them.
  void FormCreate() {}
  void FormShow();
  void btAuthClick();
  void Button1Click();
  void lblURLClick();
  void Button7Click();
  void btGetChargeClick();
  void Button6Click();
  void Button12Click();
  void Button8Click();
  void Button19Click();
  void btn2Click();
  void Button14Click();
  void Button4Click();
  void Button10Click();
  void Button5Click();
  void Button17Click();
  void Button13Click();
  void btn1Click();
  void Button11Click();
  void Button16Click();
  void Button18Click();
  void Button15Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  void Run(void (PagvelaDemo::TDemoActions::*AHandler)());
  QLineEdit* Edit(PagvelaDemo::TField AField) const;

  PagvelaDemo::IDialogService& FDialogs;
  std::unique_ptr<PagvelaDemo::TDemoActions> FActions;
  bool FShown = false;
  // Owned by the window.
  PagvelaDemo::TScreenCentring* FCentring = nullptr;
  bool FRequestRunning = false;
  // Closed while a request ran: the answer is no longer wanted.
  bool FClosedWhileWaiting = false;
  // The loop the window waits in during a request.
  QEventLoop* FWaitLoop = nullptr;

 public:
  // The controls, named as the window's fields (also their objectName).
  QLabel* Label9;
  QLineEdit* edClientID;
  QLabel* Label10;
  QLineEdit* edClientSecret;
  QPushButton* btAuth;
  QCheckBox* cbSandBox;
  QLabel* Label11;
  QPushButton* Button1;

  QFrame* Bevel1;
  QLabel* Label2;
  QPushButton* Button7;
  QLabel* Label5;
  QLineEdit* edChargeID;
  QPushButton* btGetCharge;
  QPushButton* Button6;
  QPushButton* Button12;
  QPushButton* Button8;
  QPushButton* Button19;
  QPushButton* btn2;
  QPushButton* Button14;

  QFrame* Bevel2;
  QLabel* Label3;
  QPushButton* Button4;
  QLabel* Label6;
  QLineEdit* edCarneID;
  QPushButton* Button10;
  QPushButton* Button5;
  QPushButton* Button17;
  QPushButton* Button13;
  QPushButton* btn1;
  QLabel* Label7;
  QLineEdit* edCarneChargeID;
  QPushButton* Button11;
  QLabel* Label4;
  QLineEdit* edParcel;
  QPushButton* Button16;
  QPushButton* Button18;
  QPushButton* Button15;

  QWidget* pnBoleto;
  QLabel* lblBoleto;
  QLabel* Label12;
  PagvelaDemo::TLinkLabel* lblURL;

  QLabel* Label1;
  QLineEdit* edNotToken;
  QPushButton* Button2;

  QLabel* Label8;
  QPlainTextEdit* memLog;
};

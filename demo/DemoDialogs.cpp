#include "DemoDialogs.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace PagvelaDemo {

std::string ProgramTitle(const std::string& AExecutablePath) {
  std::string Name = AExecutablePath;
  if (const auto Slash = Name.find_last_of("/\\"); Slash != std::string::npos)
    Name.erase(0, Slash + 1);
  if (const auto Dot = Name.rfind('.'); Dot != std::string::npos && Dot > 0) Name.erase(Dot);
  for (std::size_t I = 1; I < Name.size(); ++I)
    Name[I] = static_cast<char>(std::tolower(static_cast<unsigned char>(Name[I])));
  return Name;
}

std::string ErrorBoxText(const std::string& AMessage) {
  // Every byte of a multi-byte UTF-8 character is above '.', as is the character.
  if (!AMessage.empty() && static_cast<unsigned char>(AMessage.back()) > '.') return AMessage + '.';
  return AMessage;
}

void RunHandler(IDialogService& ADialogs, const std::function<void()>& AHandler) {
  try {
    AHandler();
  } catch (const EAbort&) {
  } catch (const std::exception& E) {
    ADialogs.ShowError(ErrorBoxText(E.what()));
  } catch (...) {
    ADialogs.ShowError(ErrorBoxText("Unknown error"));
  }
}

namespace {

QMargins Difference(const QRect& AOuter, const QRect& AInner) {
  return {AInner.left() - AOuter.left(), AInner.top() - AOuter.top(),
          AOuter.right() - AInner.right(), AOuter.bottom() - AInner.bottom()};
}

}  // namespace

TScreenCentring::TScreenCentring(QWidget& AWindow, const QWidget* AOwner)
    : QObject(&AWindow), FWindow(AWindow), FOwner(AOwner ? AOwner->window() : nullptr) {
  AWindow.installEventFilter(this);
}

QMargins TScreenCentring::Frame() const {
  return Difference(FWindow.frameGeometry(), FWindow.geometry());
}

void TScreenCentring::Place() {
  const QScreen* Screen = FOwner ? FOwner->screen() : FWindow.screen();
  if (!Screen) Screen = QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QMargins Own = Frame();
  QMargins Allowed = Own;
  // Not framed yet: the owner's frame tells how large the frame will be.
  if (Own.isNull() && FOwner && FOwner->isVisible())
    Allowed = Difference(FOwner->frameGeometry(), FOwner->geometry());
  const QRect Area = Screen->availableGeometry();
  const QSize Whole = FWindow.size().grownBy(Allowed);
  const QPoint FrameTopLeft(Area.x() + (Area.width() - Whole.width()) / 2,
                            Area.y() + (Area.height() - Whole.height()) / 2);
  // By the client area: a window not framed yet would put its client area
  // where the whole frame should start.
  FWindow.setGeometry(QRect(FrameTopLeft + QPoint(Allowed.left(), Allowed.top()), FWindow.size()));
  FPlacedFor = Allowed;
  FPlaced = true;
  FFramed = !Own.isNull();
}

bool TScreenCentring::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const QEvent::Type Type = AEvent->type();
  if (FPlaced && !FFramed && !FPending &&
      (Type == QEvent::Move || Type == QEvent::Resize || Type == QEvent::Paint)) {
    const QMargins Own = Frame();
    if (Own.isNull()) {
      // Not framed yet.
    } else if (Own == FPlacedFor) {
      FFramed = true;
    } else {
      // Framed otherwise than allowed for: placed again once this event is
      // handled, unless the operator maximised it meanwhile.
      FPending = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            FPending = false;
            if (FWindow.isVisible() && FWindow.windowState() == Qt::WindowNoState) Place();
          },
          Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(AWatched, AEvent);
}

int CaptionWidth(const QString& ACaption, const QStyle& AStyle) {
  // Window managers draw the title in the desktop's title font, often bold,
  // and keep their buttons clear of it; the window icon takes one more place.
  QFont Font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  Font.setBold(true);
  const QFontMetrics Metrics(Font);
  const int Button = std::max(AStyle.pixelMetric(QStyle::PM_TitleBarHeight), 2 * Metrics.height());
  return Metrics.horizontalAdvance(ACaption) + 4 * Button;
}

namespace {

// A message box wide enough for its caption, in the centre of the screen (not
// of its owner).
class TScreenCentredBox : public QMessageBox {
 public:
  TScreenCentredBox(Icon AIcon, const QString& ACaption, const QString& AText, QWidget* AOwner)
      : QMessageBox(AIcon, ACaption, AText, QMessageBox::Ok, AOwner), FCentring(*this, AOwner) {}

 protected:
  void showEvent(QShowEvent* AEvent) override {
    // The box takes its final size here; the window is not on screen yet.
    QMessageBox::showEvent(AEvent);
    const QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen();
    const int Caption = CaptionWidth(windowTitle(), *style());
    if (width() < Caption)
      setFixedWidth(Screen ? std::min(Caption, Screen->availableGeometry().width()) : Caption);
    FCentring.Place();
  }

 private:
  TScreenCentring FCentring;
};

void ShowBox(QWidget* AOwner, QMessageBox::Icon AIcon, const std::string& ACaption,
             const std::string& AText) {
  // Messages break lines with CR LF; a Qt label wants the line feed alone.
  QString Text = QString::fromStdString(AText);
  Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  TScreenCentredBox Box(AIcon, QString::fromStdString(ACaption), Text, AOwner);
  // Texts come from the API and from fields: never rich text.
  Box.setTextFormat(Qt::PlainText);
  Box.setWindowModality(Qt::ApplicationModal);
  Box.exec();
}

}  // namespace

void TQtDialogService::ShowMessage(const std::string& AText) {
  ShowBox(FOwner, QMessageBox::NoIcon, FTitle, AText);
}

void TQtDialogService::ShowError(const std::string& AText) {
  ShowBox(FOwner, QMessageBox::Critical, FTitle, AText);
}

void TQtDialogService::ShowInformation(const std::string& ACaption, const std::string& AText) {
  ShowBox(FOwner, QMessageBox::Information, ACaption, AText);
}

void TRecordingDialogs::Add(TDialogKind AKind, const std::string& AText) {
  Records.push_back({AKind, AText});
  if (FOut) {
    static constexpr const char* Tags[] = {"message", "error", "information"};
    *FOut << '[' << Tags[static_cast<int>(AKind)] << "] " << AText << std::endl;
  }
  // A copy: the callback may show further boxes.
  const TDialogRecord Shown = Records.back();
  if (OnShown) OnShown(Shown);
}

void TRecordingDialogs::ShowMessage(const std::string& AText) {
  Add(TDialogKind::Message, AText);
}

void TRecordingDialogs::ShowError(const std::string& AText) {
  Add(TDialogKind::Error, AText);
}

void TRecordingDialogs::ShowInformation(const std::string& ACaption, const std::string& AText) {
  Add(TDialogKind::Information, ACaption + ": " + AText);
}

std::vector<std::string> TRecordingDialogs::Texts(TDialogKind AKind) const {
  std::vector<std::string> Result;
  for (const auto& R : Records)
    if (R.Kind == AKind) Result.push_back(R.Text);
  return Result;
}

}  // namespace PagvelaDemo

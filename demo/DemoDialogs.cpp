#include "DemoDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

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

// A message box that stands in the centre of the screen, not of its owner.
class TScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* AEvent) override {
    // The box takes its final size here; the window is not on screen yet.
    QMessageBox::showEvent(AEvent);
    const QWidget* Owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
    if (!Screen) return;
    // The whole window is centred, frame included; until the box has its own
    // frame, its owner's tells how large it will be.
    QMargins Frame;
    if (Owner && Owner->isVisible()) {
      const QRect Outer = Owner->frameGeometry();
      const QRect Inner = Owner->geometry();
      Frame = QMargins(Inner.left() - Outer.left(), Inner.top() - Outer.top(),
                       Outer.right() - Inner.right(), Outer.bottom() - Inner.bottom());
    }
    const QSize Whole = size().grownBy(Frame);
    // move() places a window by its frame.
    move(Screen->availableGeometry().center() - QPoint(Whole.width() / 2, Whole.height() / 2));
  }
};

void ShowBox(QWidget* AOwner, QMessageBox::Icon AIcon, const std::string& ACaption,
             const std::string& AText) {
  // Messages break lines with CR LF; a Qt label wants the line feed alone.
  QString Text = QString::fromStdString(AText);
  Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  TScreenCentredBox Box(AIcon, QString::fromStdString(ACaption), Text, QMessageBox::Ok, AOwner);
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

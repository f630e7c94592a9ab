// The demo's message boxes, standard error box and the silent abort.
#pragma once

#include <QMargins>
#include <QObject>

#include <exception>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class QString;
class QStyle;
class QWidget;

namespace PagvelaDemo {

// Ends the handler that raises it and every handler that called it, without
// any message. Deliberately not a std::exception, so that the handlers'
// catch-alls for library errors let it through.
struct EAbort {};

class IDialogService {
 public:
  virtual ~IDialogService() = default;
  // Modal, no icon, one OK button, the program's title as caption.
  virtual void ShowMessage(const std::string& AText) = 0;
  // The standard error box; AText already carries the full stop (ErrorBoxText).
  virtual void ShowError(const std::string& AText) = 0;
  // Information icon, caption ACaption, one OK button.
  virtual void ShowInformation(const std::string& ACaption, const std::string& AText) = 0;
};

// The executable's file name without extension, letters after the first in
// lower case ("PagvelaDemo" gives "Pagvelademo").
std::string ProgramTitle(const std::string& AExecutablePath);

// The standard error box's text: the message, plus a full stop when its last
// character's code is above that of the full stop.
std::string ErrorBoxText(const std::string& AMessage);

// Runs AHandler so that nothing escapes it: an abort ends it silently, any
// other exception goes to the standard error box.
void RunHandler(IDialogService& ADialogs, const std::function<void()>& AHandler);

// Qt message boxes in the centre of the screen (AOwner's, or the primary one),
// owned by AOwner, texts as plain text.
class TQtDialogService : public IDialogService {
 public:
  explicit TQtDialogService(std::string ATitle) : FTitle(std::move(ATitle)) {}
  void SetOwner(QWidget* AOwner) { FOwner = AOwner; }
  void ShowMessage(const std::string& AText) override;
  void ShowError(const std::string& AText) override;
  void ShowInformation(const std::string& ACaption, const std::string& AText) override;

 private:
  std::string FTitle;
  QWidget* FOwner = nullptr;
};

// Keeps a window in the centre of its screen (its owner's, when it has one),
// title bar and borders included. Window systems frame a window only once it
// is on screen: the first placement allows for the owner's frame, and the
// window is placed again when its own frame turns out otherwise.
class TScreenCentring : public QObject {
 public:
  TScreenCentring(QWidget& AWindow, const QWidget* AOwner);
  // Places the window; call it once the window has its size, before it is on screen.
  void Place();

 protected:
  // The window's frame as the window system reports it; empty while it has none.
  virtual QMargins Frame() const;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QWidget& FWindow;
  const QWidget* FOwner;
  // The frame the last placement allowed for, and whether it was the window's own.
  QMargins FPlacedFor;
  bool FPlaced = false;
  bool FFramed = false;
  bool FPending = false;
};

// The width a window needs to show ACaption whole in its title bar.
int CaptionWidth(const QString& ACaption, const QStyle& AStyle);

enum class TDialogKind { Message, Error, Information };

struct TDialogRecord {
  TDialogKind Kind;
  std::string Text;
};

// Acknowledges every box at once and keeps it; with a stream, also prints it.
class TRecordingDialogs : public IDialogService {
 public:
  TRecordingDialogs() = default;
  explicit TRecordingDialogs(std::ostream& AOut) : FOut(&AOut) {}
  void ShowMessage(const std::string& AText) override;
  void ShowError(const std::string& AText) override;
  void ShowInformation(const std::string& ACaption, const std::string& AText) override;

  std::vector<TDialogRecord> Records;
  // Called after a box was recorded, as if the operator were reading it.
  std::function<void(const TDialogRecord&)> OnShown;
  // Texts of the records of AKind, in order.
  std::vector<std::string> Texts(TDialogKind AKind) const;
  void Clear() { Records.clear(); }

 private:
  void Add(TDialogKind AKind, const std::string& AText);
  std::ostream* FOut = nullptr;
};

}  // namespace PagvelaDemo

// What the demo's handlers read from and show in the window. The window
// implements it with its widgets; tests implement it with plain values.
#pragma once

#include <functional>
#include <string>

namespace PagvelaDemo {

enum class TField { ClientID, ClientSecret, ChargeID, CarneID, CarneChargeID, Parcel, NotToken };

class IDemoView {
 public:
  virtual ~IDemoView() = default;

  virtual std::string FieldText(TField AField) const = 0;
  virtual void SetFieldText(TField AField, const std::string& AText) = 0;
  // Gives AField the focus if it can take it.
  virtual void FocusField(TField AField) = 0;
  virtual bool SandboxTicked() const = 0;

  // The log's three operations.
  virtual void SetLogText(const std::string& AText) = 0;
  virtual void AddLogLine(const std::string& ALine) = 0;
  virtual void ClearLog() = 0;
  // Lets pending paint work run once, so the window shows its state before a
  // request. Never runs user input.
  virtual void ProcessPendingMessages() = 0;

  // The billet panel and its two caption labels.
  virtual void SetBilletPanelVisible(bool AVisible) = 0;
  virtual void SetBilletCaption(const std::string& AText) = 0;
  virtual void SetUrlCaption(const std::string& AText) = 0;
  virtual std::string UrlCaption() const = 0;

  // Hands an http(s) URL to the desktop.
  virtual void OpenUrl(const std::string& AUrl) = 0;
  // Runs one blocking library call and returns once it has ended; the
  // exception it raises comes out here. Meanwhile the window shows the wait
  // cursor and takes no input. ARequest may run on another thread: it must not
  // touch the view or the dialogs. Raises EAbort when the call's outcome is no
  // longer wanted (the window was closed meanwhile); the call may then still be
  // running, so ARequest must own everything it uses.
  virtual void RunRequest(const std::function<void()>& ARequest) = 0;
};

}  // namespace PagvelaDemo

// The demo window's handlers, free of widgets: they read and show through
// IDemoView and IDialogService, so tests can run them on plain values.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "DemoDialogs.h"
#include "DemoSettings.h"
#include "DemoView.h"

namespace PagvelaDemo {

using TClock = std::function<std::chrono::system_clock::time_point()>;

// Text of the information dialog shown with the window.
extern const char* const InformationText;

// The token's JSON text with access_token and refresh_token masked.
std::string MaskedTokenJson();
// Keeps the last four characters of a long value; hides short ones whole.
std::string MaskSecret(const std::string& AValue);
// The local date ADays after the clock's current instant, "YYYY-MM-DD".
std::string LocalDatePlusDays(std::chrono::system_clock::time_point ANow, int ADays);
// True when AText is an absolute http or https URL with a host.
bool IsWebLink(const std::string& AText);

class TDemoActions {
 public:
  TDemoActions(IDemoView& AView, IDialogService& ADialogs, const TDemoSettings& ASettings,
               TClock AClock = std::chrono::system_clock::now);

  const TDemoSettings& Settings() const { return FSettings; }
  void SetClock(TClock AClock) { FClock = std::move(AClock); }

  void FormShow();
  void btAuthClick();
  void Button1Click();
  // Authenticates when there is no token or the current one has expired.
  void CheckToken();
  void lblURLClick();

  // Charge area.
  void Button7Click();      // Create Charge
  void btGetChargeClick();  // Get Charge
  void Button6Click();      // Cancel Charge
  void Button12Click();     // Update metadata
  void Button8Click();      // Add Billet Payment
  void Button19Click();     // Resend Billet
  void btn2Click();         // Add Billet History
  void Button14Click();     // Update Billet Expire At
  // Carnet area.
  void Button4Click();   // Create Carnet
  void Button10Click();  // Get Carnet
  void Button5Click();   // Cancel Carnet
  void Button17Click();  // Resend Carnet
  void Button13Click();  // Update metadata
  void btn1Click();      // Add Carnet History
  void Button11Click();  // Get Charge of a parcel
  void Button16Click();  // Cancel Parcel
  void Button18Click();  // Resend Parcel
  void Button15Click();  // Update Parcel Expire At
  // Notification row.
  void Button2Click();  // Get notification

  // Due dates of the sample data, counted from the clock's current day.
  static constexpr int CarnetDueInDays = 30;
  static constexpr int BilletDueInDays = 30;
  static constexpr int BilletUpdateDueInDays = 35;
  static constexpr int ParcelUpdateDueInDays = 40;

 private:
  // Runs ACall, one library call, through the view and returns its result.
  template <class F>
  auto Request(F&& ACall) -> decltype(ACall());
  double ReadFloat(TField AField) const;
  int ReadInt(TField AField) const;
  // The maintenance handlers: AAction returns the code answer; code 200 shows
  // ASuccess, any error shows AFailurePrefix and its message.
  template <class F>
  void Maintenance(const char* ASuccess, const char* AFailurePrefix, F&& AAction);

  IDemoView& FView;
  IDialogService& FDialogs;
  TDemoSettings FSettings;
  TClock FClock;
};

}  // namespace PagvelaDemo

/*
 * The demo window's actions: each handler reads its inputs from the view, hands one library call
 * to Request, and shows what comes back in the log or a dialog. Request stores the call and its
 * result in shared storage, because the call may outlive the handler, and turns a missing result
 * into EAbort. Several create and read handlers run CheckToken first; it authorizes through
 * btAuthClick when no token is held or the held one has expired. Maintenance wraps the
 * update-style calls: a code of 200 shows the success text, and any std::exception shows the
 * failure prefix with its message. Dates sent to the API are computed by LocalDatePlusDays from
 * the injected clock FClock.
 */
#include "DemoActions.h"

#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <QUrl>

#include <cmath>
#include <ctime>
#include <memory>
#include <optional>

namespace PagvelaDemo {

using namespace std::chrono;

// Shown in the information dialog by FormShow.
const char* const InformationText =
    "Este programa demonstra a integração da biblioteca cliente Pagvela C++ com a API "
    "Pagvela.\n"
    "\n"
    "\n"
    "Projeto Pagvela C++ client\n"
    "Guia: README.md do código-fonte, seção \"The demo\"\n"
    "Dúvidas e problemas: issues no rastreador do projeto";

// An empty value stays empty, 1 to 12 characters become "****" alone, and longer values keep only
// their last four; a 13-character value gives "****" followed by its characters 10 to 13.
std::string MaskSecret(const std::string& AValue) {
  if (AValue.empty()) return AValue;
  // Short values would be given away by their last characters.
  if (AValue.size() <= 12) return "****";
  return "****" + AValue.substr(AValue.size() - 4);
}

// The global token is never changed; only the copy is masked. When no token is held, the result is
// the JSON literal null.
std::string MaskedTokenJson() {
  const auto& Token = PVRequest::PVAuthToken;
  if (!Token) return "null";
  // A copy through the mapping keeps every field, the read-only sandbox flag too.
  auto Copy = PVRequest::TAuthTokenClass::FromJsonString(Token->ToJsonString());
  Copy->access_token = MaskSecret(Copy->access_token);
  Copy->refresh_token = MaskSecret(Copy->refresh_token);
  return Copy->ToJsonString();
}

// Adds ADays to the local calendar day of ANow and lets mktime normalise any overflow. For
// example, 30 January plus 5 days sets tm_mday to 35, which mktime turns into 4 February. The
// result has the form "YYYY-MM-DD".
std::string LocalDatePlusDays(system_clock::time_point ANow, int ADays) {
  const std::time_t Seconds = system_clock::to_time_t(ANow);
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  // Noon keeps a daylight-saving shift from moving the day.
  Local.tm_mday += ADays;
  Local.tm_hour = 12;
  Local.tm_min = Local.tm_sec = 0;
  // A value of -1 lets mktime decide whether daylight saving applies on the target day, instead of
  // carrying over today's flag.
  Local.tm_isdst = -1;
  // Only mktime's in-place normalisation of Local is used; its return value is ignored.
  std::mktime(&Local);
  // Sixteen bytes hold "YYYY-MM-DD" and its terminator for any four-digit year.
  char Text[16];
  std::strftime(Text, sizeof Text, "%Y-%m-%d", &Local);
  return Text;
}

// Returns true only for a strictly parsed absolute URL with a non-empty host and a scheme of http
// or https in any letter case. A capitalised HTTPS scheme passes, while text with no host, such as
// a file path, fails.
bool IsWebLink(const std::string& AText) {
  const QUrl Url(QString::fromStdString(AText), QUrl::StrictMode);
  if (!Url.isValid() || Url.isRelative() || Url.host().isEmpty()) return false;
  const QString Scheme = Url.scheme().toLower();
  return Scheme == QLatin1String("http") || Scheme == QLatin1String("https");
}

TDemoActions::TDemoActions(IDemoView& AView, IDialogService& ADialogs,
                           const TDemoSettings& ASettings, TClock AClock)
    : FView(AView), FDialogs(ADialogs), FSettings(ASettings), FClock(std::move(AClock)) {}

template <class F>
auto TDemoActions::Request(F&& ACall) -> decltype(ACall()) {
  // The call may outlive this handler (the window was closed while it ran):
  // ACall owns its inputs, captured by value, and the result is shared.
  auto Call = std::make_shared<std::decay_t<F>>(std::forward<F>(ACall));
  // The optional stays empty unless the call runs to completion, which lets the check below tell a
  // finished call from one that never returned.
  auto Result = std::make_shared<std::optional<decltype(ACall())>>();
  FView.RunRequest([Call, Result] { Result->emplace((*Call)()); });
  // When RunRequest comes back without a stored value, the action ends with EAbort instead of a
  // result. Otherwise the value is moved out of the shared storage.
  if (!*Result) throw EAbort{};
  return std::move(**Result);
}

// Parsing is left to PVLib's conversions, so non-numeric field text behaves however those
// conversions handle it.
double TDemoActions::ReadFloat(TField AField) const {
  return PVLib::StrToFloat(FView.FieldText(AField));
}

int TDemoActions::ReadInt(TField AField) const {
  return PVLib::StrToInt(FView.FieldText(AField));
}

void TDemoActions::FormShow() {
  FDialogs.ShowInformation("Information", InformationText);
}

void TDemoActions::btAuthClick() {
  // The blank checks abort outside the error handling below: the abort also
  // ends whichever action asked for the token.
  if (PVLib::PVTrim(FView.FieldText(TField::ClientID)).empty()) {
    FDialogs.ShowMessage("Informe o ClientID!");
    FView.FocusField(TField::ClientID);
    throw EAbort{};
  }
  if (PVLib::PVTrim(FView.FieldText(TField::ClientSecret)).empty()) {
    FDialogs.ShowMessage("Informe o Client Secret!");
    FView.FocusField(TField::ClientSecret);
    throw EAbort{};
  }
  // Read here: the call itself may not touch the window.
  const std::string ClientID = FView.FieldText(TField::ClientID);
  const std::string ClientSecret = FView.FieldText(TField::ClientSecret);
  const bool Sandbox = FView.SandboxTicked();
  // A std::exception from the authorization is shown and not rethrown, so a caller such as
  // CheckToken goes on with its own request.
  try {
    const bool Authorized = Request([ClientID, ClientSecret, Sandbox] {
      return PVRequest::PVAuthorization(ClientID, ClientSecret, Sandbox);
    });
    // A false result logs a failure line; a true result logs the new token with both of its
    // secrets masked.
    FView.SetLogText(Authorized ? MaskedTokenJson() : std::string("PVAuthorization fail."));
  } catch (const std::exception& E) {
    FDialogs.ShowMessage(std::string("Error: ") + E.what());
  }
}

// Fills in the test credentials from the settings and then authorizes exactly as the button itself
// would.
void TDemoActions::Button1Click() {
  FView.SetFieldText(TField::ClientID, FSettings.TestClientID);
  FView.SetFieldText(TField::ClientSecret, FSettings.TestClientSecret);
  btAuthClick();
}

// For example, PVTokenExpiresIn of 3600 gives a LifetimeMs of 3,600,000. A token issued at
// 10:00:00.000 is then valid through 11:00:00.000 and counts as expired from 11:00:00.001. A
// lifetime of 0.0005 s rounds from 0.5 ms to 0.
void TDemoActions::CheckToken() {
  if (!PVRequest::PVAuthToken) {
    btAuthClick();
    return;
  }
  // Instants, not wall-clock times: a clock or zone change cannot keep an
  // expired token. Whole milliseconds, rounded half to even (the default
  // rounding mode), valid up to and including the expiry millisecond.
  const double LifetimeMs = std::nearbyint(PVRequest::PVTokenExpiresIn * 1000.0);
  const auto Issued = floor<milliseconds>(PVRequest::PVTokenIssuedAtInstant);
  const auto Now = floor<milliseconds>(FClock());
  // Lifetimes past any clock's range are clamped rather than overflowing.
  bool Expired;
  // A NaN lifetime cannot be compared, so it counts as expired.
  if (std::isnan(LifetimeMs)) {
    Expired = true;
  } else if (std::fabs(LifetimeMs) >= 1e15) {
    Expired = LifetimeMs < 0;
  } else {
    // The comparison is strict, so the expiry millisecond itself still counts as valid.
    Expired = Now > Issued + milliseconds(static_cast<int64_t>(LifetimeMs));
  }
  if (Expired) btAuthClick();
}

void TDemoActions::lblURLClick() {
  const std::string Caption = FView.UrlCaption();
  // "URL" is the placeholder caption that btGetChargeClick sets, so there is nothing to open.
  if (Caption == "URL") return;
  // Only web links go to the desktop; any other text is ignored.
  if (IsWebLink(Caption)) FView.OpenUrl(Caption);
}

// ---------------------------------------------------------------------------
// Charge area

namespace {

using PVCharge::TPVCharge;

// The first item's name and value in reais, when the charge has one.
const PVCharge::TPVChargeItem* FirstItem(const PVCharge::TPVChargeDetailData& AData) {
  // Returns null when the charge has no items. The pointer is owned by AData and is valid only
  // while the detail object lives.
  return AData.items.empty() ? nullptr : AData.items.front().get();
}

}  // namespace

// Result must be pointer-like with a code member; a null result, or any code other than 200, shows
// nothing. AAction reads the fields itself, so its parsing failures also land in the catch below.
template <class F>
void TDemoActions::Maintenance(const char* ASuccess, const char* AFailurePrefix, F&& AAction) {
  try {
    const auto Result = AAction();
    if (Result && Result->code == 200) FDialogs.ShowMessage(ASuccess);
  } catch (const std::exception& E) {
    FDialogs.ShowMessage(std::string(AFailurePrefix) + E.what());
  }
}

void TDemoActions::Button7Click() {
  CheckToken();
  // Held in a shared_ptr so the lambda passed to Request keeps the charge alive.
  const auto Charge = std::make_shared<TPVCharge>();
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Amount = 1;
  Item->Name = "Descrição do item da transação";
  Item->Value = PVLib::PVAmountToCents(151.52);
  Charge->AddItem(std::move(Item));
  Charge->Metadata->custom_id = "0001";
  Charge->Metadata->notification_url = FSettings.DemoNotificationURL;
  const auto Response = Request([Charge] { return Charge->CreateCharge(); });
  if (!Response || !Response->data) return;
  // Putting the ID into the ChargeID field makes the later charge actions operate on this new
  // charge.
  const std::string ID = PVLib::FloatToStr(Response->data->charge_id);
  FDialogs.ShowMessage("Charge Created: " + ID + " status: " + Response->data->status);
  FView.SetFieldText(TField::ChargeID, ID);
}

void TDemoActions::btGetChargeClick() {
  CheckToken();
  // Resetting the panel and captions before the call means a failed or billet-less lookup leaves
  // no stale barcode or link behind.
  FView.SetBilletPanelVisible(false);
  FView.SetBilletCaption("Billet");
  FView.SetUrlCaption("URL");
  const double ChargeID = ReadFloat(TField::ChargeID);
  const auto Detail = Request([ChargeID] { return TPVCharge::GetCharge(ChargeID); });
  if (!Detail) return;
  FView.SetLogText(Detail->ToJsonString());
  const PVCharge::TPVChargeDetailData* Data = Detail->data.get();
  if (!Data) return;
  const PVCharge::TPVChargeItem* Item = FirstItem(*Data);
  // The billet panel is shown only when the charge is paid by banking billet.
  if (Data->payment && Data->payment->banking_billet) {
    FView.SetBilletPanelVisible(true);
    FView.SetBilletCaption("Barcode: " + Data->payment->banking_billet->barcode);
    FView.SetUrlCaption(Data->payment->banking_billet->link);
  }
  // What the record lacks is left out of the message, line and all.
  std::string Text = Data->customer ? Data->customer->name : std::string();
  if (Item) {
    if (!Text.empty()) Text += "\r\n";
    Text += Item->Name + " Valor: " + PVLib::FloatToStr(PVLib::PVCentsToAmount(Item->Value));
  }
  if (!Text.empty()) FDialogs.ShowMessage(Text);
}

void TDemoActions::Button6Click() {
  Maintenance("Charge canceled!", "Not Canceled! ", [&] {
    const double ChargeID = ReadFloat(TField::ChargeID);
    return Request([ChargeID] { return TPVCharge::CancelCharge(ChargeID); });
  });
}

void TDemoActions::Button12Click() {
  Maintenance("OK!", "Fail! ", [&] {
    const double ChargeID = ReadFloat(TField::ChargeID);
    PVCharge::TPVMetadata Metadata;
    Metadata.notification_url = FSettings.DemoMetadataNotificationURL;
    return Request([ChargeID, Metadata] { return TPVCharge::UpdateMetadata(ChargeID, Metadata); });
  });
}

void TDemoActions::Button8Click() {
  CheckToken();
  const auto Payment = std::make_shared<PVPaymentBillet::TPVPaymentBillet>();
  // Both parts are dereferenced without a check, so a new TPVPaymentBillet has to come with them
  // already created.
  PVPaymentBillet::TBanking_billetClass& Billet = *Payment->payment->banking_billet;
  PVPaymentBillet::TCustomerClass& Customer = *Billet.customer;
  Customer.name = "JOSE CARLOS DA SILVA SANTOS";
  Customer.cpf = "12345678909";
  Customer.birth = "1985-04-12";
  Customer.email = "jose.santos@pagvela-demo.example";
  Customer.phone_number = "11987654321";
  Billet.expire_at = LocalDatePlusDays(FClock(), BilletDueInDays);
  Billet.AddInstruction("Teste de Instrucoes de Pagamento");
  // Detached parts are left out of the body.
  Billet.configurations.reset();
  Billet.discount.reset();
  Customer.juridical_person.reset();
  Customer.address.reset();
  Customer.post_office_address.reset();
  const double ChargeID = ReadFloat(TField::ChargeID);
  const auto Response =
      Request([ChargeID, Payment] { return TPVCharge::PayBillet(ChargeID, *Payment); });
  if (!Response) return;
  FView.SetLogText(Response->ToJsonString());
  FDialogs.ShowMessage("Payment OK");
  // Reloads the charge so the panel shows the new billet's barcode and link; that reload runs
  // CheckToken again.
  btGetChargeClick();
}

void TDemoActions::Button19Click() {
  Maintenance("OK!", "NOK! ", [&] {
    const double ChargeID = ReadFloat(TField::ChargeID);
    return Request([ChargeID, Email = FSettings.DemoResendEmail] {
      return TPVCharge::ResendCharge(ChargeID, Email);
    });
  });
}

void TDemoActions::btn2Click() {
  Maintenance("OK!", "NOK! ", [&] {
    const double ChargeID = ReadFloat(TField::ChargeID);
    return Request(
        [ChargeID] { return TPVCharge::HistoryCharge(ChargeID, "demo charge history"); });
  });
}

void TDemoActions::Button14Click() {
  Maintenance("OK!", "Fail! ", [&] {
    const double ChargeID = ReadFloat(TField::ChargeID);
    const std::string ExpireAt = LocalDatePlusDays(FClock(), BilletUpdateDueInDays);
    return Request([ChargeID, ExpireAt] { return TPVCharge::BilletUpdate(ChargeID, ExpireAt); });
  });
}

// ---------------------------------------------------------------------------
// Carnet area

using PVCarnet::TPVCarnet;

void TDemoActions::Button4Click() {
  CheckToken();
  const auto Carnet = std::make_shared<TPVCarnet>();
  PVCarnet::TCustomerClass& Customer = *Carnet->customer;
  Customer.name = "MARIA APARECIDA DE OLIVEIRA";
  Customer.cpf = "52998224725";
  Customer.phone_number = "21998765432";
  PVCarnet::TAddressClass& Address = *Customer.address;
  Address.street = "Rua das Flores";
  Address.number = 123;
  Address.complement = "Apto 42";
  Address.neighborhood = "Centro";
  Address.city = "São Paulo";
  Address.state = "SP";
  Address.zipcode = "01310100";
  auto Item = std::make_unique<PVCarnet::TPVCarnetItem>();
  Item->amount = 1;
  Item->name = "TESTE CARNE";
  Item->value = PVLib::PVAmountToCents(15);
  Carnet->AddItem(std::move(Item));
  Carnet->Expire_at = LocalDatePlusDays(FClock(), CarnetDueInDays);
  // The carnet is split into four parcels.
  Carnet->repeats = 4;
  Carnet->split_items = false;
  for (const char* Line : {"Linha 1", "Linha 2", "Linha 3", "Linha 4"})
    Carnet->AddInstruction(Line);
  Carnet->metadata->custom_id = "000001";
  Carnet->metadata->notification_url = FSettings.DemoNotificationURL;
  const auto Response = Request([Carnet] { return Carnet->CreateCarnet(); });
  if (!Response || !Response->data) return;
  const PVCarnet::TPVCarneResponseData& Data = *Response->data;
  // Null entries are skipped. Each remaining charge logs its ID and its URL.
  for (const auto& Charge : Data.charges) {
    if (!Charge) continue;
    FView.AddLogLine(PVLib::FloatToStr(Charge->charge_id));
    FView.AddLogLine(Charge->url);
  }
  const std::string ID = PVLib::FloatToStr(Data.carnet_id);
  FDialogs.ShowMessage("Carne criado! ID: " + ID + " status: " + Data.status);
  // Putting the ID into the CarneID field makes the later carnet actions operate on this new
  // carnet.
  FView.SetFieldText(TField::CarneID, ID);
}

void TDemoActions::Button10Click() {
  CheckToken();
  // GetCarnet takes an int32_t, so this ID is read with ReadInt, while the other carnet calls use
  // ReadFloat.
  const int32_t CarnetID = ReadInt(TField::CarneID);
  const auto Detail = Request([CarnetID] { return TPVCarnet::GetCarnet(CarnetID); });
  // A missing record shows as the JSON null.
  FView.SetLogText(Detail ? Detail->ToJsonString() : std::string("null"));
}

void TDemoActions::Button5Click() {
  Maintenance("Carne canceled!", "Not Canceled! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    return Request([CarnetID] { return TPVCarnet::CancelCarnet(CarnetID); });
  });
}

void TDemoActions::Button17Click() {
  Maintenance("OK!", "NOK! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    return Request([CarnetID, Email = FSettings.DemoResendEmail] {
      return TPVCarnet::ResendCarnet(CarnetID, Email);
    });
  });
}

void TDemoActions::Button13Click() {
  Maintenance("OK!", "Fail! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    PVCharge::TPVMetadata Metadata;
    Metadata.custom_id = "000001";
    Metadata.notification_url = FSettings.DemoMetadataNotificationURL;
    return Request([CarnetID, Metadata] { return TPVCarnet::UpdateMetadata(CarnetID, Metadata); });
  });
}

void TDemoActions::btn1Click() {
  Maintenance("OK!", "NOK! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    return Request(
        [CarnetID] { return TPVCarnet::HistoryCarnet(CarnetID, "demo carnet history"); });
  });
}

void TDemoActions::Button11Click() {
  // The charge ID comes from its own field, CarneChargeID, not from the carnet ID.
  const double ChargeID = ReadFloat(TField::CarneChargeID);
  const auto Charge = Request([ChargeID] { return TPVCarnet::GetCharge(ChargeID); });
  if (!Charge) return;
  FView.SetLogText(Charge->ToJsonString());
  if (Charge->data && Charge->data->customer) FDialogs.ShowMessage(Charge->data->customer->name);
}

void TDemoActions::Button16Click() {
  Maintenance("Parcel canceled!", "Not Canceled! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    // The parcel number comes from the Parcel field; what that number refers to is decided by
    // CancelParcel.
    const int32_t Parcel = ReadInt(TField::Parcel);
    return Request([CarnetID, Parcel] { return TPVCarnet::CancelParcel(CarnetID, Parcel); });
  });
}

void TDemoActions::Button18Click() {
  Maintenance("OK!", "NOK! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    const int32_t Parcel = ReadInt(TField::Parcel);
    return Request([CarnetID, Parcel, Email = FSettings.DemoResendEmail] {
      return TPVCarnet::ResendCarneParcel(CarnetID, Parcel, Email);
    });
  });
}

void TDemoActions::Button15Click() {
  Maintenance("OK!", "Fail! ", [&] {
    const double CarnetID = ReadFloat(TField::CarneID);
    const int32_t Parcel = ReadInt(TField::Parcel);
    const std::string ExpireAt = LocalDatePlusDays(FClock(), ParcelUpdateDueInDays);
    return Request([CarnetID, Parcel, ExpireAt] {
      return TPVCarnet::UpdateParcel(CarnetID, Parcel, ExpireAt);
    });
  });
}

// ---------------------------------------------------------------------------
// Notification row

void TDemoActions::Button2Click() {
  // The cleared log is processed before the requests start, so no old lines stay on screen while
  // they run.
  FView.ClearLog();
  FView.ProcessPendingMessages();
  try {
    const std::string Token = FView.FieldText(TField::NotToken);
    const auto Result = Request([Token] { return PVNotification::PVNotificationGet(Token); });
    if (!Result) return;
    // An event may trigger a further request of its own. A "carnet" event only logs a line, and
    // events of any other type are ignored.
    for (const auto& Event : Result->data) {
      // An event without identifiers names no charge to look up.
      if (!Event) continue;
      // The status is empty when absent and is printed only on charge lines.
      const std::string Status = Event->status ? Event->status->current : std::string();
      if (Event->type == "carnet") {
        FView.AddLogLine("Receiving carnet...");
      } else if (Event->type == "carnet_charge" && Event->identifiers) {
        const double ChargeID = Event->identifiers->charge_id;
        const auto Charge = Request([ChargeID] { return TPVCarnet::GetCharge(ChargeID); });
        // A null result skips only this event; the loop goes on with the rest.
        if (!Charge) continue;
        const PVCarnet::TPVChargeCarnetData* Data = Charge->data.get();
        const std::string Barcode = Data && Data->payment && Data->payment->carnet
                                        ? Data->payment->carnet->barcode
                                        : std::string();
        FView.AddLogLine("Charge Id: " + PVLib::FloatToStr(ChargeID) + " Barcode: " + Barcode);
      } else if (Event->type == "charge" && Event->identifiers) {
        const double ChargeID = Event->identifiers->charge_id;
        const auto Charge = Request([ChargeID] { return TPVCharge::GetCharge(ChargeID); });
        if (!Charge) continue;
        const PVCharge::TPVChargeDetailData* Data = Charge->data.get();
        std::string Line = "Charge Id: " + PVLib::FloatToStr(ChargeID);
        if (Data && Data->payment) {
          const auto& Billet = Data->payment->banking_billet;
          Line += " Barcode: " + (Billet ? Billet->barcode : std::string());
        }
        FView.AddLogLine(Line + " Status: " + Status);
      }
    }
    // This message appears only when the whole loop finishes. An exception instead shows nothing
    // but its own message.
    FDialogs.ShowMessage("Concluído!");
  } catch (const std::exception& E) {
    FDialogs.ShowMessage(E.what());
  }
}

}  // namespace PagvelaDemo

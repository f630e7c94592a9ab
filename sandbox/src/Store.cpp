#include "Store.h"

#include "Answers.h"
#include "BilletNumbers.h"
#include "Calendar.h"
#include "Pages.h"
#include "RequestReaders.h"

#include <utility>

namespace PagvelaSandbox::Detail {
namespace {

TAnswer Ok() {
  return TAnswer{200, CodeOk()};
}

}  // namespace

TStore::TStore(TStoreConfig AConfig, TStoreSinks ASinks)
    : FConfig(std::move(AConfig)), FSinks(std::move(ASinks)), FRandom(FConfig.Seed) {
  FNextChargeID = 1001 + static_cast<int64_t>(FRandom.Next() % 900) * 10;
  FNextCarnetID = 501 + static_cast<int64_t>(FRandom.Next() % 400);
}

// ---- helpers on state ------------------------------------------------------

TCharge& TStore::FindCharge(std::string_view AId) {
  auto it = FCharges.find(ParseID(AId));
  if (it == FCharges.end()) Fail("Cobrança não encontrada.", "charge_not_found");
  return it->second;
}

TCarnet& TStore::FindCarnet(std::string_view AId) {
  auto it = FCarnets.find(ParseID(AId));
  if (it == FCarnets.end()) Fail("Carnê não encontrado.", "carnet_not_found");
  return it->second;
}

TCharge& TStore::FindParcel(TCarnet& ACarnet, std::string_view AParcel) {
  const int64_t n = ParseID(AParcel);
  if (n < 1 || n > static_cast<int64_t>(ACarnet.ChargeIDs.size()))
    Fail("Parcela não encontrada.", "parcel_not_found");
  return FCharges.at(ACarnet.ChargeIDs[static_cast<size_t>(n - 1)]);
}

TEvent TStore::NewEvent(std::string AType, int64_t AChargeID, int64_t ACarnetID,
                        std::string AStatus) {
  TEvent e;
  e.Id = FNextEventID++;
  e.CreatedAt = NowText();
  e.Type = std::move(AType);
  e.ChargeID = AChargeID;
  e.CarnetID = ACarnetID;
  e.Status = std::move(AStatus);
  return e;
}

void TStore::AddNotification(const std::string& AToken, std::vector<TEvent> AEvents) {
  FNotifications[AToken] = std::move(AEvents);
  FTokenOrder.push_back(AToken);
}

// One change = one new token whose events are the object's whole event history.
void TStore::Raise(std::vector<TEvent>& AStream, std::vector<TEvent> AEvents,
                   const std::optional<std::string>& AUrl) {
  std::string summary;
  for (auto& e : AEvents) {
    summary += " " + e.Type + ":" + std::to_string(e.Type == "carnet" ? e.CarnetID : e.ChargeID) +
               "=" + e.Status;
    AStream.push_back(std::move(e));
  }
  std::string token = FRandom.Uuid();
  while (FNotifications.count(token)) token = FRandom.Uuid();
  AddNotification(token, AStream);
  if (FSinks.Log) FSinks.Log("notification " + token + summary);
  if (!IsBlank(AUrl) && FSinks.Notify) FSinks.Notify(TOutgoingNotification{*AUrl, token});
}

void TStore::RaiseChargeChange(TCharge& ACharge) {
  if (ACharge.CarnetID == 0) {
    Raise(ACharge.Events, {NewEvent("charge", ACharge.ID, 0, ACharge.Status)},
          ACharge.NotificationUrl);
    return;
  }
  TCarnet& carnet = FCarnets.at(ACharge.CarnetID);
  Raise(carnet.Events, {NewEvent("carnet_charge", ACharge.ID, carnet.ID, ACharge.Status)},
        carnet.NotificationUrl);
}

void TStore::CheckDueDate(int64_t ADays) const {
  if (!FConfig.AllowPastDueDates && ADays < TodayLocal())
    Fail("A data de vencimento não pode ser anterior à data de hoje.");
}

std::string TStore::CarnetLink(int64_t ACarnetID) const {
  return FConfig.BaseUrl + "/carnet/" + std::to_string(ACarnetID);
}

void TStore::IssueBillet(TCharge& ACharge, int64_t ADueDays,
                         std::vector<std::string> AInstructions) {
  TBillet b;
  b.Barcode = TypedLine(BilletBarcode(ACharge.ID, ACharge.Total, ADueDays));
  b.ExpireAt = FormatDate(ADueDays);
  b.Link = FConfig.BaseUrl + "/billet/" + std::to_string(ACharge.ID);
  b.CreatedAt = NowText();
  b.Instructions = std::move(AInstructions);
  ACharge.Billet = std::move(b);
}

void TStore::SetPaid(TCharge& ACharge) {
  ACharge.Status = "paid";
  ACharge.PaidValue = ACharge.Total;
  ACharge.History.push_back({NowText(), "Pagamento confirmado"});
  RaiseChargeChange(ACharge);
  if (ACharge.CarnetID != 0) UpdateCarnetStatusAfterParcelChange(FCarnets.at(ACharge.CarnetID));
}

void TStore::UpdateCarnetStatusAfterParcelChange(TCarnet& ACarnet) {
  if (ACarnet.Status != "active") return;
  bool anyWaiting = false, anyPaid = false;
  for (int64_t id : ACarnet.ChargeIDs) {
    const auto& status = FCharges.at(id).Status;
    anyWaiting = anyWaiting || status == "waiting";
    anyPaid = anyPaid || status == "paid";
  }
  if (anyWaiting) return;
  ACarnet.Status = anyPaid ? "finished" : "canceled";
  ACarnet.History.push_back(
      {NowText(), anyPaid ? "Carnê quitado" : "Carnê cancelado: todas as parcelas canceladas"});
  Raise(ACarnet.Events, {NewEvent("carnet", 0, ACarnet.ID, ACarnet.Status)},
        ACarnet.NotificationUrl);
}

void TStore::CancelChargeCore(TCharge& ACharge, const char* AWhat) {
  if (ACharge.Status == "paid") Fail(std::string(AWhat) + " já foi paga e não pode ser cancelada.");
  if (ACharge.Status == "canceled") Fail(std::string(AWhat) + " já está cancelada.");
  ACharge.Status = "canceled";
  ACharge.History.push_back(
      {NowText(), ACharge.CarnetID ? "Parcela cancelada" : "Cobrança cancelada"});
  RaiseChargeChange(ACharge);
  if (ACharge.CarnetID != 0) UpdateCarnetStatusAfterParcelChange(FCarnets.at(ACharge.CarnetID));
}

void TStore::RedateCore(TCharge& ACharge, std::string_view ABody) {
  const auto doc = ParseObject(ABody);
  const int64_t day = ReadDueDate(doc);
  if (!ACharge.Billet) Fail("A cobrança não possui boleto emitido.");
  if (ACharge.Status != "waiting")
    Fail("Somente boletos aguardando pagamento podem ter o vencimento alterado.");
  CheckDueDate(day);
  ACharge.Billet->ExpireAt = FormatDate(day);
  ACharge.Billet->Barcode = TypedLine(BilletBarcode(ACharge.ID, ACharge.Total, day));
  ACharge.History.push_back({NowText(), "Vencimento alterado para " + ACharge.Billet->ExpireAt});
  RaiseChargeChange(ACharge);
}

// ---- charges ----------------------------------------------------------------

TAnswer TStore::CreateCharge(std::string_view ABody) {
  return Guard([&] {
    const auto doc = ParseObject(ABody);
    auto items = ReadItems(doc);
    const auto meta = ReadCreationMetadata(doc);
    TCharge c;
    c.ID = FNextChargeID++;
    c.CreatedAt = NowText();
    c.Status = "new";
    c.Items = std::move(items.Items);
    c.Total = items.Total;
    c.CustomID = meta.CustomID;
    c.NotificationUrl = meta.NotificationUrl;
    c.History.push_back({c.CreatedAt, "Cobrança criada"});
    TCharge& stored = FCharges.emplace(c.ID, std::move(c)).first->second;
    RaiseChargeChange(stored);
    return TAnswer{200, ChargeCreatedAnswer(stored)};
  });
}

TAnswer TStore::PayCharge(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    const auto doc = ParseObject(ABody);
    const TValue* payment = Member(doc, "payment");
    if (!payment || !payment->IsObject()) Fail("Informe a forma de pagamento (payment).");
    const TValue* billet = Member(*payment, "banking_billet");
    if (!billet || !billet->IsObject()) Fail("Informe os dados do boleto (banking_billet).");
    TCustomer cust = ReadCustomer(*billet, "customer", TPayerForm::Billet);
    const int64_t due = ReadDueDate(*billet);
    CheckDueDate(due);
    auto instructions = ReadInstructions(*billet);
    CheckDiscountAndConfigurations(*billet);
    if (c.Status == "paid") Fail("A cobrança já foi paga.");
    if (c.Status == "canceled") Fail("Uma cobrança cancelada não pode ser paga.");
    if (c.Status != "new") Fail("A cobrança já possui uma forma de pagamento definida.");

    c.Customer = std::move(cust);
    IssueBillet(c, due, std::move(instructions));
    c.Status = "waiting";
    c.History.push_back({NowText(), "Boleto emitido com vencimento em " + c.Billet->ExpireAt});
    RaiseChargeChange(c);
    return TAnswer{200, BilletIssuedAnswer(c)};
  });
}

TAnswer TStore::GetCharge(std::string_view AId) {
  return Guard([&] {
    const TCharge& c = FindCharge(AId);
    return TAnswer{200, ChargeDetailAnswer(c, c.CarnetID ? &FCarnets.at(c.CarnetID) : nullptr)};
  });
}

TAnswer TStore::CancelCharge(std::string_view AId) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    CancelChargeCore(c, c.CarnetID ? "A parcela" : "A cobrança");
    return Ok();
  });
}

TAnswer TStore::UpdateChargeMetadata(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    const auto doc = ParseObject(ABody);
    const auto meta = ReadMetadataFields(doc);
    // A parcel's metadata is its carnet's.
    auto& customID = c.CarnetID ? FCarnets.at(c.CarnetID).CustomID : c.CustomID;
    auto& url = c.CarnetID ? FCarnets.at(c.CarnetID).NotificationUrl : c.NotificationUrl;
    if (meta.HasCustomID) customID = meta.CustomID;
    if (meta.HasNotificationUrl) url = meta.NotificationUrl;
    c.History.push_back({NowText(), "Metadados atualizados"});
    return Ok();
  });
}

TAnswer TStore::UpdateChargeBillet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    RedateCore(FindCharge(AId), ABody);
    return Ok();
  });
}

TAnswer TStore::ResendChargeBillet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    const std::string email = ReadEmailBody(ABody);
    if (!c.Billet || c.Status != "waiting")
      Fail("Somente boletos aguardando pagamento podem ser reenviados.");
    c.History.push_back({NowText(), "Boleto reenviado para " + email});
    return Ok();
  });
}

TAnswer TStore::AddChargeHistory(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    c.History.push_back({NowText(), ReadDescriptionBody(ABody)});
    return Ok();
  });
}

TAnswer TStore::MarkChargePaid(std::string_view AId) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    if (c.Status != "waiting") Fail("Somente cobranças aguardando pagamento podem ser pagas.");
    SetPaid(c);
    return Ok();
  });
}

bool TStore::MarkChargePaid(int64_t AChargeID) {
  auto it = FCharges.find(AChargeID);
  if (it == FCharges.end() || it->second.Status != "waiting") return false;
  SetPaid(it->second);
  return true;
}

// ---- carnets ----------------------------------------------------------------

TAnswer TStore::CreateCarnet(std::string_view ABody) {
  return Guard([&] {
    const auto doc = ParseObject(ABody);
    auto items = ReadItems(doc);
    TCustomer cust = ReadCustomer(doc, "customer", TPayerForm::Carnet);
    const int64_t due = ReadDueDate(doc);
    CheckDueDate(due);
    const int repeats = ReadRepeats(doc);
    const bool split = ReadSplitItems(doc);
    if (split && items.Total < repeats) Fail("O valor total é menor que o número de parcelas.");
    auto instructions = ReadInstructions(doc);
    const auto meta = ReadCreationMetadata(doc);

    TCarnet k;
    k.ID = FNextCarnetID++;
    k.CreatedAt = NowText();
    k.Status = "active";
    k.CustomID = meta.CustomID;
    k.NotificationUrl = meta.NotificationUrl;
    k.Repeats = repeats;
    k.SplitItems = split;
    k.Customer = cust;
    k.History.push_back(
        {k.CreatedAt, "Carnê criado com " + std::to_string(k.Repeats) + " parcelas"});

    std::vector<TEvent> events{NewEvent("carnet", 0, k.ID, k.Status)};
    for (int i = 0; i < k.Repeats; ++i) {
      TCharge c;
      c.ID = FNextChargeID++;
      c.CreatedAt = k.CreatedAt;
      c.Status = "waiting";
      c.CarnetID = k.ID;
      c.Parcel = i + 1;
      if (split) {
        // Remainder of the division goes to the first parcel.
        c.Total = items.Total / k.Repeats + (i == 0 ? items.Total % k.Repeats : 0);
        c.Items.push_back(
            {"Parcela " + std::to_string(i + 1) + " de " + std::to_string(k.Repeats), 1, c.Total});
      } else {
        c.Total = items.Total;
        c.Items = items.Items;
      }
      c.Customer = cust;
      IssueBillet(c, AddMonthsClamped(due, i), instructions);
      c.History.push_back({c.CreatedAt, "Parcela " + std::to_string(c.Parcel) +
                                            " emitida com vencimento em " + c.Billet->ExpireAt});
      k.Value += c.Total;
      k.ChargeIDs.push_back(c.ID);
      events.push_back(NewEvent("carnet_charge", c.ID, k.ID, c.Status));
      FCharges.emplace(c.ID, std::move(c));
    }
    TCarnet& stored = FCarnets.emplace(k.ID, std::move(k)).first->second;
    Raise(stored.Events, std::move(events), stored.NotificationUrl);
    return TAnswer{200, CarnetCreatedAnswer(stored, FCharges, CarnetLink(stored.ID))};
  });
}

TAnswer TStore::GetCarnet(std::string_view AId) {
  return Guard([&] {
    const TCarnet& k = FindCarnet(AId);
    return TAnswer{200, CarnetDetailAnswer(k, FCharges, CarnetLink(k.ID))};
  });
}

TAnswer TStore::CancelCarnet(std::string_view AId) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    if (k.Status == "canceled") Fail("O carnê já está cancelado.");
    if (k.Status == "finished") Fail("Um carnê quitado não pode ser cancelado.");
    k.Status = "canceled";
    const std::string now = NowText();
    k.History.push_back({now, "Carnê cancelado"});
    std::vector<TEvent> events{NewEvent("carnet", 0, k.ID, k.Status)};
    for (int64_t id : k.ChargeIDs) {
      TCharge& c = FCharges.at(id);
      if (c.Status != "waiting") continue;
      c.Status = "canceled";
      c.History.push_back({now, "Parcela cancelada com o carnê"});
      events.push_back(NewEvent("carnet_charge", c.ID, k.ID, c.Status));
    }
    Raise(k.Events, std::move(events), k.NotificationUrl);
    return Ok();
  });
}

TAnswer TStore::UpdateCarnetMetadata(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    const auto doc = ParseObject(ABody);
    const auto meta = ReadMetadataFields(doc);
    if (meta.HasCustomID) k.CustomID = meta.CustomID;
    if (meta.HasNotificationUrl) k.NotificationUrl = meta.NotificationUrl;
    k.History.push_back({NowText(), "Metadados atualizados"});
    return Ok();
  });
}

TAnswer TStore::UpdateParcel(std::string_view AId, std::string_view AParcel,
                             std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    TCharge& c = FindParcel(k, AParcel);
    if (k.Status == "canceled") Fail("O carnê está cancelado.");
    if (c.Status == "canceled") Fail("A parcela está cancelada.");
    if (c.Status == "paid") Fail("A parcela já foi paga.");
    RedateCore(c, ABody);
    k.History.push_back({NowText(), "Vencimento da parcela " + std::to_string(c.Parcel) +
                                        " alterado para " + c.Billet->ExpireAt});
    return Ok();
  });
}

TAnswer TStore::CancelParcel(std::string_view AId, std::string_view AParcel) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    TCharge& c = FindParcel(k, AParcel);
    if (k.Status == "canceled") Fail("O carnê está cancelado.");
    CancelChargeCore(c, "A parcela");
    k.History.push_back({NowText(), "Parcela " + std::to_string(c.Parcel) + " cancelada"});
    return Ok();
  });
}

TAnswer TStore::ResendCarnet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    const std::string email = ReadEmailBody(ABody);
    if (k.Status != "active") Fail("Somente carnês ativos podem ser reenviados.");
    k.History.push_back({NowText(), "Carnê reenviado para " + email});
    return Ok();
  });
}

TAnswer TStore::ResendParcel(std::string_view AId, std::string_view AParcel,
                             std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    TCharge& c = FindParcel(k, AParcel);
    const std::string email = ReadEmailBody(ABody);
    if (k.Status == "canceled") Fail("O carnê está cancelado.");
    if (c.Status != "waiting") Fail("Somente parcelas aguardando pagamento podem ser reenviadas.");
    c.History.push_back({NowText(), "Parcela reenviada para " + email});
    k.History.push_back(
        {NowText(), "Parcela " + std::to_string(c.Parcel) + " reenviada para " + email});
    return Ok();
  });
}

TAnswer TStore::AddCarnetHistory(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    k.History.push_back({NowText(), ReadDescriptionBody(ABody)});
    return Ok();
  });
}

// ---- notifications and pages -----------------------------------------------

TAnswer TStore::GetNotification(std::string_view AToken) const {
  return Guard([&] {
    auto it = FNotifications.find(AToken);
    if (it == FNotifications.end()) Fail("Notificação não encontrada.", "notification_not_found");
    return TAnswer{200, EventsAnswer(it->second)};
  });
}

std::optional<std::string> TStore::BilletPage(std::string_view AChargeID) const {
  auto it = FCharges.find(ParseID(AChargeID));
  if (it == FCharges.end() || !it->second.Billet) return std::nullopt;
  return Detail::BilletPage(it->second);
}

std::optional<std::string> TStore::CarnetPage(std::string_view ACarnetID, bool ACover) const {
  auto it = FCarnets.find(ParseID(ACarnetID));
  if (it == FCarnets.end()) return std::nullopt;
  return Detail::CarnetPage(it->second, FCharges, ACover);
}

}  // namespace PagvelaSandbox::Detail

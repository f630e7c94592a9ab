/*
 * Holds the charge and carnet state machine behind the API. Each public operation runs inside
 * Guard, reads and checks its body first, then changes the stored charge or carnet and records
 * history. A charge moves from new to waiting when a billet is issued, then to paid or canceled,
 * and a carnet stays active while any of its parcels waits. Every status change goes through
 * Raise, which appends events to the object's stream and files the whole stream under a fresh
 * notification token. Parcels are ordinary charges linked by CarnetID and indexed by their
 * position in ChargeIDs.
 */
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
  // Starting IDs depend on the seed. Charges start at 1001 plus a multiple of 10, up to 9991, and
  // carnets start between 501 and 900. For example, Next() % 900 = 5 gives a first charge ID of
  // 1051.
  FNextChargeID = 1001 + static_cast<int64_t>(FRandom.Next() % 900) * 10;
  FNextCarnetID = 501 + static_cast<int64_t>(FRandom.Next() % 400);
}

// ---- helpers on state ------------------------------------------------------

TCharge& TStore::FindCharge(std::string_view AId) {
  auto It = FCharges.find(ParseID(AId));
  // Fail leaves the method, so the iterator is dereferenced only when the charge was found.
  if (It == FCharges.end()) Fail("Cobrança não encontrada.", "charge_not_found");
  return It->second;
}

TCarnet& TStore::FindCarnet(std::string_view AId) {
  auto It = FCarnets.find(ParseID(AId));
  if (It == FCarnets.end()) Fail("Carnê não encontrado.", "carnet_not_found");
  return It->second;
}

TCharge& TStore::FindParcel(TCarnet& ACarnet, std::string_view AParcel) {
  // Parcel numbers are 1-based. For a three-parcel carnet, 1 maps to ChargeIDs[0], while 0 and 4
  // fail.
  const int64_t N = ParseID(AParcel);
  if (N < 1 || N > static_cast<int64_t>(ACarnet.ChargeIDs.size()))
    Fail("Parcela não encontrada.", "parcel_not_found");
  return FCharges.at(ACarnet.ChargeIDs[static_cast<size_t>(N - 1)]);
}

TEvent TStore::NewEvent(std::string AType, int64_t AChargeID, int64_t ACarnetID,
                        std::string AStatus) {
  TEvent E;
  // One counter serves charges and carnets alike, so event IDs order events across all streams.
  E.Id = FNextEventID++;
  E.CreatedAt = NowText();
  E.Type = std::move(AType);
  E.ChargeID = AChargeID;
  E.CarnetID = ACarnetID;
  E.Status = std::move(AStatus);
  return E;
}

void TStore::AddNotification(const std::string& AToken, std::vector<TEvent> AEvents) {
  FNotifications[AToken] = std::move(AEvents);
  // FTokenOrder keeps the order in which tokens were added, alongside the map used to look them
  // up.
  FTokenOrder.push_back(AToken);
}

// One change = one new token whose events are the object's whole event history.
void TStore::Raise(std::vector<TEvent>& AStream, std::vector<TEvent> AEvents,
                   const std::optional<std::string>& AUrl) {
  std::string Summary;
  for (auto& E : AEvents) {
    // Each event is summarised as type:id=status, using the carnet ID only for carnet events, e.g.
    // " carnet:501=active carnet_charge:1051=waiting".
    Summary += " " + E.Type + ":" + std::to_string(E.Type == "carnet" ? E.CarnetID : E.ChargeID) +
               "=" + E.Status;
    AStream.push_back(std::move(E));
  }
  // Tokens are redrawn until unused, so Raise never overwrites an existing token's history.
  std::string Token = FRandom.Uuid();
  while (FNotifications.count(Token)) Token = FRandom.Uuid();
  // The token gets a copy of the whole stream after the append, so each token is a snapshot of the
  // object's history at that change.
  AddNotification(Token, AStream);
  if (FSinks.Log) FSinks.Log("notification " + Token + Summary);
  // Only a non-blank URL is posted, and the notification carries the token rather than the events.
  if (!IsBlank(AUrl) && FSinks.Notify) FSinks.Notify(TOutgoingNotification{*AUrl, Token});
}

void TStore::RaiseChargeChange(TCharge& ACharge) {
  // A standalone charge records its event in its own stream and notifies its own URL. A parcel's
  // event goes into its carnet's stream and uses the carnet's URL, typed carnet_charge.
  if (ACharge.CarnetID == 0) {
    Raise(ACharge.Events, {NewEvent("charge", ACharge.ID, 0, ACharge.Status)},
          ACharge.NotificationUrl);
    return;
  }
  TCarnet& Carnet = FCarnets.at(ACharge.CarnetID);
  Raise(Carnet.Events, {NewEvent("carnet_charge", ACharge.ID, Carnet.ID, ACharge.Status)},
        Carnet.NotificationUrl);
}

void TStore::CheckDueDate(int64_t ADays) const {
  // Dates are day numbers compared with today's, so today itself is accepted. AllowPastDueDates
  // turns the check off.
  if (!FConfig.AllowPastDueDates && ADays < TodayLocal())
    Fail("A data de vencimento não pode ser anterior à data de hoje.");
}

std::string TStore::CarnetLink(int64_t ACarnetID) const {
  return FConfig.BaseUrl + "/carnet/" + std::to_string(ACarnetID);
}

void TStore::IssueBillet(TCharge& ACharge, int64_t ADueDays,
                         std::vector<std::string> AInstructions) {
  TBillet B;
  // The barcode is derived from charge ID, total and due day, so redating must rebuild it, as
  // RedateCore does.
  B.Barcode = TypedLine(BilletBarcode(ACharge.ID, ACharge.Total, ADueDays));
  B.ExpireAt = FormatDate(ADueDays);
  B.Link = FConfig.BaseUrl + "/billet/" + std::to_string(ACharge.ID);
  B.CreatedAt = NowText();
  B.Instructions = std::move(AInstructions);
  ACharge.Billet = std::move(B);
}

void TStore::SetPaid(TCharge& ACharge) {
  ACharge.Status = "paid";
  ACharge.PaidValue = ACharge.Total;
  ACharge.History.push_back({NowText(), "Pagamento confirmado"});
  RaiseChargeChange(ACharge);
  // A payment can finish a parcel's carnet, so the carnet status is rechecked after the parcel's
  // own event is raised.
  if (ACharge.CarnetID != 0) UpdateCarnetStatusAfterParcelChange(FCarnets.at(ACharge.CarnetID));
}

void TStore::UpdateCarnetStatusAfterParcelChange(TCarnet& ACarnet) {
  // A carnet that is already finished or canceled is left as it is.
  if (ACarnet.Status != "active") return;
  bool AnyWaiting = false, AnyPaid = false;
  for (int64_t Id : ACarnet.ChargeIDs) {
    const auto& Status = FCharges.at(Id).Status;
    AnyWaiting = AnyWaiting || Status == "waiting";
    AnyPaid = AnyPaid || Status == "paid";
  }
  if (AnyWaiting) return;
  // Example: parcels paid, canceled, canceled leave none waiting and one paid, so the carnet
  // becomes finished. If all are canceled, it becomes canceled.
  ACarnet.Status = AnyPaid ? "finished" : "canceled";
  ACarnet.History.push_back(
      {NowText(), AnyPaid ? "Carnê quitado" : "Carnê cancelado: todas as parcelas canceladas"});
  Raise(ACarnet.Events, {NewEvent("carnet", 0, ACarnet.ID, ACarnet.Status)},
        ACarnet.NotificationUrl);
}

void TStore::CancelChargeCore(TCharge& ACharge, const char* AWhat) {
  // AWhat begins the message, e.g. "A parcela já está cancelada.". Charges in new or waiting can
  // be canceled.
  if (ACharge.Status == "paid") Fail(std::string(AWhat) + " já foi paga e não pode ser cancelada.");
  if (ACharge.Status == "canceled") Fail(std::string(AWhat) + " já está cancelada.");
  ACharge.Status = "canceled";
  ACharge.History.push_back(
      {NowText(), ACharge.CarnetID ? "Parcela cancelada" : "Cobrança cancelada"});
  RaiseChargeChange(ACharge);
  if (ACharge.CarnetID != 0) UpdateCarnetStatusAfterParcelChange(FCarnets.at(ACharge.CarnetID));
}

void TStore::RedateCore(TCharge& ACharge, std::string_view ABody) {
  // The body is parsed before the state checks, so a malformed body is reported even for a charge
  // without a billet.
  const auto Doc = ParseObject(ABody);
  const int64_t Day = ReadDueDate(Doc);
  if (!ACharge.Billet) Fail("A cobrança não possui boleto emitido.");
  // Only waiting charges can be redated. New ones have no billet, and paid or canceled ones are
  // refused.
  if (ACharge.Status != "waiting")
    Fail("Somente boletos aguardando pagamento podem ter o vencimento alterado.");
  CheckDueDate(Day);
  ACharge.Billet->ExpireAt = FormatDate(Day);
  ACharge.Billet->Barcode = TypedLine(BilletBarcode(ACharge.ID, ACharge.Total, Day));
  ACharge.History.push_back({NowText(), "Vencimento alterado para " + ACharge.Billet->ExpireAt});
  RaiseChargeChange(ACharge);
}

// ---- charges ----------------------------------------------------------------

TAnswer TStore::CreateCharge(std::string_view ABody) {
  return Guard([&] {
    // Items and metadata are read before the ID counter advances, so a refused body consumes no
    // charge ID.
    const auto Doc = ParseObject(ABody);
    auto Items = ReadItems(Doc);
    const auto Meta = ReadCreationMetadata(Doc);
    TCharge C;
    C.ID = FNextChargeID++;
    C.CreatedAt = NowText();
    C.Status = "new";
    C.Items = std::move(Items.Items);
    C.Total = Items.Total;
    C.CustomID = Meta.CustomID;
    C.NotificationUrl = Meta.NotificationUrl;
    C.History.push_back({C.CreatedAt, "Cobrança criada"});
    // C has been moved into the map, so only the stored reference is used from here on.
    TCharge& Stored = FCharges.emplace(C.ID, std::move(C)).first->second;
    RaiseChargeChange(Stored);
    return TAnswer{200, ChargeCreatedAnswer(Stored)};
  });
}

TAnswer TStore::PayCharge(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& C = FindCharge(AId);
    const auto Doc = ParseObject(ABody);
    const TValue* Payment = Member(Doc, "payment");
    // All body checks come before the status checks, so a bad body is reported even for a charge
    // that could not be paid anyway.
    if (!Payment || !Payment->IsObject()) Fail("Informe a forma de pagamento (payment).");
    const TValue* Billet = Member(*Payment, "banking_billet");
    if (!Billet || !Billet->IsObject()) Fail("Informe os dados do boleto (banking_billet).");
    TCustomer Cust = ReadCustomer(*Billet, "customer", TPayerForm::Billet);
    const int64_t Due = ReadDueDate(*Billet);
    CheckDueDate(Due);
    auto Instructions = ReadInstructions(*Billet);
    CheckDiscountAndConfigurations(*Billet);
    if (C.Status == "paid") Fail("A cobrança já foi paga.");
    if (C.Status == "canceled") Fail("Uma cobrança cancelada não pode ser paga.");
    // Only a charge still in new can get a billet; issuing it moves the charge to waiting.
    if (C.Status != "new") Fail("A cobrança já possui uma forma de pagamento definida.");

    C.Customer = std::move(Cust);
    IssueBillet(C, Due, std::move(Instructions));
    C.Status = "waiting";
    C.History.push_back({NowText(), "Boleto emitido com vencimento em " + C.Billet->ExpireAt});
    RaiseChargeChange(C);
    return TAnswer{200, BilletIssuedAnswer(C)};
  });
}

TAnswer TStore::GetCharge(std::string_view AId) {
  return Guard([&] {
    const TCharge& C = FindCharge(AId);
    // A parcel is answered together with its carnet; a standalone charge is answered with a null
    // carnet.
    return TAnswer{200, ChargeDetailAnswer(C, C.CarnetID ? &FCarnets.at(C.CarnetID) : nullptr)};
  });
}

TAnswer TStore::CancelCharge(std::string_view AId) {
  return Guard([&] {
    TCharge& C = FindCharge(AId);
    CancelChargeCore(C, C.CarnetID ? "A parcela" : "A cobrança");
    return Ok();
  });
}

TAnswer TStore::UpdateChargeMetadata(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& C = FindCharge(AId);
    const auto Doc = ParseObject(ABody);
    const auto Meta = ReadMetadataFields(Doc);
    // A parcel's metadata is its carnet's.
    auto& CustomId = C.CarnetID ? FCarnets.at(C.CarnetID).CustomID : C.CustomID;
    auto& Url = C.CarnetID ? FCarnets.at(C.CarnetID).NotificationUrl : C.NotificationUrl;
    // Only fields present in the body change, and metadata updates raise no event or token.
    if (Meta.HasCustomID) CustomId = Meta.CustomID;
    if (Meta.HasNotificationUrl) Url = Meta.NotificationUrl;
    C.History.push_back({NowText(), "Metadados atualizados"});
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
    TCharge& C = FindCharge(AId);
    const std::string Email = ReadEmailBody(ABody);
    // Resending changes only the history and raises no event.
    if (!C.Billet || C.Status != "waiting")
      Fail("Somente boletos aguardando pagamento podem ser reenviados.");
    C.History.push_back({NowText(), "Boleto reenviado para " + Email});
    return Ok();
  });
}

TAnswer TStore::AddChargeHistory(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& C = FindCharge(AId);
    C.History.push_back({NowText(), ReadDescriptionBody(ABody)});
    return Ok();
  });
}

TAnswer TStore::MarkChargePaid(std::string_view AId) {
  return Guard([&] {
    TCharge& C = FindCharge(AId);
    if (C.Status != "waiting") Fail("Somente cobranças aguardando pagamento podem ser pagas.");
    SetPaid(C);
    return Ok();
  });
}

// The same transition as the ID-string overload, but without Guard: unknown or non-waiting charges
// give false instead of a failure answer.
bool TStore::MarkChargePaid(int64_t AChargeID) {
  auto It = FCharges.find(AChargeID);
  if (It == FCharges.end() || It->second.Status != "waiting") return false;
  SetPaid(It->second);
  return true;
}

// ---- carnets ----------------------------------------------------------------

TAnswer TStore::CreateCarnet(std::string_view ABody) {
  return Guard([&] {
    const auto Doc = ParseObject(ABody);
    auto Items = ReadItems(Doc);
    TCustomer Cust = ReadCustomer(Doc, "customer", TPayerForm::Carnet);
    const int64_t Due = ReadDueDate(Doc);
    CheckDueDate(Due);
    const int Repeats = ReadRepeats(Doc);
    const bool Split = ReadSplitItems(Doc);
    // With split items each parcel must get at least one unit of value, so a total of 2 across 3
    // parcels is refused.
    if (Split && Items.Total < Repeats) Fail("O valor total é menor que o número de parcelas.");
    auto Instructions = ReadInstructions(Doc);
    const auto Meta = ReadCreationMetadata(Doc);

    TCarnet K;
    // All reads come before the counters advance, so a refused carnet consumes no carnet or charge
    // IDs.
    K.ID = FNextCarnetID++;
    K.CreatedAt = NowText();
    K.Status = "active";
    K.CustomID = Meta.CustomID;
    K.NotificationUrl = Meta.NotificationUrl;
    K.Repeats = Repeats;
    K.SplitItems = Split;
    K.Customer = Cust;
    K.History.push_back(
        {K.CreatedAt, "Carnê criado com " + std::to_string(K.Repeats) + " parcelas"});

    std::vector<TEvent> Events{NewEvent("carnet", 0, K.ID, K.Status)};
    for (int I = 0; I < K.Repeats; ++I) {
      TCharge C;
      C.ID = FNextChargeID++;
      C.CreatedAt = K.CreatedAt;
      C.Status = "waiting";
      C.CarnetID = K.ID;
      C.Parcel = I + 1;
      if (Split) {
        // Remainder of the division goes to the first parcel.
        C.Total = Items.Total / K.Repeats + (I == 0 ? Items.Total % K.Repeats : 0);
        C.Items.push_back(
            {"Parcela " + std::to_string(I + 1) + " de " + std::to_string(K.Repeats), 1, C.Total});
      } else {
        // Without splitting, every parcel carries the full items and total, so the carnet's Value
        // is the total times the number of repeats.
        C.Total = Items.Total;
        C.Items = Items.Items;
      }
      C.Customer = Cust;
      IssueBillet(C, AddMonthsClamped(Due, I), Instructions);
      C.History.push_back({C.CreatedAt, "Parcela " + std::to_string(C.Parcel) +
                                            " emitida com vencimento em " + C.Billet->ExpireAt});
      K.Value += C.Total;
      K.ChargeIDs.push_back(C.ID);
      Events.push_back(NewEvent("carnet_charge", C.ID, K.ID, C.Status));
      FCharges.emplace(C.ID, std::move(C));
    }
    TCarnet& Stored = FCarnets.emplace(K.ID, std::move(K)).first->second;
    // The carnet event and every parcel event are raised together, so a new carnet gets a single
    // notification token.
    Raise(Stored.Events, std::move(Events), Stored.NotificationUrl);
    return TAnswer{200, CarnetCreatedAnswer(Stored, FCharges, CarnetLink(Stored.ID))};
  });
}

TAnswer TStore::GetCarnet(std::string_view AId) {
  return Guard([&] {
    const TCarnet& K = FindCarnet(AId);
    return TAnswer{200, CarnetDetailAnswer(K, FCharges, CarnetLink(K.ID))};
  });
}

TAnswer TStore::CancelCarnet(std::string_view AId) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    if (K.Status == "canceled") Fail("O carnê já está cancelado.");
    if (K.Status == "finished") Fail("Um carnê quitado não pode ser cancelado.");
    K.Status = "canceled";
    const std::string Now = NowText();
    K.History.push_back({Now, "Carnê cancelado"});
    std::vector<TEvent> Events{NewEvent("carnet", 0, K.ID, K.Status)};
    for (int64_t Id : K.ChargeIDs) {
      TCharge& C = FCharges.at(Id);
      // Paid and already canceled parcels keep their status and get no new event; only waiting
      // parcels are canceled with the carnet.
      if (C.Status != "waiting") continue;
      C.Status = "canceled";
      C.History.push_back({Now, "Parcela cancelada com o carnê"});
      Events.push_back(NewEvent("carnet_charge", C.ID, K.ID, C.Status));
    }
    // A single Raise carries the carnet event and all parcel events, so canceling a carnet
    // produces one token rather than one per parcel.
    Raise(K.Events, std::move(Events), K.NotificationUrl);
    return Ok();
  });
}

TAnswer TStore::UpdateCarnetMetadata(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    const auto Doc = ParseObject(ABody);
    const auto Meta = ReadMetadataFields(Doc);
    if (Meta.HasCustomID) K.CustomID = Meta.CustomID;
    if (Meta.HasNotificationUrl) K.NotificationUrl = Meta.NotificationUrl;
    K.History.push_back({NowText(), "Metadados atualizados"});
    return Ok();
  });
}

TAnswer TStore::UpdateParcel(std::string_view AId, std::string_view AParcel,
                             std::string_view ABody) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    TCharge& C = FindParcel(K, AParcel);
    // These state checks run before RedateCore reads the body, so their messages take precedence
    // over body errors.
    if (K.Status == "canceled") Fail("O carnê está cancelado.");
    if (C.Status == "canceled") Fail("A parcela está cancelada.");
    if (C.Status == "paid") Fail("A parcela já foi paga.");
    RedateCore(C, ABody);
    // Carnet history is written only after RedateCore succeeded, since any failure leaves the
    // method first.
    K.History.push_back({NowText(), "Vencimento da parcela " + std::to_string(C.Parcel) +
                                        " alterado para " + C.Billet->ExpireAt});
    return Ok();
  });
}

TAnswer TStore::CancelParcel(std::string_view AId, std::string_view AParcel) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    TCharge& C = FindParcel(K, AParcel);
    if (K.Status == "canceled") Fail("O carnê está cancelado.");
    // Canceling the last waiting parcel can close the carnet through CancelChargeCore.
    CancelChargeCore(C, "A parcela");
    K.History.push_back({NowText(), "Parcela " + std::to_string(C.Parcel) + " cancelada"});
    return Ok();
  });
}

TAnswer TStore::ResendCarnet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    const std::string Email = ReadEmailBody(ABody);
    if (K.Status != "active") Fail("Somente carnês ativos podem ser reenviados.");
    K.History.push_back({NowText(), "Carnê reenviado para " + Email});
    return Ok();
  });
}

TAnswer TStore::ResendParcel(std::string_view AId, std::string_view AParcel,
                             std::string_view ABody) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    TCharge& C = FindParcel(K, AParcel);
    const std::string Email = ReadEmailBody(ABody);
    if (K.Status == "canceled") Fail("O carnê está cancelado.");
    if (C.Status != "waiting") Fail("Somente parcelas aguardando pagamento podem ser reenviadas.");
    // Both the parcel's and the carnet's histories record the resend; no event is raised.
    C.History.push_back({NowText(), "Parcela reenviada para " + Email});
    K.History.push_back(
        {NowText(), "Parcela " + std::to_string(C.Parcel) + " reenviada para " + Email});
    return Ok();
  });
}

TAnswer TStore::AddCarnetHistory(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& K = FindCarnet(AId);
    K.History.push_back({NowText(), ReadDescriptionBody(ABody)});
    return Ok();
  });
}

// ---- notifications and pages -----------------------------------------------

TAnswer TStore::GetNotification(std::string_view AToken) const {
  return Guard([&] {
    auto It = FNotifications.find(AToken);
    // The answer is the stream snapshot taken when that token was raised, not the object's current
    // history.
    if (It == FNotifications.end()) Fail("Notificação não encontrada.", "notification_not_found");
    return TAnswer{200, EventsAnswer(It->second)};
  });
}

std::optional<std::string> TStore::BilletPage(std::string_view AChargeID) const {
  auto It = FCharges.find(ParseID(AChargeID));
  // A charge still in new has no billet, so, like an unknown charge, it has no page.
  if (It == FCharges.end() || !It->second.Billet) return std::nullopt;
  return Detail::BilletPage(It->second);
}

std::optional<std::string> TStore::CarnetPage(std::string_view ACarnetID, bool ACover) const {
  auto It = FCarnets.find(ParseID(ACarnetID));
  // An unknown carnet gives no page; a known one is rendered together with its parcels taken from
  // FCharges.
  if (It == FCarnets.end()) return std::nullopt;
  return Detail::CarnetPage(It->second, FCharges, ACover);
}

}  // namespace PagvelaSandbox::Detail

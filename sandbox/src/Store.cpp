#include "Store.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace PagvelaSandbox::Detail {
namespace {

using TValue = rapidjson::Value;
using TWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Refusals of the API: answered as the flat error form.
struct TApiError {
  int Status;
  std::string Error, Description;
};

[[noreturn]] void Fail(std::string_view ADescription,
                       std::string_view AError = "validation_error") {
  throw TApiError{400, std::string(AError), std::string(ADescription)};
}

// Upper bound of a billet value: the typed line has ten digits for it.
constexpr int64_t MaxTotalCents = 9999999999LL;

template <class F>
TAnswer Guard(F&& AOperation) {
  try {
    return AOperation();
  } catch (const TApiError& e) {
    return TAnswer{e.Status, FlatError(e.Status, e.Error, e.Description)};
  }
}

rapidjson::Document ParseObject(std::string_view ABody) {
  rapidjson::Document doc;
  // Iterative parsing: deeply nested input must not exhaust the stack.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(ABody.data(),
                                                                                    ABody.size());
  if (doc.HasParseError()) Fail("O corpo da requisição não é um JSON válido.", "invalid_json");
  if (!doc.IsObject()) Fail("O corpo da requisição deve ser um objeto JSON.", "invalid_json");
  return doc;
}

const TValue* Member(const TValue& AObject, const char* AKey) {
  if (!AObject.IsObject()) return nullptr;
  auto it = AObject.FindMember(AKey);
  return it == AObject.MemberEnd() ? nullptr : &it->value;
}

// Missing or null gives nullopt; a value of another kind is refused with AMessage.
std::optional<std::string> Text(const TValue& AObject, const char* AKey,
                                std::string_view AMessage) {
  const TValue* v = Member(AObject, AKey);
  if (!v || v->IsNull()) return std::nullopt;
  if (!v->IsString()) Fail(AMessage);
  return std::string(v->GetString(), v->GetStringLength());
}

std::optional<int64_t> Integral(const TValue& AValue) {
  if (AValue.IsInt64()) return AValue.GetInt64();
  if (AValue.IsDouble()) {
    const double d = AValue.GetDouble();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
      return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

size_t Utf8Length(std::string_view AText) {
  return static_cast<size_t>(std::count_if(AText.begin(), AText.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsBlank(const std::optional<std::string>& AText) {
  return !AText || Trim(*AText).empty();
}

int64_t ParseID(std::string_view ASegment) {
  if (ASegment.empty() || ASegment.size() > 15) return -1;
  int64_t id = 0;
  for (char c : ASegment) {
    if (c < '0' || c > '9') return -1;
    id = id * 10 + (c - '0');
  }
  return id;
}

void Str(TWriter& W, std::string_view AText) {
  W.String(AText.data(), static_cast<rapidjson::SizeType>(AText.size()));
}

void OptStr(TWriter& W, const std::optional<std::string>& AText) {
  if (AText) {
    Str(W, *AText);
  } else {
    W.Null();
  }
}

void NonEmptyOrNull(TWriter& W, const std::string& AText) {
  if (AText.empty()) {
    W.Null();
  } else {
    Str(W, AText);
  }
}

std::string CodeOk() {
  return "{\"code\":200}";
}

// Wraps AData (a function writing one JSON value) as {"code":200,"data":...}.
template <class F>
std::string Success(F&& AData) {
  rapidjson::StringBuffer sb;
  TWriter w(sb);
  w.StartObject();
  w.Key("code");
  w.Int(200);
  w.Key("data");
  AData(w);
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

struct TItemsRead {
  std::vector<TStore::TItem> Items;
  int64_t Total = 0;
};

TItemsRead ReadItems(const TValue& ABody) {
  const TValue* items = Member(ABody, "items");
  if (!items || items->IsNull() || (items->IsArray() && items->Empty()))
    Fail("Informe ao menos um item.");
  if (!items->IsArray()) Fail("O campo items deve ser uma lista de itens.");
  if (items->Size() > 100) Fail("Informe no máximo 100 itens.");
  TItemsRead read;
  for (const TValue& item : items->GetArray()) {
    if (!item.IsObject()) Fail("Cada item deve ser um objeto com amount, name e value.");
    TStore::TItem it;
    const auto name = Text(item, "name", "O nome do item deve ser um texto.");
    if (IsBlank(name)) Fail("O nome do item é obrigatório.");
    if (Utf8Length(*name) > 255) Fail("O nome do item deve ter no máximo 255 caracteres.");
    it.Name = *name;
    const TValue* value = Member(item, "value");
    const auto cents = value ? Integral(*value) : std::nullopt;
    if (!cents || *cents < 1 || *cents > MaxTotalCents)
      Fail("O valor do item deve ser um número inteiro positivo, em centavos.");
    it.Value = *cents;
    if (const TValue* amount = Member(item, "amount"); amount && !amount->IsNull()) {
      const auto n = Integral(*amount);
      if (!n || *n < 1 || *n > 1000000)
        Fail("A quantidade do item deve ser um número inteiro positivo.");
      it.Amount = *n;
    }
    read.Total += it.Amount * it.Value;  // both bounded, no overflow
    if (read.Total > MaxTotalCents) Fail("O valor total excede o limite permitido para um boleto.");
    read.Items.push_back(std::move(it));
  }
  return read;
}

struct TMetadataRead {
  bool HasCustomID = false, HasNotificationUrl = false;
  std::optional<std::string> CustomID, NotificationUrl;
};

void CheckNotificationUrl(const std::optional<std::string>& AUrl) {
  if (IsBlank(AUrl)) return;
  const std::string& url = *AUrl;
  const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  const bool clean = std::none_of(url.begin(), url.end(),
                                  [](char c) { return static_cast<unsigned char>(c) <= 32; });
  if (!scheme || !clean || url.size() > 255)
    Fail("A URL de notificação deve ser um endereço http ou https válido.");
}

TMetadataRead ReadMetadataFields(const TValue& AObject) {
  TMetadataRead m;
  if (Member(AObject, "custom_id")) {
    m.HasCustomID = true;
    m.CustomID = Text(AObject, "custom_id", "O campo custom_id deve ser um texto.");
    if (m.CustomID && Utf8Length(*m.CustomID) > 255)
      Fail("O campo custom_id deve ter no máximo 255 caracteres.");
  }
  if (Member(AObject, "notification_url")) {
    m.HasNotificationUrl = true;
    m.NotificationUrl =
        Text(AObject, "notification_url", "O campo notification_url deve ser um texto.");
    CheckNotificationUrl(m.NotificationUrl);
  }
  return m;
}

TMetadataRead ReadCreationMetadata(const TValue& ABody) {
  const TValue* meta = Member(ABody, "metadata");
  if (!meta || meta->IsNull()) return {};
  if (!meta->IsObject()) Fail("O campo metadata deve ser um objeto.");
  return ReadMetadataFields(*meta);
}

std::optional<TStore::TAddress> ReadAddress(const TValue& ACustomer, const char* AKey) {
  const TValue* a = Member(ACustomer, AKey);
  if (!a || a->IsNull()) return std::nullopt;
  if (!a->IsObject()) Fail("O endereço do cliente deve ser um objeto.");
  const char* notText = "Os campos do endereço devem ser textos.";
  TStore::TAddress addr;
  addr.City = Text(*a, "city", notText).value_or("");
  addr.Complement = Text(*a, "complement", notText).value_or("");
  addr.Neighborhood = Text(*a, "neighborhood", notText).value_or("");
  addr.State = Text(*a, "state", notText).value_or("");
  addr.Street = Text(*a, "street", notText).value_or("");
  addr.Zipcode = Text(*a, "zipcode", notText).value_or("");
  // The carnet sends the house number as a JSON number, the billet as text.
  if (const TValue* n = Member(*a, "number"); n && !n->IsNull()) {
    if (n->IsString()) {
      addr.Number.assign(n->GetString(), n->GetStringLength());
    } else if (n->IsNumber()) {
      // 0 is what a client's unfilled carnet address carries: no number.
      if (const auto i = Integral(*n)) {
        if (*i != 0) addr.Number = std::to_string(*i);
      } else {
        rapidjson::StringBuffer sb;
        TWriter w(sb);
        w.Double(n->GetDouble());
        addr.Number = sb.GetString();
      }
    } else {
      Fail("O número do endereço deve ser um número ou texto.");
    }
  }
  const bool empty = Trim(addr.City).empty() && Trim(addr.Complement).empty() &&
                     Trim(addr.Neighborhood).empty() && Trim(addr.Number).empty() &&
                     Trim(addr.State).empty() && Trim(addr.Street).empty() &&
                     Trim(addr.Zipcode).empty();
  if (empty) return std::nullopt;
  std::string zip;
  for (char c : addr.Zipcode) {
    if (c != '-' && c != '.') zip += c;
  }
  if (zip.size() != 8 || !std::all_of(zip.begin(), zip.end(), ::isdigit)) Fail("CEP inválido.");
  if (addr.State.size() != 2 || !std::all_of(addr.State.begin(), addr.State.end(), ::isalpha))
    Fail("UF do endereço inválida.");
  if (Trim(addr.Street).empty() || Trim(addr.City).empty())
    Fail("Informe a rua e a cidade do endereço.");
  return addr;
}

TStore::TCustomer ReadCustomer(const TValue& ACustomer) {
  if (!ACustomer.IsObject()) Fail("Informe os dados do cliente (customer).");
  const char* notText = "Os dados do cliente devem ser textos.";
  TStore::TCustomer c;
  const auto name = Text(ACustomer, "name", notText);
  if (IsBlank(name)) Fail("O nome do cliente é obrigatório.");
  if (Utf8Length(*name) > 255) Fail("O nome do cliente deve ter no máximo 255 caracteres.");
  c.Name = *name;

  const auto cpf = Text(ACustomer, "cpf", notText);
  if (!IsBlank(cpf)) {
    const auto digits = NormalizeCpf(*cpf);
    if (!digits) Fail("CPF inválido.");
    c.Cpf = *digits;
  }
  if (const TValue* jp = Member(ACustomer, "juridical_person"); jp && !jp->IsNull()) {
    if (!jp->IsObject()) Fail("O campo juridical_person deve ser um objeto.");
    const auto cnpj = Text(*jp, "cnpj", notText);
    if (!IsBlank(cnpj)) {
      const auto digits = NormalizeCnpj(*cnpj);
      if (!digits) Fail("CNPJ inválido.");
      const auto corporate = Text(*jp, "corporate_name", notText);
      if (IsBlank(corporate)) Fail("Informe a razão social da pessoa jurídica.");
      c.Cnpj = *digits;
      c.CorporateName = *corporate;
    }
  }
  if (c.Cpf.empty() && c.Cnpj.empty())
    Fail("Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ).");

  const auto email = Text(ACustomer, "email", notText);
  if (!IsBlank(email)) {
    if (!IsValidEmail(*email)) Fail("E-mail do cliente inválido.");
    c.Email = *email;
  }
  const auto phone = Text(ACustomer, "phone_number", notText);
  if (!IsBlank(phone)) {
    const bool digits = std::all_of(phone->begin(), phone->end(), ::isdigit);
    if (!digits || phone->size() < 10 || phone->size() > 11)
      Fail("Telefone inválido: informe DDD e número, somente dígitos.");
    c.PhoneNumber = *phone;
  }
  const auto birth = Text(ACustomer, "birth", notText);
  if (!IsBlank(birth)) {
    const auto day = ParseDate(*birth);
    if (!day || *day > TodayLocal()) Fail("Data de nascimento inválida.");
    c.Birth = *birth;
  }
  c.Address = ReadAddress(ACustomer, "address");
  ReadAddress(ACustomer, "post_office_address");  // checked, not kept
  return c;
}

std::vector<std::string> ReadInstructions(const TValue& AObject) {
  const TValue* list = Member(AObject, "instructions");
  std::vector<std::string> out;
  if (!list || list->IsNull()) return out;
  const char* notList = "O campo instructions deve ser uma lista de textos.";
  if (!list->IsArray()) Fail(notList);
  if (list->Size() > 4) Fail("Informe no máximo 4 instruções.");
  for (const TValue& line : list->GetArray()) {
    if (!line.IsString()) Fail(notList);
    std::string text(line.GetString(), line.GetStringLength());
    if (Utf8Length(text) > 90) Fail("Cada instrução deve ter no máximo 90 caracteres.");
    out.push_back(std::move(text));
  }
  return out;
}

void CheckDiscountAndConfigurations(const TValue& ABillet) {
  if (const TValue* d = Member(ABillet, "discount"); d && !d->IsNull()) {
    if (!d->IsObject()) Fail("O campo discount deve ser um objeto.");
    const TValue* value = Member(*d, "value");
    const auto v = value && !value->IsNull() ? Integral(*value) : std::optional<int64_t>(0);
    if (!v || *v < 0) Fail("O valor do desconto deve ser um número inteiro não negativo.");
    const auto type = Text(*d, "type", "O tipo do desconto deve ser um texto.");
    // An all-empty discount (value 0) means none.
    if (*v > 0 && type != "currency" && type != "percentage")
      Fail("Tipo de desconto inválido: use currency ou percentage.");
    if (*v > 0 && type == "percentage" && *v > 10000)
      Fail("O desconto percentual deve ser de no máximo 10000 (100%).");
  }
  if (const TValue* c = Member(ABillet, "configurations"); c && !c->IsNull()) {
    if (!c->IsObject()) Fail("O campo configurations deve ser um objeto.");
    for (const char* key : {"fine", "interest"}) {
      const TValue* v = Member(*c, key);
      if (v && !v->IsNull() && (!v->IsNumber() || v->GetDouble() < 0))
        Fail("Multa e juros devem ser números não negativos.");
    }
  }
}

std::string ReadEmailBody(std::string_view ABody) {
  const auto doc = ParseObject(ABody);
  const auto email = Text(doc, "email", "O campo email deve ser um texto.");
  if (IsBlank(email)) Fail("Informe o e-mail (email).");
  if (!IsValidEmail(*email)) Fail("E-mail inválido.");
  return *email;
}

std::string ReadDescriptionBody(std::string_view ABody) {
  const auto doc = ParseObject(ABody);
  const auto text = Text(doc, "description", "O campo description deve ser um texto.");
  if (IsBlank(text)) Fail("Informe a descrição (description).");
  if (Utf8Length(*text) > 255) Fail("A descrição deve ter no máximo 255 caracteres.");
  return *text;
}

void WriteHistory(TWriter& W, const std::vector<TStore::THistory>& AHistory) {
  W.StartArray();
  for (const auto& h : AHistory) {
    W.StartObject();
    W.Key("created_at");
    Str(W, h.CreatedAt);
    W.Key("message");
    Str(W, h.Message);
    W.EndObject();
  }
  W.EndArray();
}

// A carnet's parcels. The creation answer holds each parcel number as text
// and adds the parcel's value; the lookup holds the number as a number.
enum class TParcelForm { Creation, Lookup };

void WriteParcels(TWriter& W, const std::map<int64_t, TStore::TCharge>& ACharges,
                  const std::vector<int64_t>& AIds, TParcelForm AForm) {
  W.StartArray();
  for (int64_t id : AIds) {
    const TStore::TCharge& c = ACharges.at(id);
    W.StartObject();
    W.Key("barcode");
    Str(W, c.Billet->Barcode);
    W.Key("charge_id");
    W.Int64(c.ID);
    W.Key("expire_at");
    Str(W, c.Billet->ExpireAt);
    W.Key("parcel");
    if (AForm == TParcelForm::Creation)
      Str(W, std::to_string(c.Parcel));
    else
      W.Int(c.Parcel);
    W.Key("status");
    Str(W, c.Status);
    W.Key("url");
    Str(W, c.Billet->Link);
    if (AForm == TParcelForm::Creation) {
      W.Key("value");
      W.Int64(c.Total);
    }
    W.EndObject();
  }
  W.EndArray();
}

void WriteItems(TWriter& W, const std::vector<TStore::TItem>& AItems) {
  W.StartArray();
  for (const auto& it : AItems) {
    W.StartObject();
    W.Key("amount");
    W.Int64(it.Amount);
    W.Key("name");
    Str(W, it.Name);
    W.Key("value");
    W.Int64(it.Value);
    W.EndObject();
  }
  W.EndArray();
}

void WriteAddress(TWriter& W, const std::optional<TStore::TAddress>& AAddress) {
  if (!AAddress) {
    W.Null();
    return;
  }
  const auto& a = *AAddress;
  W.StartObject();
  W.Key("city");
  Str(W, a.City);
  W.Key("complement");
  Str(W, a.Complement);
  W.Key("neighborhood");
  Str(W, a.Neighborhood);
  W.Key("number");
  Str(W, a.Number);
  W.Key("state");
  Str(W, a.State);
  W.Key("street");
  Str(W, a.Street);
  W.Key("zipcode");
  Str(W, a.Zipcode);
  W.EndObject();
}

void WriteJuridicalPerson(TWriter& W, const TStore::TCustomer& C) {
  if (C.Cnpj.empty()) return;
  W.Key("juridical_person");
  W.StartObject();
  W.Key("cnpj");
  Str(W, C.Cnpj);
  W.Key("corporate_name");
  Str(W, C.CorporateName);
  W.EndObject();
}

void WriteEvents(TWriter& W, const std::vector<TStore::TEvent>& AEvents) {
  W.StartArray();
  for (const auto& e : AEvents) {
    W.StartObject();
    W.Key("created_at");
    Str(W, e.CreatedAt);
    W.Key("id");
    W.Int64(e.Id);
    W.Key("identifiers");
    W.StartObject();
    if (e.CarnetID != 0) {
      W.Key("carnet_id");
      W.Int64(e.CarnetID);
    }
    if (e.ChargeID != 0) {
      W.Key("charge_id");
      W.Int64(e.ChargeID);
    }
    W.EndObject();
    W.Key("status");
    W.StartObject();
    W.Key("current");
    Str(W, e.Status);
    W.EndObject();
    W.Key("type");
    Str(W, e.Type);
    W.EndObject();
  }
  W.EndArray();
}

std::string Money(int64_t ACents) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "R$ %lld,%02lld", static_cast<long long>(ACents / 100),
                static_cast<long long>(ACents % 100));
  return buf;
}

}  // namespace

std::string FlatError(int ACode, std::string_view AError, std::string_view ADescription) {
  rapidjson::StringBuffer sb;
  TWriter w(sb);
  w.StartObject();
  w.Key("code");
  w.Int(ACode);
  w.Key("error");
  Str(w, AError);
  w.Key("error_description");
  Str(w, ADescription);
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

std::string NestedError(std::string_view AError, std::string_view AMessage,
                        std::string_view AProperty) {
  rapidjson::StringBuffer sb;
  TWriter w(sb);
  w.StartObject();
  w.Key("code");
  w.Int(500);
  w.Key("error");
  Str(w, AError);
  w.Key("error_description");
  w.StartObject();
  w.Key("message");
  Str(w, AMessage);
  w.Key("property");
  Str(w, AProperty);
  w.EndObject();
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

TStore::TStore(TStoreConfig AConfig) : FConfig(std::move(AConfig)), FRandom(FConfig.Seed) {
  FNextChargeID = 1001 + static_cast<int64_t>(FRandom.Next() % 900) * 10;
  FNextCarnetID = 501 + static_cast<int64_t>(FRandom.Next() % 400);
}

// ---- helpers on state ------------------------------------------------------

TStore::TCharge& TStore::FindCharge(std::string_view AId) {
  auto it = FCharges.find(ParseID(AId));
  if (it == FCharges.end()) Fail("Cobrança não encontrada.", "charge_not_found");
  return it->second;
}

TStore::TCarnet& TStore::FindCarnet(std::string_view AId) {
  auto it = FCarnets.find(ParseID(AId));
  if (it == FCarnets.end()) Fail("Carnê não encontrado.", "carnet_not_found");
  return it->second;
}

TStore::TCharge& TStore::FindParcel(TCarnet& ACarnet, std::string_view AParcel) {
  const int64_t n = ParseID(AParcel);
  if (n < 1 || n > static_cast<int64_t>(ACarnet.ChargeIDs.size()))
    Fail("Parcela não encontrada.", "parcel_not_found");
  return FCharges.at(ACarnet.ChargeIDs[static_cast<size_t>(n - 1)]);
}

TStore::TEvent TStore::NewEvent(std::string AType, int64_t AChargeID, int64_t ACarnetID,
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
  FNotifications[token] = AStream;
  FTokenOrder.push_back(token);
  FLogLines.push_back("notification " + token + summary);
  if (!IsBlank(AUrl)) FOutgoing.push_back(TOutgoingNotification{*AUrl, token});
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

namespace {
int64_t ReadDueDate(const TValue& AObject) {
  const auto text = Text(AObject, "expire_at", "O campo expire_at deve ser um texto.");
  if (IsBlank(text)) Fail("Informe a data de vencimento (expire_at).");
  const auto day = ParseDate(*text);
  if (!day) Fail("Data de vencimento inválida: use o formato AAAA-MM-DD.");
  return *day;
}
}  // namespace

std::string TStore::ParcelLink(const TCharge& ACharge) const {
  return FConfig.BaseUrl + "/billet/" + std::to_string(ACharge.ID);
}

void TStore::IssueBillet(TCharge& ACharge, int64_t ADueDays,
                         std::vector<std::string> AInstructions) {
  TBillet b;
  b.Barcode = TypedLine(BilletBarcode(ACharge.ID, ACharge.Total, ADueDays));
  b.ExpireAt = FormatDate(ADueDays);
  b.Link = ParcelLink(ACharge);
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
    return TAnswer{200, Success([&](TWriter& w) {
                     w.StartObject();
                     w.Key("charge_id");
                     w.Int64(stored.ID);
                     w.Key("created_at");
                     Str(w, stored.CreatedAt);
                     w.Key("status");
                     Str(w, stored.Status);
                     w.Key("total");
                     w.Int64(stored.Total);
                     w.EndObject();
                   })};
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
    const TValue* customer = Member(*billet, "customer");
    if (!customer || !customer->IsObject()) Fail("Informe os dados do cliente (customer).");
    TCustomer cust = ReadCustomer(*customer);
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
    return TAnswer{200, Success([&](TWriter& w) {
                     w.StartObject();
                     w.Key("barcode");
                     Str(w, c.Billet->Barcode);
                     w.Key("charge_id");
                     w.Int64(c.ID);
                     w.Key("expire_at");
                     Str(w, c.Billet->ExpireAt);
                     w.Key("link");
                     Str(w, c.Billet->Link);
                     w.Key("payment");
                     Str(w, "banking_billet");
                     w.Key("status");
                     Str(w, c.Status);
                     w.Key("total");
                     w.Int64(c.Total);
                     w.EndObject();
                   })};
  });
}

std::string TStore::ChargeDetailJson(const TCharge& C) const {
  const TCarnet* carnet = C.CarnetID ? &FCarnets.at(C.CarnetID) : nullptr;
  return Success([&](TWriter& w) {
    w.StartObject();
    if (carnet) {
      w.Key("carnet");
      w.StartObject();
      w.Key("carnet_id");
      w.Int64(carnet->ID);
      w.Key("status");
      Str(w, carnet->Status);
      w.EndObject();
    }
    w.Key("charge_id");
    w.Int64(C.ID);
    w.Key("created_at");
    Str(w, C.CreatedAt);
    w.Key("custom_id");
    OptStr(w, carnet ? carnet->CustomID : C.CustomID);
    w.Key("customer");
    if (!C.Customer) {
      w.Null();
    } else {
      const TCustomer& cu = *C.Customer;
      w.StartObject();
      if (carnet) {
        w.Key("address");
        WriteAddress(w, cu.Address);
      }
      w.Key("cpf");
      NonEmptyOrNull(w, cu.Cpf);
      if (!carnet) {
        w.Key("email");
        NonEmptyOrNull(w, cu.Email);
      }
      WriteJuridicalPerson(w, cu);
      w.Key("name");
      Str(w, cu.Name);
      w.Key("phone_number");
      NonEmptyOrNull(w, cu.PhoneNumber);
      w.EndObject();
    }
    w.Key("history");
    WriteHistory(w, C.History);
    w.Key("items");
    WriteItems(w, C.Items);
    w.Key("notification_url");
    OptStr(w, carnet ? carnet->NotificationUrl : C.NotificationUrl);
    if (!carnet) {
      w.Key("paid_value");
      w.Int64(C.PaidValue);
    }
    w.Key("payment");
    if (!C.Billet) {
      w.Null();
    } else {
      w.StartObject();
      w.Key(carnet ? "carnet" : "banking_billet");
      w.StartObject();
      w.Key("barcode");
      Str(w, C.Billet->Barcode);
      w.Key("expire_at");
      Str(w, C.Billet->ExpireAt);
      if (carnet) {
        w.Key("parcel");
        w.Int(C.Parcel);
        w.Key("url");
      } else {
        w.Key("link");
      }
      Str(w, C.Billet->Link);
      w.EndObject();
      w.Key("created_at");
      Str(w, C.Billet->CreatedAt);
      w.Key("method");
      Str(w, carnet ? "carnet" : "banking_billet");
      w.EndObject();
    }
    w.Key("status");
    Str(w, C.Status);
    w.Key("total");
    w.Int64(C.Total);
    w.EndObject();
  });
}

TAnswer TStore::GetCharge(std::string_view AId) {
  return Guard([&] { return TAnswer{200, ChargeDetailJson(FindCharge(AId))}; });
}

TAnswer TStore::CancelCharge(std::string_view AId) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    CancelChargeCore(c, c.CarnetID ? "A parcela" : "A cobrança");
    return TAnswer{200, CodeOk()};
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
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::UpdateChargeBillet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    RedateCore(FindCharge(AId), ABody);
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::ResendChargeBillet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    const std::string email = ReadEmailBody(ABody);
    if (!c.Billet || c.Status != "waiting")
      Fail("Somente boletos aguardando pagamento podem ser reenviados.");
    c.History.push_back({NowText(), "Boleto reenviado para " + email});
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::AddChargeHistory(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    c.History.push_back({NowText(), ReadDescriptionBody(ABody)});
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::MarkChargePaid(std::string_view AId) {
  return Guard([&] {
    TCharge& c = FindCharge(AId);
    if (c.Status != "waiting") Fail("Somente cobranças aguardando pagamento podem ser pagas.");
    SetPaid(c);
    return TAnswer{200, CodeOk()};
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
    const TValue* customer = Member(doc, "customer");
    if (!customer || !customer->IsObject()) Fail("Informe os dados do cliente (customer).");
    TCustomer cust = ReadCustomer(*customer);
    const int64_t due = ReadDueDate(doc);
    CheckDueDate(due);
    const TValue* repeatsValue = Member(doc, "repeats");
    const auto repeats = repeatsValue ? Integral(*repeatsValue) : std::nullopt;
    if (!repeats || *repeats < 1 || *repeats > 12)
      Fail("O número de parcelas (repeats) deve estar entre 1 e 12.");
    bool split = false;
    if (const TValue* s = Member(doc, "split_items"); s && !s->IsNull()) {
      if (!s->IsBool()) Fail("O campo split_items deve ser verdadeiro ou falso.");
      split = s->GetBool();
    }
    if (split && items.Total < *repeats) Fail("O valor total é menor que o número de parcelas.");
    auto instructions = ReadInstructions(doc);
    const auto meta = ReadCreationMetadata(doc);

    TCarnet k;
    k.ID = FNextCarnetID++;
    k.CreatedAt = NowText();
    k.Status = "active";
    k.CustomID = meta.CustomID;
    k.NotificationUrl = meta.NotificationUrl;
    k.Repeats = static_cast<int>(*repeats);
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

    return TAnswer{200, Success([&](TWriter& w) {
                     w.StartObject();
                     w.Key("carnet_id");
                     w.Int64(stored.ID);
                     w.Key("charges");
                     WriteParcels(w, FCharges, stored.ChargeIDs, TParcelForm::Creation);
                     w.Key("cover");
                     Str(w, FConfig.BaseUrl + "/carnet/" + std::to_string(stored.ID) + "/cover");
                     w.Key("link");
                     Str(w, FConfig.BaseUrl + "/carnet/" + std::to_string(stored.ID));
                     w.Key("status");
                     Str(w, stored.Status);
                     w.EndObject();
                   })};
  });
}

TAnswer TStore::GetCarnet(std::string_view AId) {
  return Guard([&] {
    const TCarnet& k = FindCarnet(AId);
    return TAnswer{200, Success([&](TWriter& w) {
                     w.StartObject();
                     w.Key("carnet_id");
                     w.Int64(k.ID);
                     w.Key("charges");
                     WriteParcels(w, FCharges, k.ChargeIDs, TParcelForm::Lookup);
                     w.Key("cover");
                     Str(w, FConfig.BaseUrl + "/carnet/" + std::to_string(k.ID) + "/cover");
                     w.Key("created_at");
                     Str(w, k.CreatedAt);
                     w.Key("custom_id");
                     OptStr(w, k.CustomID);
                     w.Key("history");
                     WriteHistory(w, k.History);
                     w.Key("notification_url");
                     OptStr(w, k.NotificationUrl);
                     w.Key("repeats");
                     w.Int(k.Repeats);
                     w.Key("split_items");
                     w.Bool(k.SplitItems);
                     w.Key("status");
                     Str(w, k.Status);
                     w.Key("value");
                     w.Int64(k.Value);
                     w.EndObject();
                   })};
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
    return TAnswer{200, CodeOk()};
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
    return TAnswer{200, CodeOk()};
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
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::CancelParcel(std::string_view AId, std::string_view AParcel) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    TCharge& c = FindParcel(k, AParcel);
    if (k.Status == "canceled") Fail("O carnê está cancelado.");
    CancelChargeCore(c, "A parcela");
    k.History.push_back({NowText(), "Parcela " + std::to_string(c.Parcel) + " cancelada"});
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::ResendCarnet(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    const std::string email = ReadEmailBody(ABody);
    if (k.Status != "active") Fail("Somente carnês ativos podem ser reenviados.");
    k.History.push_back({NowText(), "Carnê reenviado para " + email});
    return TAnswer{200, CodeOk()};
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
    return TAnswer{200, CodeOk()};
  });
}

TAnswer TStore::AddCarnetHistory(std::string_view AId, std::string_view ABody) {
  return Guard([&] {
    TCarnet& k = FindCarnet(AId);
    k.History.push_back({NowText(), ReadDescriptionBody(ABody)});
    return TAnswer{200, CodeOk()};
  });
}

// ---- notifications and pages -----------------------------------------------

TAnswer TStore::GetNotification(std::string_view AToken) const {
  return Guard([&] {
    auto it = FNotifications.find(AToken);
    if (it == FNotifications.end()) Fail("Notificação não encontrada.", "notification_not_found");
    return TAnswer{200, Success([&](TWriter& w) { WriteEvents(w, it->second); })};
  });
}

std::optional<std::string> TStore::BilletPage(std::string_view AChargeID) const {
  auto it = FCharges.find(ParseID(AChargeID));
  if (it == FCharges.end() || !it->second.Billet) return std::nullopt;
  const TCharge& c = it->second;
  std::string html =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Boleto " +
      std::to_string(c.ID) + "</title></head><body><h1>Boleto de teste (sandbox)</h1>";
  html +=
      "<p>Cobrança " + std::to_string(c.ID) + " &mdash; situação: " + HtmlEscape(c.Status) + "</p>";
  if (c.Customer) html += "<p>Pagador: " + HtmlEscape(c.Customer->Name) + "</p>";
  html += "<p>Vencimento: " + HtmlEscape(c.Billet->ExpireAt) + "</p><p>Valor: " + Money(c.Total) +
          "</p><p><code>" + HtmlEscape(c.Billet->Barcode) + "</code></p><ul>";
  for (const auto& line : c.Billet->Instructions) html += "<li>" + HtmlEscape(line) + "</li>";
  html += "</ul><p>Documento sem valor: gerado pelo sandbox local.</p></body></html>\n";
  return html;
}

std::optional<std::string> TStore::CarnetPage(std::string_view ACarnetID, bool ACover) const {
  auto it = FCarnets.find(ParseID(ACarnetID));
  if (it == FCarnets.end()) return std::nullopt;
  const TCarnet& k = it->second;
  std::string html =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Carnê " +
      std::to_string(k.ID) + "</title></head><body><h1>" + (ACover ? "Capa do carnê " : "Carnê ") +
      std::to_string(k.ID) + " (sandbox)</h1><p>Pagador: " + HtmlEscape(k.Customer.Name) +
      "</p><p>Situação: " + HtmlEscape(k.Status) + "</p>";
  if (!ACover) {
    html += "<ol>";
    for (int64_t id : k.ChargeIDs) {
      const TCharge& c = FCharges.at(id);
      html += "<li>" + HtmlEscape(c.Billet->ExpireAt) + " &mdash; " + Money(c.Total) + " &mdash; " +
              HtmlEscape(c.Status) + " &mdash; <code>" + HtmlEscape(c.Billet->Barcode) +
              "</code></li>";
    }
    html += "</ol>";
  }
  html += "<p>Documento sem valor: gerado pelo sandbox local.</p></body></html>\n";
  return html;
}

void TStore::SeedDemoData(const std::string& ADefaultToken) {
  const std::string due = FormatDate(TodayLocal() + 30);
  auto mustOk = [](const TAnswer& AAnswer) {
    if (AAnswer.Status != 200) throw std::logic_error("demo data refused: " + AAnswer.Body);
    rapidjson::Document doc;
    doc.Parse(AAnswer.Body.c_str());
    return doc["data"].IsObject() && doc["data"].HasMember("charge_id")
               ? doc["data"]["charge_id"].GetInt64()
           : doc["data"].IsObject() && doc["data"].HasMember("carnet_id")
               ? doc["data"]["carnet_id"].GetInt64()
               : 0;
  };
  const std::string payBody =
      "{\"payment\":{\"banking_billet\":{\"customer\":{\"birth\":\"1977-01-15\",\"cpf\":"
      "\"52998224725\",\"email\":\"maria.souza@example.com\",\"name\":\"MARIA SOUZA\","
      "\"phone_number\":\"11987654321\"},\"expire_at\":\"" +
      due + "\",\"instructions\":[\"Não receber após o vencimento\"]}}}";

  const int64_t waiting = mustOk(CreateCharge(
      "{\"items\":[{\"amount\":1,\"name\":\"Descrição do item da transação\",\"value\":15152}],"
      "\"metadata\":{\"custom_id\":\"0001\",\"notification_url\":\"\"}}"));
  mustOk(PayCharge(std::to_string(waiting), payBody));

  const int64_t paid =
      mustOk(CreateCharge("{\"items\":[{\"amount\":2,\"name\":\"Camiseta\",\"value\":4990}],"
                          "\"metadata\":{\"custom_id\":\"0002\",\"notification_url\":\"\"}}"));
  mustOk(PayCharge(std::to_string(paid), payBody));
  MarkChargePaid(paid);

  const int64_t carnet = mustOk(CreateCarnet(
      "{\"items\":[{\"amount\":1,\"name\":\"TESTE CARNE\",\"value\":1500}],\"customer\":{"
      "\"address\":{\"city\":\"São Paulo\",\"complement\":\"Apto 12\",\"neighborhood\":"
      "\"Centro\",\"number\":123,\"state\":\"SP\",\"street\":\"Rua das Flores\",\"zipcode\":"
      "\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"JOSÉ PEREIRA\",\"phone_number\":"
      "\"11912345678\"},\"expire_at\":\"" +
      due +
      "\",\"repeats\":3,\"split_items\":false,\"instructions\":[\"Linha 1\"],\"metadata\":{"
      "\"custom_id\":\"000001\",\"notification_url\":\"\"}}"));

  std::vector<TEvent> events = FCharges.at(waiting).Events;
  const auto& paidEvents = FCharges.at(paid).Events;
  events.insert(events.end(), paidEvents.begin(), paidEvents.end());
  const auto& carnetEvents = FCarnets.at(carnet).Events;
  events.insert(events.end(), carnetEvents.begin(), carnetEvents.end());
  std::sort(events.begin(), events.end(),
            [](const TEvent& a, const TEvent& b) { return a.Id < b.Id; });
  FNotifications[ADefaultToken] = std::move(events);
  FTokenOrder.push_back(ADefaultToken);
  FLogLines.push_back("notification " + ADefaultToken + " (seeded)");
}

std::vector<TOutgoingNotification> TStore::TakeOutgoing() {
  return std::exchange(FOutgoing, {});
}

std::vector<std::string> TStore::TakeLogLines() {
  return std::exchange(FLogLines, {});
}

}  // namespace PagvelaSandbox::Detail

#include "RequestReaders.h"

#include "Calendar.h"
#include "Documents.h"
#include "Text.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace PagvelaSandbox::Detail {
namespace {

// Upper bound of a billet value: the typed line has ten digits for it.
constexpr int64_t MaxTotalCents = 9999999999LL;

size_t Utf8Length(std::string_view AText) {
  return static_cast<size_t>(std::count_if(AText.begin(), AText.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void CheckNotificationUrl(const std::optional<std::string>& AUrl) {
  if (IsBlank(AUrl)) return;
  const std::string& url = *AUrl;
  const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  const bool clean = std::none_of(url.begin(), url.end(),
                                  [](char c) { return static_cast<unsigned char>(c) <= 32; });
  if (!scheme || !clean || url.size() > 255)
    Fail("A URL de notificação deve ser um endereço http ou https válido.");
}

// ACustomer[AKey] as an address: absent or null is none. Attached, it is
// taken at its word, so every field but the complement must be filled; the
// carnet's record alone (AUnfilledIsNone) sends one unfilled, with number 0,
// when the payer gave none, and that means none.
std::optional<TAddress> ReadAddress(const TValue& ACustomer, const char* AKey,
                                    bool AUnfilledIsNone) {
  const TValue* a = Member(ACustomer, AKey);
  if (!a || a->IsNull()) return std::nullopt;
  if (!a->IsObject()) Fail("O endereço do cliente deve ser um objeto.");
  const char* notText = "Os campos do endereço devem ser textos.";
  TAddress addr;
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
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        w.Double(n->GetDouble());
        addr.Number = sb.GetString();
      }
    } else {
      Fail("O número do endereço deve ser um número ou texto.");
    }
  }
  struct TRequired {
    const std::string* Value;
    const char *Key, *Name;
  };
  const TRequired Required[] = {
      {&addr.Street, "street", "a rua"},
      {&addr.Number, "number", "o número"},
      {&addr.Neighborhood, "neighborhood", "o bairro"},
      {&addr.City, "city", "a cidade"},
      {&addr.State, "state", "a UF"},
      {&addr.Zipcode, "zipcode", "o CEP"},
  };
  const bool Unfilled =
      Trim(addr.Complement).empty() &&
      std::all_of(std::begin(Required), std::end(Required),
                  [](const TRequired& AField) { return Trim(*AField.Value).empty(); });
  if (Unfilled && AUnfilledIsNone) return std::nullopt;
  const char* Which = std::string_view(AKey) == "address" ? "endereço" : "endereço postal";
  for (const TRequired& Field : Required) {
    if (Trim(*Field.Value).empty())
      Fail("Informe " + std::string(Field.Name) + " do " + Which + " (" + AKey + "." + Field.Key +
           ").");
  }
  std::string zip;
  for (char c : addr.Zipcode) {
    if (c != '-' && c != '.') zip += c;
  }
  if (zip.size() != 8 || !std::all_of(zip.begin(), zip.end(), ::isdigit)) Fail("CEP inválido.");
  if (addr.State.size() != 2 || !std::all_of(addr.State.begin(), addr.State.end(), ::isalpha))
    Fail("UF do endereço inválida.");
  return addr;
}

}  // namespace

rapidjson::Document ParseObject(std::string_view ABody) {
  rapidjson::Document doc;
  // Iterative parsing: deeply nested input must not exhaust the stack.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(ABody.data(),
                                                                                    ABody.size());
  if (doc.HasParseError()) Fail("O corpo da requisição não é um JSON válido.", "invalid_json");
  if (!doc.IsObject()) Fail("O corpo da requisição deve ser um objeto JSON.", "invalid_json");
  return doc;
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

const TValue* Member(const TValue& AObject, const char* AKey) {
  if (!AObject.IsObject()) return nullptr;
  auto it = AObject.FindMember(AKey);
  return it == AObject.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string> Text(const TValue& AObject, const char* AKey,
                                std::string_view AMessage) {
  const TValue* v = Member(AObject, AKey);
  if (!v || v->IsNull()) return std::nullopt;
  if (!v->IsString()) Fail(AMessage);
  return std::string(v->GetString(), v->GetStringLength());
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

TItemsRead ReadItems(const TValue& ABody) {
  const TValue* items = Member(ABody, "items");
  if (!items || items->IsNull() || (items->IsArray() && items->Empty()))
    Fail("Informe ao menos um item.");
  if (!items->IsArray()) Fail("O campo items deve ser uma lista de itens.");
  if (items->Size() > 100) Fail("Informe no máximo 100 itens.");
  TItemsRead read;
  for (const TValue& item : items->GetArray()) {
    if (!item.IsObject()) Fail("Cada item deve ser um objeto com amount, name e value.");
    TItem it;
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

TCustomer ReadCustomer(const TValue& AObject, const char* AKey, TPayerForm AForm) {
  const TValue* customer = Member(AObject, AKey);
  if (!customer || !customer->IsObject()) Fail("Informe os dados do cliente (customer).");
  const char* notText = "Os dados do cliente devem ser textos.";
  TCustomer c;
  const auto name = Text(*customer, "name", notText);
  if (IsBlank(name)) Fail("O nome do cliente é obrigatório.");
  if (Utf8Length(*name) > 255) Fail("O nome do cliente deve ter no máximo 255 caracteres.");
  c.Name = *name;

  const auto cpf = Text(*customer, "cpf", notText);
  if (!IsBlank(cpf)) {
    const auto digits = NormalizeCpf(*cpf);
    if (!digits) Fail("CPF inválido.");
    c.Cpf = *digits;
  }
  if (const TValue* jp = Member(*customer, "juridical_person"); jp && !jp->IsNull()) {
    if (!jp->IsObject()) Fail("O campo juridical_person deve ser um objeto.");
    // Attached, the company is the payer, whatever else the customer says.
    const auto cnpj = Text(*jp, "cnpj", notText);
    if (IsBlank(cnpj)) Fail("Informe o CNPJ da pessoa jurídica (juridical_person.cnpj).");
    const auto digits = NormalizeCnpj(*cnpj);
    if (!digits) Fail("CNPJ inválido.");
    const auto corporate = Text(*jp, "corporate_name", notText);
    if (IsBlank(corporate))
      Fail("Informe a razão social da pessoa jurídica (juridical_person.corporate_name).");
    c.Cnpj = *digits;
    c.CorporateName = *corporate;
  }
  if (c.Cpf.empty() && c.Cnpj.empty())
    Fail("Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ).");

  const auto email = Text(*customer, "email", notText);
  if (!IsBlank(email)) {
    if (!IsValidEmail(*email)) Fail("E-mail do cliente inválido.");
    c.Email = *email;
  }
  const auto phone = Text(*customer, "phone_number", notText);
  if (!IsBlank(phone)) {
    const bool digits = std::all_of(phone->begin(), phone->end(), ::isdigit);
    if (!digits || phone->size() < 10 || phone->size() > 11)
      Fail("Telefone inválido: informe DDD e número, somente dígitos.");
    c.PhoneNumber = *phone;
  }
  const auto birth = Text(*customer, "birth", notText);
  if (!IsBlank(birth)) {
    const auto day = ParseDate(*birth);
    if (!day || *day > TodayLocal()) Fail("Data de nascimento inválida.");
    c.Birth = *birth;
  }
  const bool UnfilledIsNone = AForm == TPayerForm::Carnet;
  c.Address = ReadAddress(*customer, "address", UnfilledIsNone);
  ReadAddress(*customer, "post_office_address", UnfilledIsNone);  // checked, not kept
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
    // Attached, a discount is given: an empty one is no way to say there is none.
    if (IsBlank(type)) Fail("Informe o tipo do desconto (discount.type): currency ou percentage.");
    if (type != "currency" && type != "percentage")
      Fail("Tipo de desconto inválido: use currency ou percentage.");
    if (type == "percentage" && *v > 10000)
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

int64_t ReadDueDate(const TValue& AObject) {
  const auto text = Text(AObject, "expire_at", "O campo expire_at deve ser um texto.");
  if (IsBlank(text)) Fail("Informe a data de vencimento (expire_at).");
  const auto day = ParseDate(*text);
  if (!day) Fail("Data de vencimento inválida: use o formato AAAA-MM-DD.");
  return *day;
}

int ReadRepeats(const TValue& ABody) {
  const TValue* value = Member(ABody, "repeats");
  const auto repeats = value ? Integral(*value) : std::nullopt;
  if (!repeats || *repeats < 1 || *repeats > 12)
    Fail("O número de parcelas (repeats) deve estar entre 1 e 12.");
  return static_cast<int>(*repeats);
}

bool ReadSplitItems(const TValue& ABody) {
  const TValue* split = Member(ABody, "split_items");
  if (!split || split->IsNull()) return false;
  if (!split->IsBool()) Fail("O campo split_items deve ser verdadeiro ou falso.");
  return split->GetBool();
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

}  // namespace PagvelaSandbox::Detail

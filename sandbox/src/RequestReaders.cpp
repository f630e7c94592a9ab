/*
 * Turns JSON request bodies into checked values, each refused through Fail with a Portuguese
 * message. ParseObject parses with a depth-bounded reader and demands an object. Member, Text and
 * Integral are the building blocks of every reader, and they treat a missing member and a null one
 * alike. The readers for items, metadata, customer and address, instructions, discount, due date,
 * repeats and split flag each check kinds, ranges and lengths. Lengths of text are counted in
 * UTF-8 code points, not bytes.
 */
#include "RequestReaders.h"

#include "Calendar.h"
#include "Documents.h"
#include "PVJsonReader.h"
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

// Counts bytes that are not continuation bytes (10xxxxxx). For example, "ção" is 5 bytes and
// counts as 3.
size_t Utf8Length(std::string_view AText) {
  return static_cast<size_t>(std::count_if(AText.begin(), AText.end(), [](char C) {
    return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
  }));
}

void CheckNotificationUrl(const std::optional<std::string>& AUrl) {
  if (IsBlank(AUrl)) return;
  const std::string& Url = *AUrl;
  const bool Scheme = Url.rfind("http://", 0) == 0 || Url.rfind("https://", 0) == 0;
  const bool Clean = std::none_of(Url.begin(), Url.end(),
                                  [](char C) { return static_cast<unsigned char>(C) <= 32; });
  if (!Scheme || !Clean || Url.size() > 255)
    Fail("A URL de notificação deve ser um endereço http ou https válido.");
}

// ACustomer[AKey] as an address: absent or null is none. Attached, it is
// taken at its word, so every field but the complement must be filled; the
// carnet's record alone (AUnfilledIsNone) sends one unfilled, with number 0,
// when the payer gave none, and that means none.
std::optional<TAddress> ReadAddress(const TValue& ACustomer, const char* AKey,
                                    bool AUnfilledIsNone) {
  const TValue* A = Member(ACustomer, AKey);
  if (!A || A->IsNull()) return std::nullopt;
  if (!A->IsObject()) Fail("O endereço do cliente deve ser um objeto.");
  const char* NotText = "Os campos do endereço devem ser textos.";
  TAddress Addr;
  Addr.City = Text(*A, "city", NotText).value_or("");
  Addr.Complement = Text(*A, "complement", NotText).value_or("");
  Addr.Neighborhood = Text(*A, "neighborhood", NotText).value_or("");
  Addr.State = Text(*A, "state", NotText).value_or("");
  Addr.Street = Text(*A, "street", NotText).value_or("");
  Addr.Zipcode = Text(*A, "zipcode", NotText).value_or("");
  // The carnet sends the house number as a JSON number, the billet as text.
  if (const TValue* N = Member(*A, "number"); N && !N->IsNull()) {
    if (N->IsString()) {
      Addr.Number.assign(N->GetString(), N->GetStringLength());
    } else if (N->IsNumber()) {
      // 0 is what a client's unfilled carnet address carries: no number.
      if (const auto I = Integral(*N)) {
        if (*I != 0) Addr.Number = std::to_string(*I);
      } else {
        rapidjson::StringBuffer Sb;
        rapidjson::Writer<rapidjson::StringBuffer> W(Sb);
        W.Double(N->GetDouble());
        Addr.Number = Sb.GetString();
      }
    } else {
      Fail("O número do endereço deve ser um número ou texto.");
    }
  }
  struct TRequired {
    const std::string* Value;
    const char *Key, *Name;
  };
  // The order of this table is the order in which missing fields are reported, street first.
  const TRequired Required[] = {
      {&Addr.Street, "street", "a rua"},
      {&Addr.Number, "number", "o número"},
      {&Addr.Neighborhood, "neighborhood", "o bairro"},
      {&Addr.City, "city", "a cidade"},
      {&Addr.State, "state", "a UF"},
      {&Addr.Zipcode, "zipcode", "o CEP"},
  };
  // The address counts as unfilled only when the complement and all six required fields are blank.
  const bool Unfilled =
      Trim(Addr.Complement).empty() &&
      std::all_of(std::begin(Required), std::end(Required),
                  [](const TRequired& AField) { return Trim(*AField.Value).empty(); });
  if (Unfilled && AUnfilledIsNone) return std::nullopt;
  const char* Which = std::string_view(AKey) == "address" ? "endereço" : "endereço postal";
  for (const TRequired& Field : Required) {
    if (Trim(*Field.Value).empty())
      Fail("Informe " + std::string(Field.Name) + " do " + Which + " (" + AKey + "." + Field.Key +
           ").");
  }
  // Dots and hyphens are stripped only for the check, so "01310-100" is tested as "01310100" while
  // Zipcode keeps the text as sent.
  std::string Zip;
  for (char C : Addr.Zipcode) {
    if (C != '-' && C != '.') Zip += C;
  }
  if (Zip.size() != 8 || !std::all_of(Zip.begin(), Zip.end(), ::isdigit)) Fail("CEP inválido.");
  // The UF must be exactly two letters, in either case.
  if (Addr.State.size() != 2 || !std::all_of(Addr.State.begin(), Addr.State.end(), ::isalpha))
    Fail("UF do endereço inválida.");
  return Addr;
}

}  // namespace

// The encoding flag makes invalid UTF-8 a parse failure, and both failures carry the code
// "invalid_json".
rapidjson::Document ParseObject(std::string_view ABody) {
  rapidjson::Document Doc;
  // The bounded reader: deeply nested input must not exhaust the stack.
  if (!PVLib::Detail::ParseJsonDocument<rapidjson::kParseValidateEncodingFlag>(ABody, Doc))
    Fail("O corpo da requisição não é um JSON válido.", "invalid_json");
  if (!Doc.IsObject()) Fail("O corpo da requisição deve ser um objeto JSON.", "invalid_json");
  return Doc;
}

// A double is accepted only if it is finite, whole and below 9e15, where it converts exactly. So
// 150.0 gives 150 and 150.5 gives nullopt. A uint64 above the int64 range also gives nullopt.
std::optional<int64_t> Integral(const TValue& AValue) {
  if (AValue.IsInt64()) return AValue.GetInt64();
  if (AValue.IsDouble()) {
    const double D = AValue.GetDouble();
    if (std::isfinite(D) && D == std::floor(D) && std::fabs(D) < 9e15)
      return static_cast<int64_t>(D);
  }
  return std::nullopt;
}

const TValue* Member(const TValue& AObject, const char* AKey) {
  if (!AObject.IsObject()) return nullptr;
  auto It = AObject.FindMember(AKey);
  return It == AObject.MemberEnd() ? nullptr : &It->value;
}

std::optional<std::string> Text(const TValue& AObject, const char* AKey,
                                std::string_view AMessage) {
  const TValue* V = Member(AObject, AKey);
  if (!V || V->IsNull()) return std::nullopt;
  if (!V->IsString()) Fail(AMessage);
  return std::string(V->GetString(), V->GetStringLength());
}

// Whitespace-only text counts as blank, since blankness is judged after Trim.
bool IsBlank(const std::optional<std::string>& AText) {
  return !AText || Trim(*AText).empty();
}

// At most 15 digits cannot overflow int64. Leading zeros are accepted, so "007" gives 7.
int64_t ParseID(std::string_view ASegment) {
  if (ASegment.empty() || ASegment.size() > 15) return -1;
  int64_t Id = 0;
  for (char C : ASegment) {
    if (C < '0' || C > '9') return -1;
    Id = Id * 10 + (C - '0');
  }
  return Id;
}

TItemsRead ReadItems(const TValue& ABody) {
  const TValue* Items = Member(ABody, "items");
  // A missing list, a null list and an empty array all get the same message.
  if (!Items || Items->IsNull() || (Items->IsArray() && Items->Empty()))
    Fail("Informe ao menos um item.");
  if (!Items->IsArray()) Fail("O campo items deve ser uma lista de itens.");
  if (Items->Size() > 100) Fail("Informe no máximo 100 itens.");
  TItemsRead Read;
  for (const TValue& Item : Items->GetArray()) {
    if (!Item.IsObject()) Fail("Cada item deve ser um objeto com amount, name e value.");
    TItem It;
    const auto Name = Text(Item, "name", "O nome do item deve ser um texto.");
    if (IsBlank(Name)) Fail("O nome do item é obrigatório.");
    if (Utf8Length(*Name) > 255) Fail("O nome do item deve ter no máximo 255 caracteres.");
    It.Name = *Name;
    const TValue* Value = Member(Item, "value");
    // A missing value, or one with a fraction, is refused like one out of range.
    const auto Cents = Value ? Integral(*Value) : std::nullopt;
    if (!Cents || *Cents < 1 || *Cents > MaxTotalCents)
      Fail("O valor do item deve ser um número inteiro positivo, em centavos.");
    It.Value = *Cents;
    // When amount is absent or null, It.Amount keeps the value TItem starts with.
    if (const TValue* Amount = Member(Item, "amount"); Amount && !Amount->IsNull()) {
      const auto N = Integral(*Amount);
      if (!N || *N < 1 || *N > 1000000)
        Fail("A quantidade do item deve ser um número inteiro positivo.");
      It.Amount = *N;
    }
    Read.Total += It.Amount * It.Value;  // both bounded, no overflow
    // The total is checked after every item, so before each addition it is at most MaxTotalCents.
    // The largest addition, 10^6 × 9999999999, is about 10^16, far inside int64.
    if (Read.Total > MaxTotalCents) Fail("O valor total excede o limite permitido para um boleto.");
    Read.Items.push_back(std::move(It));
  }
  return Read;
}

TMetadataRead ReadMetadataFields(const TValue& AObject) {
  TMetadataRead M;
  // The Has flags tell a key that was sent from one that was not. A custom_id sent as null gives
  // HasCustomID true and CustomID nullopt.
  if (Member(AObject, "custom_id")) {
    M.HasCustomID = true;
    M.CustomID = Text(AObject, "custom_id", "O campo custom_id deve ser um texto.");
    if (M.CustomID && Utf8Length(*M.CustomID) > 255)
      Fail("O campo custom_id deve ter no máximo 255 caracteres.");
  }
  if (Member(AObject, "notification_url")) {
    M.HasNotificationUrl = true;
    M.NotificationUrl =
        Text(AObject, "notification_url", "O campo notification_url deve ser um texto.");
    CheckNotificationUrl(M.NotificationUrl);
  }
  return M;
}

TMetadataRead ReadCreationMetadata(const TValue& ABody) {
  const TValue* Meta = Member(ABody, "metadata");
  // A missing or null metadata gives an empty read, with both Has flags false.
  if (!Meta || Meta->IsNull()) return {};
  if (!Meta->IsObject()) Fail("O campo metadata deve ser um objeto.");
  return ReadMetadataFields(*Meta);
}

TCustomer ReadCustomer(const TValue& AObject, const char* AKey, TPayerForm AForm) {
  const TValue* Customer = Member(AObject, AKey);
  if (!Customer || !Customer->IsObject()) Fail("Informe os dados do cliente (customer).");
  const char* NotText = "Os dados do cliente devem ser textos.";
  TCustomer C;
  const auto Name = Text(*Customer, "name", NotText);
  if (IsBlank(Name)) Fail("O nome do cliente é obrigatório.");
  if (Utf8Length(*Name) > 255) Fail("O nome do cliente deve ter no máximo 255 caracteres.");
  C.Name = *Name;

  const auto Cpf = Text(*Customer, "cpf", NotText);
  if (!IsBlank(Cpf)) {
    const auto Digits = NormalizeCpf(*Cpf);
    if (!Digits) Fail("CPF inválido.");
    C.Cpf = *Digits;
  }
  if (const TValue* Jp = Member(*Customer, "juridical_person"); Jp && !Jp->IsNull()) {
    if (!Jp->IsObject()) Fail("O campo juridical_person deve ser um objeto.");
    // Attached, the company is the payer, whatever else the customer says.
    const auto Cnpj = Text(*Jp, "cnpj", NotText);
    if (IsBlank(Cnpj)) Fail("Informe o CNPJ da pessoa jurídica (juridical_person.cnpj).");
    const auto Digits = NormalizeCnpj(*Cnpj);
    if (!Digits) Fail("CNPJ inválido.");
    const auto Corporate = Text(*Jp, "corporate_name", NotText);
    if (IsBlank(Corporate))
      Fail("Informe a razão social da pessoa jurídica (juridical_person.corporate_name).");
    C.Cnpj = *Digits;
    C.CorporateName = *Corporate;
  }
  if (C.Cpf.empty() && C.Cnpj.empty())
    Fail("Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ).");

  const auto Email = Text(*Customer, "email", NotText);
  if (!IsBlank(Email)) {
    if (!IsValidEmail(*Email)) Fail("E-mail do cliente inválido.");
    C.Email = *Email;
  }
  const auto Phone = Text(*Customer, "phone_number", NotText);
  if (!IsBlank(Phone)) {
    // A phone number must be 10 or 11 digits only, for example "11987654321".
    const bool Digits = std::all_of(Phone->begin(), Phone->end(), ::isdigit);
    if (!Digits || Phone->size() < 10 || Phone->size() > 11)
      Fail("Telefone inválido: informe DDD e número, somente dígitos.");
    C.PhoneNumber = *Phone;
  }
  const auto Birth = Text(*Customer, "birth", NotText);
  if (!IsBlank(Birth)) {
    const auto Day = ParseDate(*Birth);
    // The birth date must parse and may not be after today. It is stored as the text that was
    // sent.
    if (!Day || *Day > TodayLocal()) Fail("Data de nascimento inválida.");
    C.Birth = *Birth;
  }
  // Only a carnet's record treats a fully unfilled address as none. A billet's unfilled address is
  // refused field by field.
  const bool UnfilledIsNone = AForm == TPayerForm::Carnet;
  C.Address = ReadAddress(*Customer, "address", UnfilledIsNone);
  ReadAddress(*Customer, "post_office_address", UnfilledIsNone);  // checked, not kept
  return C;
}

// Absent or null gives an empty list. Otherwise at most 4 texts are allowed, each of at most 90
// code points.
std::vector<std::string> ReadInstructions(const TValue& AObject) {
  const TValue* List = Member(AObject, "instructions");
  std::vector<std::string> Out;
  if (!List || List->IsNull()) return Out;
  const char* NotList = "O campo instructions deve ser uma lista de textos.";
  if (!List->IsArray()) Fail(NotList);
  if (List->Size() > 4) Fail("Informe no máximo 4 instruções.");
  for (const TValue& Line : List->GetArray()) {
    if (!Line.IsString()) Fail(NotList);
    std::string Text(Line.GetString(), Line.GetStringLength());
    if (Utf8Length(Text) > 90) Fail("Cada instrução deve ter no máximo 90 caracteres.");
    Out.push_back(std::move(Text));
  }
  return Out;
}

void CheckDiscountAndConfigurations(const TValue& ABillet) {
  if (const TValue* D = Member(ABillet, "discount"); D && !D->IsNull()) {
    if (!D->IsObject()) Fail("O campo discount deve ser um objeto.");
    const TValue* Value = Member(*D, "value");
    // A missing or null value is read as 0, so a discount with only a type passes.
    const auto V = Value && !Value->IsNull() ? Integral(*Value) : std::optional<int64_t>(0);
    if (!V || *V < 0) Fail("O valor do desconto deve ser um número inteiro não negativo.");
    const auto Type = Text(*D, "type", "O tipo do desconto deve ser um texto.");
    // Attached, a discount is given: an empty one is no way to say there is none.
    if (IsBlank(Type)) Fail("Informe o tipo do desconto (discount.type): currency ou percentage.");
    if (Type != "currency" && Type != "percentage")
      Fail("Tipo de desconto inválido: use currency ou percentage.");
    // The cap of 10000 stands for 100%, as the message says.
    if (Type == "percentage" && *V > 10000)
      Fail("O desconto percentual deve ser de no máximo 10000 (100%).");
  }
  if (const TValue* C = Member(ABillet, "configurations"); C && !C->IsNull()) {
    if (!C->IsObject()) Fail("O campo configurations deve ser um objeto.");
    for (const char* Key : {"fine", "interest"}) {
      const TValue* V = Member(*C, Key);
      // Fine and interest accept any non-negative number, whole or not.
      if (V && !V->IsNull() && (!V->IsNumber() || V->GetDouble() < 0))
        Fail("Multa e juros devem ser números não negativos.");
    }
  }
}

int64_t ReadDueDate(const TValue& AObject) {
  const auto Date = Text(AObject, "expire_at", "O campo expire_at deve ser um texto.");
  if (IsBlank(Date)) Fail("Informe a data de vencimento (expire_at).");
  const auto Day = ParseDate(*Date);
  if (!Day) Fail("Data de vencimento inválida: use o formato AAAA-MM-DD.");
  return *Day;
}

// Repeats has no default. A missing, fractional or out-of-range value is refused.
int ReadRepeats(const TValue& ABody) {
  const TValue* Value = Member(ABody, "repeats");
  const auto Repeats = Value ? Integral(*Value) : std::nullopt;
  if (!Repeats || *Repeats < 1 || *Repeats > 12)
    Fail("O número de parcelas (repeats) deve estar entre 1 e 12.");
  return static_cast<int>(*Repeats);
}

bool ReadSplitItems(const TValue& ABody) {
  const TValue* Split = Member(ABody, "split_items");
  if (!Split || Split->IsNull()) return false;
  // Only a JSON boolean is accepted, not 0 or 1.
  if (!Split->IsBool()) Fail("O campo split_items deve ser verdadeiro ou falso.");
  return Split->GetBool();
}

// The whole body must be an object holding a valid email.
std::string ReadEmailBody(std::string_view ABody) {
  const auto Doc = ParseObject(ABody);
  const auto Email = Text(Doc, "email", "O campo email deve ser um texto.");
  if (IsBlank(Email)) Fail("Informe o e-mail (email).");
  if (!IsValidEmail(*Email)) Fail("E-mail inválido.");
  return *Email;
}

// The whole body must be an object holding a non-blank description of at most 255 code points.
std::string ReadDescriptionBody(std::string_view ABody) {
  const auto Doc = ParseObject(ABody);
  const auto Description = Text(Doc, "description", "O campo description deve ser um texto.");
  if (IsBlank(Description)) Fail("Informe a descrição (description).");
  if (Utf8Length(*Description) > 255) Fail("A descrição deve ter no máximo 255 caracteres.");
  return *Description;
}

}  // namespace PagvelaSandbox::Detail

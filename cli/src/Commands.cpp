/*
 * Turns parsed command-line arguments into the payment library's operations, sends each through
 * the client and prints the answer in one of three modes: the raw answer for JSON, a bare
 * identifier for quiet, or an aligned report or one-line sentence otherwise. Each command checks
 * its arguments and throws TUsageError before anything is sent, builds the library's record or
 * call, sends it with Send and, unless in JSON mode, reads the answer back as the operation's
 * record. The commands that charges and carnets share run through one table, PairedRows, picked by
 * command, with Object supplying the noun and the display function. Notification lookups read the
 * events straight from the answer's JSON. TReport gathers rows and blocks and aligns them only
 * when printed, making every value printable as it is added.
 */
#include "Commands.h"

#include <PVJsonReader.h>
#include <PVOperations.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <utility>

#include "Diagnostics.h"
#include "TerminalText.h"
#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

// Columns on a terminal: UTF-8 continuation bytes take no room.
size_t Width(const std::string& AText) {
  // Counts every byte except those of the form 10xxxxxx, the UTF-8 continuation bytes, so each
  // code point counts once: "é" is two bytes but one column.
  return static_cast<size_t>(std::count_if(AText.begin(), AText.end(), [](char C) {
    return (static_cast<unsigned char>(C) & 0xc0) != 0x80;
  }));
}

// Aligned "key  value" lines; rows without a value are left out. Blocks are
// lists printed under a heading, their columns aligned too. Every value is
// made printable here, as most come from the API.
class TReport {
 public:
  void Row(const std::string& AKey, const std::string& AValue) {
    // An empty value drops the row, so callers can pass optional fields without checking them
    // first.
    if (!AValue.empty()) FRows.emplace_back(AKey, Printable(AValue));
  }
  void Block(const std::string& AHeading, std::vector<std::vector<std::string>> ALines) {
    // Cells are made printable in place before Print measures them, so the padding matches what is
    // actually shown.
    for (auto& Line : ALines)
      for (auto& Cell : Line) Cell = Printable(Cell);
    // An empty list drops the heading too, so an object with no history prints no "history" line
    // at all.
    if (!ALines.empty()) FBlocks.emplace_back(AHeading, std::move(ALines));
  }
  void Print(std::ostream& AOut) const {
    // Keys are aligned on the widest one: with "charge" and "notification url" (16 columns),
    // "charge" is followed by 16 - 6 + 2 = 12 spaces and the widest key by 2.
    size_t KeyWidth = 0;
    for (const auto& [Key, Value] : FRows) KeyWidth = std::max(KeyWidth, Width(Key));
    for (const auto& [Key, Value] : FRows)
      AOut << Key << std::string(KeyWidth - Width(Key) + 2, ' ') << Value << '\n';
    for (const auto& [Heading, Lines] : FBlocks) {
      AOut << Heading << '\n';
      // Each column's width is the widest cell at that index across the block; lines may differ in
      // length, so the vector grows to fit the longest line.
      std::vector<size_t> Widths;
      for (const auto& Line : Lines) {
        Widths.resize(std::max(Widths.size(), Line.size()));
        for (size_t I = 0; I < Line.size(); ++I) Widths[I] = std::max(Widths[I], Width(Line[I]));
      }
      for (const auto& Line : Lines) {
        // Each line starts with two spaces, this one and the one before the first cell; every cell
        // but the last is padded to its column width plus one space, so lines carry no trailing
        // spaces.
        std::string Text = " ";
        for (size_t I = 0; I < Line.size(); ++I)
          Text += " " + Line[I] +
                  (I + 1 < Line.size() ? std::string(Widths[I] - Width(Line[I]) + 1, ' ') : "");
        AOut << Text << '\n';
      }
    }
  }

 private:
  // Print shows all rows first and then the blocks, each in the order added, whatever order Row
  // and Block were called in.
  std::vector<std::pair<std::string, std::string>> FRows;
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> FBlocks;
};

using PVRequest::Detail::TCall;
using PVRequest::Detail::TOperation;

// Every request is an operation of the library's, sent as it describes it; the
// answer comes back as received, for --json.
std::string Send(PVClient::TPVClient& AClient, const TCall& ACall) {
  const TOperationName Name(ACall.Operation);
  // The call goes out with exactly the method, path and body the library's operation built, and
  // the answer string is returned unread.
  return AClient.Send(ACall.Method, ACall.Path, ACall.Body);
}

// The answer read as AOperation's record, as the library reads it.
template <class R>
std::unique_ptr<R> Read(const TOperation<R>& /*AOperation*/, const std::string& AAnswer) {
  // The operation argument only selects the record type R, so callers can write Read(Operation,
  // Answer) without naming the type.
  return PVRequest::Detail::ReadAnswer<R>(AAnswer);
}

// An identifier where the library takes a 32-bit one.
int32_t SmallId(std::string_view AWhat, const std::string& AText) {
  // ParseId validates the text first; only the upper bound is checked here, so 2147483647 passes
  // and 2147483648 is refused with the limit in the message.
  const int64_t Id = ParseId(AWhat, AText);
  if (Id > INT32_MAX)
    throw TUsageError(std::string(AWhat) + " " + AText + " is too large (at most " +
                      std::to_string(INT32_MAX) + ")");
  return static_cast<int32_t>(Id);
}

double Id(std::string_view AWhat, const std::string& AText) {
  // For library calls that take their identifier as a double; ParseId still does all the
  // validation.
  return static_cast<double>(ParseId(AWhat, AText));
}

}  // namespace

void PrintOutcome(TContext& C, const std::string& AAnswer, int64_t AId,
                  const std::string& ASentence) {
  // JSON mode shows the raw answer, quiet mode only the identifier the caller passes, and the
  // default mode the sentence, made printable because it may carry values from the arguments.
  if (C.Mode == TOutputMode::Json) return PrintAnswer(C.Out, AAnswer);
  if (C.Mode == TOutputMode::Quiet) {
    C.Out << AId << '\n';
    return;
  }
  C.Out << Printable(ASentence) << '\n';
}

namespace {

std::string Payer(const std::string& AName, const std::string& ACpf) {
  // No name means no payer row, since TReport::Row leaves out empty values; the CPF is appended in
  // parentheses only when present.
  if (AName.empty()) return {};
  return ACpf.empty() ? AName : AName + " (CPF " + ACpf + ")";
}

template <class TItems>
std::vector<std::vector<std::string>> ItemLines(const TItems& AItems) {
  std::vector<std::vector<std::string>> Lines;
  for (const auto& Item : AItems) {
    // Null entries in the record's item list are skipped.
    if (!Item) continue;
    // Four cells: quantity with " x", name, unit value and the line total, amount times value;
    // with amount 3 and value 250 the last cell is FormatReais(750).
    Lines.push_back({FormatId(Item->amount) + " x", Item->name, FormatReais(Item->value),
                     FormatReais(Item->amount * Item->value)});
  }
  return Lines;
}

// The charge's items use other member names than the carnet's.
struct TItemView {
  // Lowercase member names matching the carnet's items, so ItemLines works on both kinds.
  double amount;
  std::string name;
  double value;
};

// The date-times of an answer's data as written: the records keep only the
// instant, which loses whether the text carried a zone.
class TAnswerDates {
 public:
  // The parse result is not checked: when the answer is not an object with an object "data",
  // Data() yields null and every date comes back empty, which drops its row.
  explicit TAnswerDates(const std::string& AAnswer) {
    PVLib::Detail::ParseJsonDocument(AAnswer, FDoc);
  }
  std::string Created() const { return FormatWhen(Member(Data(), "created_at")); }
  // The index is a position in the answer's "history" array; an index past its end, or an entry
  // without a string created_at, gives an empty date.
  std::string History(size_t AIndex) const {
    const rapidjson::Value* Data = this->Data();
    if (!Data || !Data->HasMember("history") || !(*Data)["history"].IsArray()) return {};
    const auto& List = (*Data)["history"];
    return AIndex < List.Size()
               ? FormatWhen(Member(&List[static_cast<rapidjson::SizeType>(AIndex)], "created_at"))
               : std::string();
  }

 private:
  const rapidjson::Value* Data() const {
    if (!FDoc.IsObject() || !FDoc.HasMember("data")) return nullptr;
    return FDoc["data"].IsObject() ? &FDoc["data"] : nullptr;
  }
  // Returns the string with its stored length, embedded null bytes included, or empty when the
  // object, the key or a string value is missing.
  static std::string Member(const rapidjson::Value* AObject, const char* AKey) {
    if (!AObject || !AObject->IsObject()) return {};
    const auto It = AObject->FindMember(AKey);
    if (It == AObject->MemberEnd() || !It->value.IsString()) return {};
    return {It->value.GetString(), It->value.GetStringLength()};
  }
  rapidjson::Document FDoc;
};

template <class THistory>
std::vector<std::vector<std::string>> HistoryLines(const THistory& AHistory,
                                                   const TAnswerDates& ADates) {
  std::vector<std::vector<std::string>> Lines;
  for (size_t I = 0; I < AHistory.size(); ++I)
    if (AHistory[I]) Lines.push_back({ADates.History(I), AHistory[I]->message});
  return Lines;
}

std::vector<TItem> ReadItems(const std::vector<std::string>& ATexts) {
  // At least one item is required; each text goes to ParseItem, which throws on its own for a
  // malformed one.
  if (ATexts.empty()) throw TUsageError("give at least one --item name:quantity:price");
  std::vector<TItem> Items;
  for (const auto& Text : ATexts) Items.push_back(ParseItem(Text));
  return Items;
}

void CheckPayer(const TPayerArgs& P) {
  if (P.Name.empty()) throw TUsageError("--name is required");
  // Exactly one of CPF and CNPJ: both given and both missing are refused alike.
  if (P.Cpf.empty() == P.Cnpj.empty()) throw TUsageError("give either --cpf or --cnpj");
  // The corporate name is required with a CNPJ and refused without one.
  if (!P.Cnpj.empty() && P.CorporateName.empty())
    throw TUsageError("--cnpj needs --corporate-name");
  if (P.Cnpj.empty() && !P.CorporateName.empty())
    throw TUsageError("--corporate-name goes with --cnpj");
}

std::string ReadFile(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw TUsageError("cannot read " + APath);
  // Reads the whole file in binary mode, so the body goes out byte for byte.
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A line printed on the billet that the library's payment record does not
// carry: added to banking_billet in the body.
std::string WithBilletMessage(const std::string& ABody, const std::string& AMessage) {
  rapidjson::Document Doc;
  // The body is the one the library wrote for the payment record; if it does not parse, this
  // throws the library's exception rather than a usage error.
  if (!PVLib::Detail::ParseJsonDocument(ABody, Doc)) throw PVLib::EPVException("no JSON body");
  auto& Billet = Doc["payment"]["banking_billet"];
  // The message is copied with the document's allocator, so the document does not depend on
  // AMessage's storage; the result is written back compactly.
  Billet.AddMember("message", rapidjson::Value(AMessage.c_str(), Doc.GetAllocator()),
                   Doc.GetAllocator());
  rapidjson::StringBuffer Buffer;
  rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
  Doc.Accept(Writer);
  return {Buffer.GetString(), Buffer.GetSize()};
}

// The billet as the payment record carries it.
PVPaymentBillet::TPVPaymentBillet PaymentRecord(const TIssueBilletArgs& A) {
  PVPaymentBillet::TPVPaymentBillet Payment;
  // With --request the record is neither filled in nor checked: IssueBilletOperation replaces the
  // body with the file and keeps only the operation's method and path.
  if (!A.RequestFile.empty()) return Payment;
  if (A.ExpireAt.empty()) throw TUsageError("--expire-at is required");
  CheckPayer(A.Payer);
  // The same limit of four instruction lines as CarnetCreate.
  if (A.Instructions.size() > 4) throw TUsageError("at most 4 --instruction lines");

  // Filled in place through the record's sub-objects; the parts the command has no options for
  // (discount, configurations and both addresses) are emptied.
  auto& Billet = *Payment.payment->banking_billet;
  Billet.expire_at = ParseDate("--expire-at", A.ExpireAt);
  for (const auto& Line : A.Instructions) Billet.AddInstruction(Line);
  Billet.discount.reset();
  Billet.configurations.reset();
  auto& Customer = *Billet.customer;
  Customer.name = A.Payer.Name;
  Customer.cpf = A.Payer.Cpf;
  Customer.email = A.Payer.Email;
  Customer.phone_number = A.Payer.Phone;
  Customer.address.reset();
  Customer.post_office_address.reset();
  // Without a CNPJ the juridical person is emptied; with one it holds the CNPJ and the corporate
  // name that CheckPayer required.
  if (A.Payer.Cnpj.empty()) {
    Customer.juridical_person.reset();
  } else {
    Customer.juridical_person->cnpj = A.Payer.Cnpj;
    Customer.juridical_person->corporate_name = A.Payer.CorporateName;
  }
  return Payment;
}

// The library's payment operation. The record has no place for a message on
// the billet, nor for whatever a whole request file holds: with --message or
// --request the operation's method and path go out with that body instead.
TOperation<PVPaymentBillet::TPVPaymentBilletResponse> IssueBilletOperation(
    double AChargeID, const TIssueBilletArgs& A) {
  // Any billet option, --message included, conflicts with --request, which replaces the whole
  // body; this is checked before the file is even read.
  const bool BilletFlags = !A.ExpireAt.empty() || !A.Payer.Name.empty() || !A.Payer.Cpf.empty() ||
                           !A.Payer.Cnpj.empty() || !A.Payer.Email.empty() ||
                           !A.Payer.Phone.empty() || !A.Message.empty() || !A.Instructions.empty();
  if (!A.RequestFile.empty() && BilletFlags)
    throw TUsageError("--request replaces the billet options; give one or the other");
  // The operation is built even for --request so that its method and path are the library's;
  // PaymentRecord returns an unfilled record in that case.
  auto Operation = PVCharge::Detail::PayBillet(AChargeID, PaymentRecord(A));
  if (!A.RequestFile.empty()) {
    std::string Body = ReadFile(A.RequestFile);
    rapidjson::Document Doc;
    const PVLib::Detail::TJsonParse Parsed = PVLib::Detail::ParseJsonDocument(Body, Doc);
    // The file must parse and be an object holding an object "payment"; otherwise nothing is sent
    // and the reason goes into the message.
    if (!Parsed)
      throw TUsageError(A.RequestFile + " is not a JSON payment request: " + Parsed.Why());
    if (!Doc.IsObject() || !Doc.HasMember("payment") || !Doc["payment"].IsObject())
      throw TUsageError(A.RequestFile + " is not a JSON payment request ({\"payment\": {...}})");
    Operation.Call.Body = std::move(Body);
  } else if (!A.Message.empty()) {
    // With --message, the body the library wrote gains the message under payment.banking_billet.
    Operation.Call.Body = WithBilletMessage(Operation.Call.Body, A.Message);
  }
  return Operation;
}

PVCharge::TPVMetadata Metadata(const TTargetArgs& A) {
  // At least one of the two is required; the one not given is set as an empty string.
  if (A.CustomId.empty() && A.NotificationUrl.empty())
    throw TUsageError("give --custom-id, --notification-url or both");
  PVCharge::TPVMetadata Metadata;
  Metadata.custom_id = A.CustomId;
  Metadata.notification_url = A.NotificationUrl;
  return Metadata;
}

std::string Required(const std::string& AValue, const char* AOption) {
  // Returns the value so it can be used inline in the arguments of a library call.
  if (AValue.empty()) throw TUsageError(std::string(AOption) + " is required");
  return AValue;
}

int64_t Int(const rapidjson::Value& AObject, const char* AKey) {
  const auto It = AObject.FindMember(AKey);
  if (It == AObject.MemberEnd() || !It->value.IsNumber()) return 0;
  // A missing or non-numeric member reads as 0; a number that is not an int64, such as a fraction,
  // is rounded, so 12.6 reads as 13.
  return It->value.IsInt64() ? It->value.GetInt64() : std::llround(It->value.GetDouble());
}

std::string Text(const rapidjson::Value& AObject, const char* AKey) {
  const auto It = AObject.FindMember(AKey);
  // A missing or non-string member reads as empty.
  if (It == AObject.MemberEnd() || !It->value.IsString()) return {};
  return {It->value.GetString(), It->value.GetStringLength()};
}

}  // namespace

// ---------------------------------------------------------------------------

void RunAuth(const PVClient::TPVClientOptions& O, TOutputMode AMode, std::ostream& AOut) {
  PVClient::TPVClient Client(O);
  // Authorize throws when the credentials are refused, so nothing below runs unless they are
  // accepted.
  Client.Authorize();
  const double Lifetime = Client.TokenExpiresIn();

  // The host shown follows the same sandbox choice as the environment name.
  const std::string Environment = O.Sandbox ? "sandbox" : "production";
  const std::string& Host = O.Sandbox ? O.SandboxHost : O.ProductionHost;
  // Quiet mode prints nothing; success shows only in not throwing.
  if (AMode == TOutputMode::Quiet) return;
  if (AMode == TOutputMode::Json) {
    // Not the answer as received: it holds the token.
    rapidjson::StringBuffer Buffer;
    rapidjson::Writer<rapidjson::StringBuffer> W(Buffer);
    W.StartObject();
    W.Key("environment");
    W.String(Environment.c_str());
    W.Key("host");
    W.String(Host.c_str());
    W.Key("expires_in");
    // The lifetime is rounded to whole seconds.
    W.Int64(std::llround(Lifetime));
    W.EndObject();
    AOut << Buffer.GetString() << '\n';
    return;
  }
  TReport R;
  R.Row("environment", Environment);
  R.Row("host", Host);
  R.Row("credentials", "accepted");
  // The token itself is printed in no mode.
  R.Row("token", "valid for " + FormatId(Lifetime) + " s (not shown)");
  R.Print(AOut);
}

// ---------------------------------------------------------------------------
// Charges

void ChargeCreate(TContext& C, const TChargeCreateArgs& A) {
  PVCharge::TPVCharge Charge;
  // ReadItems throws when there are no items; the quantity and the cents become the library's
  // double amount and value.
  for (const auto& Item : ReadItems(A.Items)) {
    auto Line = std::make_unique<PVCharge::TPVChargeItem>();
    Line->Name = Item.Name;
    Line->Amount = static_cast<double>(Item.Quantity);
    Line->Value = static_cast<double>(Item.Cents);
    Charge.AddItem(std::move(Line));
  }
  // With no metadata option the record's metadata is emptied; otherwise both fields are set, the
  // one not given as an empty string.
  if (A.CustomId.empty() && A.NotificationUrl.empty()) {
    Charge.Metadata.reset();
  } else {
    Charge.Metadata->custom_id = A.CustomId;
    Charge.Metadata->notification_url = A.NotificationUrl;
  }
  const auto Operation = PVCharge::Detail::CreateCharge(Charge);
  const std::string Answer = Send(C.Client, Operation.Call);
  // JSON mode prints the answer before reading it, so an answer that does not fit the record still
  // shows.
  if (C.Mode == TOutputMode::Json) return PrintAnswer(C.Out, Answer);
  const auto Created = Read(Operation, Answer);
  const PVCharge::TPVChargeResponseData* D = Created ? Created->data.get() : nullptr;
  // An answer that reads as no record, or as a record without data, is an error in every mode but
  // JSON.
  if (!D) throw PVLib::EPVException("the answer holds no charge");
  if (C.Mode == TOutputMode::Quiet) {
    C.Out << FormatId(D->charge_id) << '\n';
    return;
  }
  TReport R;
  R.Row("charge", FormatId(D->charge_id));
  R.Row("status", D->status);
  R.Row("total", FormatReais(D->total));
  R.Row("created", TAnswerDates(Answer).Created());
  R.Print(C.Out);
}

void ChargeIssueBillet(TContext& C, const TIssueBilletArgs& A) {
  // The charge id is parsed before the billet options are checked, so a bad id is reported first.
  const auto Operation = IssueBilletOperation(Id("charge", A.Id), A);
  const std::string Answer = Send(C.Client, Operation.Call);
  if (C.Mode == TOutputMode::Json) return PrintAnswer(C.Out, Answer);
  const auto Issued = Read(Operation, Answer);
  const PVPaymentBillet::TPVPaymentBilletResponseData* D = Issued ? Issued->data.get() : nullptr;
  if (!D) throw PVLib::EPVException("the answer holds no billet");
  if (C.Mode == TOutputMode::Quiet) {
    C.Out << FormatId(D->charge_id) << '\n';
    return;
  }
  TReport R;
  R.Row("charge", FormatId(D->charge_id));
  R.Row("status", D->status);
  R.Row("total", FormatReais(D->total));
  R.Row("due date", D->expire_at);
  R.Row("barcode", D->barcode);
  R.Row("link", D->link);
  R.Print(C.Out);
}

void ChargeSetDueDate(TContext& C, const TTargetArgs& A) {
  // The charge id and the date are checked before anything is sent; the sentence uses the date as
  // ParseDate returned it.
  const int64_t Charge = ParseId("charge", A.Id);
  const std::string Due = ParseDate("--expire-at", Required(A.ExpireAt, "--expire-at"));
  const std::string Answer =
      Send(C.Client, PVCharge::Detail::BilletUpdate(static_cast<double>(Charge), Due).Call);
  PrintOutcome(C, Answer, Charge,
               "Billet of charge " + std::to_string(Charge) + " now due " + Due + ".");
}

// ---------------------------------------------------------------------------
// Carnets and parcels

void CarnetCreate(TContext& C, const TCarnetCreateArgs& A) {
  const auto Items = ReadItems(A.Items);
  // All checks run before the record is built, so a wrong option sends nothing.
  if (A.Repeats < 1 || A.Repeats > 12) throw TUsageError("--repeats must be from 1 to 12");
  CheckPayer(A.Payer);
  if (A.Instructions.size() > 4) throw TUsageError("at most 4 --instruction lines");

  PVCarnet::TPVCarnet Carnet;
  // Total of one parcel, amount times value summed over the items, used only by the warning below.
  double Cents = 0;
  for (const auto& Item : Items) {
    auto Line = std::make_unique<PVCarnet::TPVCarnetItem>();
    Line->name = Item.Name;
    Line->amount = static_cast<double>(Item.Quantity);
    Line->value = static_cast<double>(Item.Cents);
    Cents += Line->amount * Line->value;
    Carnet.AddItem(std::move(Line));
  }
  // Required throws before ParseDate ever sees an empty date.
  Carnet.Expire_at = ParseDate("--expire-at", Required(A.ExpireAt, "--expire-at"));
  Carnet.repeats = A.Repeats;
  Carnet.split_items = A.SplitItems;
  for (const auto& Line : A.Instructions) Carnet.AddInstruction(Line);
  auto& Customer = *Carnet.customer;
  Customer.name = A.Payer.Name;
  Customer.cpf = A.Payer.Cpf;
  Customer.phone_number = A.Payer.Phone;
  if (A.Payer.Cnpj.empty()) {
    Customer.juridical_person.reset();
  } else {
    Customer.juridical_person->cnpj = A.Payer.Cnpj;
    Customer.juridical_person->corporate_name = A.Payer.CorporateName;
  }
  if (A.CustomId.empty() && A.NotificationUrl.empty()) {
    Carnet.metadata.reset();
  } else {
    Carnet.metadata->custom_id = A.CustomId;
    Carnet.metadata->notification_url = A.NotificationUrl;
  }
  const auto Operation = PVCarnet::Detail::CreateCarnet(Carnet);

  // Without --split-items every parcel is a charge of all the items: a shop
  // that meant to divide the price would bill its customer several times over.
  if (A.Repeats > 1 && !A.SplitItems)
    C.Err << "pagvela: each of the " << A.Repeats
          << " parcels charges all items: " << FormatReaisGrouped(Cents) << " each, "
          << FormatReaisGrouped(Cents * A.Repeats) << " in all" << std::endl;

  // The warning above is written to the error stream before this request, so it shows in every
  // output mode; with items totalling 10000 and --repeats 3 it gives FormatReaisGrouped(10000)
  // each and FormatReaisGrouped(30000) in all.
  const std::string Answer = Send(C.Client, Operation.Call);
  if (C.Mode == TOutputMode::Json) return PrintAnswer(C.Out, Answer);
  const auto Created = Read(Operation, Answer);
  const PVCarnet::TPVCarneResponseData* D = Created ? Created->data.get() : nullptr;
  if (!D) throw PVLib::EPVException("the answer holds no carnet");
  if (C.Mode == TOutputMode::Quiet) {
    C.Out << FormatId(D->carnet_id) << '\n';
    return;
  }
  TReport R;
  R.Row("carnet", FormatId(D->carnet_id));
  R.Row("status", D->status);
  R.Row("link", D->link);
  R.Row("cover", D->cover);
  // One line per parcel: parcel, charge, status, due date, value and barcode; null parcels are
  // skipped.
  std::vector<std::vector<std::string>> Parcels;
  for (const auto& P : D->charges)
    if (P)
      Parcels.push_back({P->parcel, "charge " + FormatId(P->charge_id), P->status,
                         "due " + P->expire_at, FormatReais(P->value), P->barcode});
  R.Block("parcels", std::move(Parcels));
  R.Print(C.Out);
}

void ParcelSetDueDate(TContext& C, const TTargetArgs& A) {
  const int64_t Carnet = ParseId("carnet", A.Id);
  // Parcel numbers go to the library as 32-bit values, so larger ones are refused here, while the
  // carnet id stays 64-bit.
  const int32_t Parcel = SmallId("parcel", A.Parcel);
  const std::string Due = ParseDate("--expire-at", Required(A.ExpireAt, "--expire-at"));
  const std::string Answer =
      Send(C.Client, PVCarnet::Detail::UpdateParcel(static_cast<double>(Carnet), Parcel, Due).Call);
  PrintOutcome(C, Answer, Carnet,
               "Parcel " + std::to_string(Parcel) + " of carnet " + std::to_string(Carnet) +
                   " now due " + Due + ".");
}

void ParcelCancel(TContext& C, const TTargetArgs& A) {
  const int64_t Carnet = ParseId("carnet", A.Id);
  const int32_t Parcel = SmallId("parcel", A.Parcel);
  const std::string Answer =
      Send(C.Client, PVCarnet::Detail::CancelParcel(static_cast<double>(Carnet), Parcel).Call);
  PrintOutcome(
      C, Answer, Carnet,
      "Parcel " + std::to_string(Parcel) + " of carnet " + std::to_string(Carnet) + " canceled.");
}

void ParcelResend(TContext& C, const TTargetArgs& A) {
  const int64_t Carnet = ParseId("carnet", A.Id);
  const int32_t Parcel = SmallId("parcel", A.Parcel);
  // Required throws when --email is missing, before anything is sent.
  const std::string Answer =
      Send(C.Client, PVCarnet::Detail::ResendCarneParcel(static_cast<double>(Carnet), Parcel,
                                                         Required(A.Email, "--email"))
                         .Call);
  // Quiet mode prints the carnet id, not the parcel number.
  PrintOutcome(C, Answer, Carnet,
               "Parcel " + std::to_string(Parcel) + " of carnet " + std::to_string(Carnet) +
                   " sent to " + A.Email + ".");
}

// ---------------------------------------------------------------------------
// The commands a charge and a carnet share

namespace {

void ShowCharge(TContext& C, const std::string& AAnswer) {
  // Read as the charge detail record, whichever operation fetched the answer.
  const auto Detail = PVRequest::Detail::ReadAnswer<PVCharge::TPVChargeDetail>(AAnswer);
  const PVCharge::TPVChargeDetailData* D = Detail ? Detail->data.get() : nullptr;
  if (!D) throw PVLib::EPVException("the answer holds no charge");
  if (C.Mode == TOutputMode::Quiet) {
    C.Out << FormatId(D->charge_id) << '\n';
    return;
  }
  // The dates are read from the raw answer because the record keeps only instants.
  const TAnswerDates Dates(AAnswer);
  TReport R;
  R.Row("charge", FormatId(D->charge_id));
  R.Row("status", D->status);
  R.Row("custom id", D->custom_id);
  R.Row("total", FormatReais(D->total));
  R.Row("paid", FormatReais(D->paid_value));
  R.Row("created", Dates.Created());
  R.Row("notification url", D->notification_url);
  // The payer, payment and billet rows appear only when the answer carries those parts.
  if (D->customer) {
    R.Row("payer", Payer(D->customer->name, D->customer->cpf));
    R.Row("email", D->customer->email);
    R.Row("phone", D->customer->phone_number);
  }
  if (D->payment) {
    R.Row("payment", D->payment->method);
    if (const auto* B = D->payment->banking_billet.get()) {
      R.Row("due date", B->expire_at);
      R.Row("barcode", B->barcode);
      R.Row("link", B->link);
    }
  }
  // Charge items are copied into TItemView so ItemLines can use its lowercase members; holding
  // them by unique_ptr keeps ItemLines' null check and -> working.
  std::vector<std::unique_ptr<TItemView>> Items;
  for (const auto& I : D->items)
    if (I) Items.push_back(std::make_unique<TItemView>(TItemView{I->Amount, I->Name, I->Value}));
  R.Block("items", ItemLines(Items));
  R.Block("history", HistoryLines(D->history, Dates));
  R.Print(C.Out);
}

void ShowCarnet(TContext& C, const std::string& AAnswer) {
  const auto Detail = PVRequest::Detail::ReadAnswer<PVCarnet::TPVCarneDetail>(AAnswer);
  const PVCarnet::TPVCarneDetailData* D = Detail ? Detail->data.get() : nullptr;
  if (!D) throw PVLib::EPVException("the answer holds no carnet");
  if (C.Mode == TOutputMode::Quiet) {
    C.Out << FormatId(D->carnet_id) << '\n';
    return;
  }
  const TAnswerDates Dates(AAnswer);
  TReport R;
  R.Row("carnet", FormatId(D->carnet_id));
  R.Row("status", D->status);
  R.Row("custom id", D->custom_id);
  R.Row("value", FormatReais(D->value));
  // The parcel count is the carnet's repeats.
  R.Row("parcels", FormatId(D->repeats));
  R.Row("created", Dates.Created());
  R.Row("notification url", D->notification_url);
  R.Row("cover", D->cover);
  std::vector<std::vector<std::string>> Parcels;
  for (const auto& P : D->charges)
    if (P)
      Parcels.push_back({FormatId(P->parcel), "charge " + FormatId(P->charge_id), P->status,
                         "due " + P->expire_at, P->barcode});
  R.Block("parcels", std::move(Parcels));
  R.Block("history", HistoryLines(D->history, Dates));
  R.Print(C.Out);
}

// What differs between a charge and a carnet in the shared commands.
struct TObjectRow {
  const char* Noun;      // "charge", in the messages
  const char* SentWhat;  // what the resend e-mails
  // Shows an answer to Get in the default and quiet modes.
  void (*Show)(TContext&, const std::string&);
};

const TObjectRow& Object(TObject AObject) {
  // Built once on first call, so the returned references stay valid for the whole run.
  static const TObjectRow Charge{"charge", "Billet of charge", ShowCharge};
  static const TObjectRow Carnet{"carnet", "Carnet", ShowCarnet};
  // Any value other than Charge selects the carnet row.
  return AObject == TObject::Charge ? Charge : Carnet;
}

std::string Capitalised(std::string AText) {
  // Shifts the first byte from lowercase to uppercase ASCII: the nouns passed in, "charge" and
  // "carnet", become "Charge" and "Carnet".
  if (!AText.empty()) AText[0] = static_cast<char>(AText[0] - 'a' + 'A');
  return AText;
}

// One shared command: the library's operation on a charge and on a carnet, and
// the sentence that reports it done (none: the answer is shown).
using TCallOf = TCall (*)(const TTargetArgs&);
// Charge and Carnet build the call from the arguments, parsing and checking them as they go; a
// null Sentence means the answer is displayed with the object's Show.
struct TPairedRow {
  TPairedCommand Command;
  TCallOf Charge, Carnet;
  std::string (*Sentence)(const TObjectRow&, const std::string& AId, const TTargetArgs&);
};

// Searched by command in RunPaired, where only the first matching row runs.
const TPairedRow PairedRows[] = {
    {TPairedCommand::Get,
     [](const TTargetArgs& A) { return PVCharge::Detail::GetCharge(Id("charge", A.Id)).Call; },
     [](const TTargetArgs& A) { return PVCarnet::Detail::GetCarnet(SmallId("carnet", A.Id)).Call; },
     nullptr},
    {TPairedCommand::Cancel,
     [](const TTargetArgs& A) { return PVCharge::Detail::CancelCharge(Id("charge", A.Id)).Call; },
     [](const TTargetArgs& A) { return PVCarnet::Detail::CancelCarnet(Id("carnet", A.Id)).Call; },
     [](const TObjectRow& O, const std::string& AId, const TTargetArgs&) {
       return Capitalised(O.Noun) + " " + AId + " canceled.";
     }},
    {TPairedCommand::Resend,
     [](const TTargetArgs& A) {
       // Resend needs --email for both objects; Required throws before the call is built.
       return PVCharge::Detail::ResendCharge(Id("charge", A.Id), Required(A.Email, "--email")).Call;
     },
     [](const TTargetArgs& A) {
       return PVCarnet::Detail::ResendCarnet(Id("carnet", A.Id), Required(A.Email, "--email")).Call;
     },
     [](const TObjectRow& O, const std::string& AId, const TTargetArgs& A) {
       return std::string(O.SentWhat) + " " + AId + " sent to " + A.Email + ".";
     }},
    {TPairedCommand::AddHistory,
     [](const TTargetArgs& A) {
       // Adding a history line needs --description; Required throws before the call is built.
       return PVCharge::Detail::HistoryCharge(Id("charge", A.Id),
                                              Required(A.Description, "--description"))
           .Call;
     },
     [](const TTargetArgs& A) {
       return PVCarnet::Detail::HistoryCarnet(Id("carnet", A.Id),
                                              Required(A.Description, "--description"))
           .Call;
     },
     [](const TObjectRow& O, const std::string& AId, const TTargetArgs&) {
       return "Line added to the history of " + std::string(O.Noun) + " " + AId + ".";
     }},
    {TPairedCommand::SetMetadata,
     [](const TTargetArgs& A) {
       // Metadata throws unless --custom-id or --notification-url is given.
       return PVCharge::Detail::UpdateMetadata(Id("charge", A.Id), Metadata(A)).Call;
     },
     [](const TTargetArgs& A) {
       return PVCarnet::Detail::UpdateMetadata(Id("carnet", A.Id), Metadata(A)).Call;
     },
     [](const TObjectRow& O, const std::string& AId, const TTargetArgs&) {
       return "Metadata of " + std::string(O.Noun) + " " + AId + " updated.";
     }},
};

}  // namespace

void RunPaired(TContext& C, TPairedCommand ACommand, TObject AObject, const TTargetArgs& A) {
  const TObjectRow& O = Object(AObject);
  // The id is parsed once here, so a bad one fails before any request; the row's call parses it
  // again for the library.
  const int64_t Id = ParseId(O.Noun, A.Id);
  // A command with no row sends nothing and prints nothing.
  for (const TPairedRow& Row : PairedRows) {
    if (Row.Command != ACommand) continue;
    const std::string Answer =
        Send(C.Client, (AObject == TObject::Charge ? Row.Charge : Row.Carnet)(A));
    if (C.Mode == TOutputMode::Json) return PrintAnswer(C.Out, Answer);
    // Rows without a sentence (Get) display the answer; in quiet mode that prints the id read from
    // the answer, not the one parsed here.
    if (!Row.Sentence) return O.Show(C, Answer);
    // The sentence carries the parsed id in decimal, e.g. "Charge 42 canceled."
    return PrintOutcome(C, Answer, Id, Row.Sentence(O, std::to_string(Id), A));
  }
}

// ---------------------------------------------------------------------------
// Notifications

std::vector<TEvent> ReadEvents(const std::string& AAnswer) {
  rapidjson::Document Doc;
  // The raw JSON is read here, not a library record, so the carnet id and the status are kept.
  const PVLib::Detail::TJsonParse Read = PVLib::Detail::ParseJsonDocument(AAnswer, Doc);
  if (!Read) throw PVLib::EPVException("the answer holds no event list: " + Read.Why());
  if (!Doc.IsObject() || !Doc.HasMember("data") || !Doc["data"].IsArray())
    throw PVLib::EPVException("the answer holds no event list");
  std::vector<TEvent> Events;
  for (const auto& E : Doc["data"].GetArray()) {
    // Entries that are not objects are skipped; fields missing from the rest stay 0 or empty.
    if (!E.IsObject()) continue;
    TEvent Event;
    Event.Id = Int(E, "id");
    Event.CreatedAt = Text(E, "created_at");
    Event.Type = Text(E, "type");
    // "identifiers" and "status" are nested objects, and either may be absent.
    if (const auto It = E.FindMember("identifiers"); It != E.MemberEnd() && It->value.IsObject()) {
      Event.ChargeId = Int(It->value, "charge_id");
      Event.CarnetId = Int(It->value, "carnet_id");
    }
    if (const auto It = E.FindMember("status"); It != E.MemberEnd() && It->value.IsObject())
      Event.Status = Text(It->value, "current");
    Events.push_back(std::move(Event));
  }
  return Events;
}

std::string EventLine(const TEvent& AEvent) {
  const std::string When = FormatWhen(AEvent.CreatedAt);
  std::string What = AEvent.Type;
  // A carnet event names its carnet; any other type names its charge, with the carnet added when
  // non-zero, so type "charge" with charge 42 and carnet 7 reads "charge 42 (carnet 7)".
  if (AEvent.Type == "carnet") {
    What += " " + std::to_string(AEvent.CarnetId);
  } else {
    What += " " + std::to_string(AEvent.ChargeId);
    if (AEvent.CarnetId != 0) What += " (carnet " + std::to_string(AEvent.CarnetId) + ")";
  }
  // Two spaces separate date, subject and status; the whole line is made printable, as all of it
  // comes from the API.
  return Printable(When + "  " + What + "  " + AEvent.Status);
}

void PrintAnswer(std::ostream& AOut, const std::string& AAnswer) {
  AOut << PrintableJson(AAnswer);
  // The check looks at the raw answer, so a newline is added only when the answer itself does not
  // end in one.
  if (AAnswer.empty() || AAnswer.back() != '\n') AOut << '\n';
}

std::string LookUpNotification(PVClient::TPVClient& AClient, const std::string& AToken) {
  // The token goes out as the library's notification operation places it, and the answer comes
  // back unread.
  return Send(AClient, PVNotification::Detail::NotificationGet(AToken).Call);
}

void NotificationGet(TContext& C, const TTargetArgs& A) {
  // An empty token is refused before any request.
  if (A.Token.empty()) throw TUsageError("the notification token is empty");
  // The events are read here, not as the library's record, which keeps only
  // the charge's identifier.
  const std::string Answer = LookUpNotification(C.Client, A.Token);
  if (C.Mode == TOutputMode::Json) return PrintAnswer(C.Out, Answer);
  for (const auto& Event : ReadEvents(Answer)) {
    // Quiet mode prints one identifier per event, the carnet's for carnet events and the charge's
    // otherwise; an empty list prints nothing.
    if (C.Mode == TOutputMode::Quiet)
      C.Out << (Event.Type == "carnet" ? Event.CarnetId : Event.ChargeId) << '\n';
    else
      C.Out << EventLine(Event) << '\n';
  }
}

}  // namespace PagvelaCli

// Carnets over real HTTPS against the in-process sandbox: the life of a carnet
// and its parcels, the paths every operation writes, and failures under their
// labels.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "WireFixture.h"
#include "support/FailureOf.h"
#include "support/RefusalTable.h"

using PagvelaSandbox::TFaultKind;
using PVCarnet::TPVCarnet;

namespace PagvelaTest {
namespace {

// One request as the sandbox journal recorded it: HTTP method, target path and exact body text.
// Each part is compared on its own against the journal entries.
struct TSent {
  std::string Method, Target, Body;
};

// A person payer (the constructed juridical person left blank, so dropped).
std::unique_ptr<TPVCarnet> NewCarnet(const std::string& AExpireAt, double ARepeats) {
  // The single item has amount 1 and value 10000. Each parcel is read back at that value, and a
  // four-parcel carnet totals 40000 in the detail read.
  auto K = std::make_unique<TPVCarnet>();
  auto Item = std::make_unique<PVCarnet::TPVCarnetItem>();
  Item->amount = 1;
  Item->name = "Mensalidade";
  Item->value = 10000;
  K->AddItem(std::move(Item));
  // The customer and its address are dereferenced without a check, so they must already exist once
  // a TPVCarnet is constructed.
  auto& C = *K->customer;
  C.address->city = "São Paulo";
  C.address->complement = "Apto 12";
  C.address->neighborhood = "Centro";
  // The house number is set as a number here, but the parcel read returns it as the text "123".
  C.address->number = 123;
  C.address->state = "SP";
  C.address->street = "Rua das Flores";
  C.address->zipcode = "01001000";
  C.cpf = "52998224725";
  C.name = "José Pereira";
  C.phone_number = "11912345678";
  K->Expire_at = AExpireAt;
  // repeats is a double chosen by the caller. The refusal test passes 13 to reach the server's 1
  // to 12 limit.
  K->repeats = ARepeats;
  K->AddInstruction("Multa de 2% após o vencimento");
  K->metadata->custom_id = "C-1";
  return K;
}

std::string NewCarnetBody(const std::string& AExpireAt) {
  return R"({"items":[{"amount":1,"name":"Mensalidade","value":10000}],"customer":{"address":)"
         R"({"city":"S\u00E3o Paulo","complement":"Apto 12","neighborhood":"Centro","number":123,)"
         R"("state":"SP","street":"Rua das Flores","zipcode":"01001000"},"cpf":"52998224725",)"
         R"("name":"Jos\u00E9 Pereira","phone_number":"11912345678"},"expire_at":")" +
         AExpireAt +
         R"(","repeats":4,"split_items":false,"instructions":["Multa de 2% ap\u00F3s o )"
         R"(vencimento"],"metadata":{"custom_id":"C-1","notification_url":""}})";
}

template <class T>
std::string JsonOf(const std::unique_ptr<T>& AResult) {
  // Turns an answer into the JSON its record serializes to, or "nil" when the call returned null.
  // An empty answer and a decoded one can then be compared as plain strings.
  return AResult ? AResult->ToJsonString() : "nil";
}

// Gives this file's tests their own fixture name over TAuthorizedWireFixture, adding no members.
class TCarnetFlowFixture : public TAuthorizedWireFixture {};

}  // namespace

// Creates a four-parcel carnet, reads it and one parcel back, and runs seven maintenance steps. It
// then reads the carnet again and checks all eleven requests the sandbox journal recorded, in
// order.
TEST_F(TCarnetFlowFixture, WholeLifeOfACarnet) {
  const std::string Due = DaysFromToday(30);
  // Both dates lie in the future. This keeps the re-date step clear of the server's refusal of a
  // due date before today.
  const std::string NewDue = DaysFromToday(75);
  const std::string Mail = "jose@example.com";

  const auto Carnet = NewCarnet(Due, 4);
  const auto Created = Carnet->CreateCarnet();
  ASSERT_TRUE(Created && Created->data);
  EXPECT_EQ(Created->code, 200);
  // The blank juridical person is gone from the caller's carnet too.
  EXPECT_FALSE(Carnet->customer->juridical_person);
  // carnet_id is a double. Root formats it through long long, so an id of 17 gives "/v1/carnet/17"
  // rather than std::to_string(double)'s "17.000000".
  const double Id = Created->data->carnet_id;
  ASSERT_GT(Id, 0);
  const std::string Root = "/v1/carnet/" + std::to_string(static_cast<long long>(Id));
  ASSERT_EQ(Created->data->charges.size(), 4u);
  std::vector<double> ChargeIds;
  for (size_t I = 0; I < 4; ++I) {
    const auto& P = *Created->data->charges[I];
    // In the creation answer the parcel number is text ("1" to "4"). The detail read further down
    // returns it as a number.
    EXPECT_EQ(P.parcel, std::to_string(I + 1));
    EXPECT_EQ(P.status, "waiting");
    EXPECT_EQ(P.value, 10000);
    EXPECT_FALSE(P.barcode.empty());
    ChargeIds.push_back(P.charge_id);
  }
  // Only the first parcel is checked against Due; the later parcels' dates are not asserted.
  EXPECT_EQ(Created->data->charges[0]->expire_at, Due);

  // GetCarnet takes an int32_t while every other carnet operation here takes a double id, hence
  // the cast.
  auto Detail = TPVCarnet::GetCarnet(static_cast<int32_t>(Id));
  ASSERT_TRUE(Detail && Detail->data);
  {
    const auto& D = *Detail->data;
    EXPECT_EQ(D.carnet_id, Id);
    EXPECT_EQ(D.status, "active");
    EXPECT_EQ(D.repeats, 4);
    EXPECT_FALSE(D.split_items);
    EXPECT_EQ(D.custom_id, "C-1");
    // 4 parcels × 10000 = 40000.
    EXPECT_EQ(D.value, 40000);
    EXPECT_EQ(D.cover, Created->data->cover);
    ASSERT_EQ(D.charges.size(), 4u);
    for (size_t I = 0; I < 4; ++I) {
      EXPECT_EQ(D.charges[I]->parcel, static_cast<double>(I + 1));
      EXPECT_EQ(D.charges[I]->charge_id, ChargeIds[I]);
      EXPECT_EQ(D.charges[I]->url, Created->data->charges[I]->url);
    }
  }

  // Reads the second parcel (index 1, parcel number 2) as a charge of its own. The answer carries
  // a back-reference to its carnet and the carnet payment data.
  const auto Parcel = TPVCarnet::GetCharge(ChargeIds[1]);
  ASSERT_TRUE(Parcel && Parcel->data);
  {
    const auto& D = *Parcel->data;
    EXPECT_EQ(D.charge_id, ChargeIds[1]);
    ASSERT_TRUE(D.carnet);
    EXPECT_EQ(D.carnet->carnet_id, Id);
    EXPECT_EQ(D.carnet->status, "active");
    EXPECT_EQ(D.status, "waiting");
    EXPECT_EQ(D.total, 10000);
    EXPECT_EQ(D.custom_id, "C-1");
    ASSERT_TRUE(D.customer && D.customer->address);
    EXPECT_EQ(D.customer->name, "José Pereira");
    EXPECT_EQ(D.customer->address->number, "123");
    EXPECT_EQ(D.customer->address->city, "São Paulo");
    ASSERT_EQ(D.items.size(), 1u);
    EXPECT_EQ(D.items[0]->name, "Mensalidade");
    ASSERT_TRUE(D.payment && D.payment->carnet);
    EXPECT_EQ(D.payment->method, "carnet");
    // Here the parcel number is numeric and must be 2, matching the ChargeIds[1] that was looked
    // up.
    EXPECT_EQ(D.payment->carnet->parcel, 2);
    EXPECT_EQ(D.payment->carnet->barcode, Created->data->charges[1]->barcode);
    EXPECT_EQ(D.payment->carnet->url, Created->data->charges[1]->url);
  }

  PVCharge::TPVMetadata Metadata;
  Metadata.custom_id = "C-2";
  // The order matters. The journal expectations and the history message indexes below follow this
  // sequence, and the carnet cancel comes last so every earlier step acts on an active carnet.
  const std::vector<
      std::pair<std::string, std::function<std::unique_ptr<PVRequest::TPVCodeResponse>()>>>
      Steps = {
          {"re-date parcel 2", [&] { return TPVCarnet::UpdateParcel(Id, 2, NewDue); }},
          {"cancel parcel 3", [&] { return TPVCarnet::CancelParcel(Id, 3); }},
          {"resend parcel 1", [&] { return TPVCarnet::ResendCarneParcel(Id, 1, Mail); }},
          {"resend carnet", [&] { return TPVCarnet::ResendCarnet(Id, Mail); }},
          {"metadata", [&] { return TPVCarnet::UpdateMetadata(Id, Metadata); }},
          {"history", [&] { return TPVCarnet::HistoryCarnet(Id, "Cliente pediu segunda via"); }},
          {"cancel", [&] { return TPVCarnet::CancelCarnet(Id); }},
      };
  for (const auto& [Name, Step] : Steps) {
    const auto Answer = Step();
    // ASSERT_TRUE stops the test at the first null answer, and the streamed Name shows which step
    // gave it.
    ASSERT_TRUE(Answer) << Name;
    EXPECT_EQ(Answer->code, 200) << Name;
  }

  Detail = TPVCarnet::GetCarnet(static_cast<int32_t>(Id));
  ASSERT_TRUE(Detail && Detail->data);
  {
    const auto& D = *Detail->data;
    EXPECT_EQ(D.status, "canceled");
    EXPECT_EQ(D.custom_id, "C-2");
    ASSERT_EQ(D.charges.size(), 4u);
    // Cancelling the carnet leaves all four parcels "canceled", parcel 3 included although it was
    // cancelled on its own before. The parcel number is streamed to label any failure.
    for (const auto& C : D.charges) EXPECT_EQ(C->status, "canceled") << C->parcel;
    // Parcel 2 keeps its moved due date after cancellation, and parcel 1 keeps the original one.
    EXPECT_EQ(D.charges[1]->expire_at, NewDue);
    EXPECT_EQ(D.charges[0]->expire_at, Due);
    std::vector<std::string> Messages;
    for (const auto& H : D.history) Messages.push_back(H->message);
    // Eight entries: index 0 comes from creation and indexes 1 to 7 from the steps in order. So 1
    // is the re-date (holds NewDue), 2 the parcel-3 cancel (holds '3'), 3 and 4 the two resends
    // (hold the address), and 6 the free-text history exactly. Metadata (5) and cancel (7) are not
    // inspected.
    ASSERT_EQ(Messages.size(), 8u);
    EXPECT_NE(Messages[1].find(NewDue), std::string::npos) << Messages[1];
    EXPECT_NE(Messages[2].find('3'), std::string::npos) << Messages[2];
    EXPECT_NE(Messages[3].find(Mail), std::string::npos) << Messages[3];
    EXPECT_NE(Messages[4].find(Mail), std::string::npos) << Messages[4];
    EXPECT_EQ(Messages[6], "Cliente pediu segunda via");
  }

  // The parcel lookup goes to the charge path, not under the carnet root.
  const std::string Charge2 = "/v1/charge/" + std::to_string(static_cast<long long>(ChargeIds[1]));
  // Eleven requests: create, carnet read, parcel read, the seven steps, and the final read. Both
  // cancels are PUTs with an empty body.
  const std::vector<TSent> Expected = {
      {"POST", "/v1/carnet", NewCarnetBody(Due)},
      {"GET", Root, ""},
      {"GET", Charge2, ""},
      {"PUT", Root + "/parcel/2", R"({"expire_at":")" + NewDue + R"("})"},
      {"PUT", Root + "/parcel/3/cancel", ""},
      {"POST", Root + "/parcel/1/resend", R"({"email":"jose@example.com"})"},
      {"POST", Root + "/resend", R"({"email":"jose@example.com"})"},
      {"PUT", Root + "/metadata", R"({"custom_id":"C-2"})"},
      {"POST", Root + "/history", R"({"description":"Cliente pediu segunda via"})"},
      {"PUT", Root + "/cancel", ""},
      {"GET", Root, ""},
  };
  const auto J = Sandbox().Journal();
  // The count must match exactly, so the journal may hold nothing but this test's requests.
  ASSERT_EQ(J.size(), Expected.size());
  for (size_t I = 0; I < J.size(); ++I) {
    // SCOPED_TRACE tags any mismatch with the target of the entry being compared.
    SCOPED_TRACE(Expected[I].Target);
    EXPECT_EQ(J[I].Method, Expected[I].Method);
    EXPECT_EQ(J[I].Target, Expected[I].Target);
    EXPECT_EQ(J[I].Body, Expected[I].Body);
  }
}

// A company payer: CPF emptied and the juridical person filled in. The body must carry no "cpf"
// key at all, and the juridical person must sit just before "name".
TEST_F(TCarnetFlowFixture, CompanyPayerIsSentWithoutCpf) {
  const auto Carnet = NewCarnet(DaysFromToday(10), 2);
  Carnet->customer->cpf.clear();
  Carnet->customer->juridical_person->cnpj = "11222333000181";
  Carnet->customer->juridical_person->corporate_name = "Pereira Ltda";
  const auto Created = Carnet->CreateCarnet();
  ASSERT_TRUE(Created && Created->data);
  EXPECT_EQ(Created->data->charges.size(), 2u);
  const auto J = Sandbox().Journal();
  // Only the create request was sent, so the body checked is that request's.
  ASSERT_EQ(J.size(), 1u);
  EXPECT_EQ(J[0].Body.find("\"cpf\""), std::string::npos) << J[0].Body;
  EXPECT_NE(J[0].Body.find(R"("juridical_person":{"cnpj":"11222333000181",)"
                           R"("corporate_name":"Pereira Ltda"},"name")"),
            std::string::npos)
      << J[0].Body;
}

// Each refused call must fail with "<label> Error: <server description>". The labels are checked
// as the library writes them; CancelCarnet and CancelParcel share "ChargeCancel".
TEST_F(TCarnetFlowFixture, RefusalsCarryTheOperationsLabel) {
  const auto Created = NewCarnet(DaysFromToday(30), 3)->CreateCarnet();
  ASSERT_TRUE(Created && Created->data);
  const double Id = Created->data->carnet_id;
  // Parcel 2 is cancelled first so the table can reach the refusals for a cancelled parcel.
  // ASSERT_TRUE requires a non-null answer.
  ASSERT_TRUE(TPVCarnet::CancelParcel(Id, 2));
  // An id far above any created here, relied on as unknown to the sandbox.
  const double Unknown = 7654321;

  // Each entry's call is expected to fail with its text. Parcel 9 and parcel 0 fall outside the
  // carnet's three parcels, and 13 repeats goes beyond the server's limit of 12.
  ExpectRefusals({
      {"get unknown", [&] { TPVCarnet::GetCarnet(static_cast<int32_t>(Unknown)); },
       "GetCarne Error: Carnê não encontrado."},
      {"cancel unknown", [&] { TPVCarnet::CancelCarnet(Unknown); },
       "ChargeCancel Error: Carnê não encontrado."},
      {"parcel charge unknown", [&] { TPVCarnet::GetCharge(Unknown); },
       "Carnet GetCharge Error: Cobrança não encontrada."},
      {"metadata unknown", [&] { TPVCarnet::UpdateMetadata(Unknown, {}); },
       "UpdateMetadata Error: Carnê não encontrado."},
      {"history unknown", [&] { TPVCarnet::HistoryCarnet(Unknown, "x"); },
       "HistoryCarne Error: Carnê não encontrado."},
      {"resend unknown", [&] { TPVCarnet::ResendCarnet(Unknown, "a@example.com"); },
       "ResendCarne Error: Carnê não encontrado."},
      {"cancel parcel 9", [&] { TPVCarnet::CancelParcel(Id, 9); },
       "ChargeCancel Error: Parcela não encontrada."},
      {"re-date parcel 0", [&] { TPVCarnet::UpdateParcel(Id, 0, "2031-01-01"); },
       "UpdateParcel Error: Parcela não encontrada."},
      {"re-date cancelled parcel", [&] { TPVCarnet::UpdateParcel(Id, 2, "2031-01-01"); },
       "UpdateParcel Error: A parcela está cancelada."},
      {"re-date in the past", [&] { TPVCarnet::UpdateParcel(Id, 1, "2001-01-01"); },
       "UpdateParcel Error: A data de vencimento não pode ser anterior à data de hoje."},
      {"resend cancelled parcel", [&] { TPVCarnet::ResendCarneParcel(Id, 2, "a@example.com"); },
       "ResendCarneParcel Error: Somente parcelas aguardando pagamento podem ser reenviadas."},
      {"cancel parcel twice", [&] { TPVCarnet::CancelParcel(Id, 2); },
       "ChargeCancel Error: A parcela já está cancelada."},
      {"thirteen parcels", [&] { NewCarnet(DaysFromToday(30), 13)->CreateCarnet(); },
       "CreateCarne Error: O número de parcelas (repeats) deve estar entre 1 e 12."},
  });
  // The carnet is cancelled only after the table, whose parcel refusals need it still active.
  // After that a second cancel and a resend are both refused.
  ASSERT_TRUE(TPVCarnet::CancelCarnet(Id));
  EXPECT_EQ(FailureOf([&] { TPVCarnet::CancelCarnet(Id); }),
            "ChargeCancel Error: O carnê já está cancelado.");
  EXPECT_EQ(FailureOf([&] { TPVCarnet::ResendCarnet(Id, "a@example.com"); }),
            "ResendCarne Error: Somente carnês ativos podem ser reenviados.");
}

namespace {

// The operations addressed by a floating carnet id, with what they send.
struct TOperation {
  // Prefix expected on any failure of this operation.
  const char* Label;
  const char* Method;
  // Appended to "/v1/carnet/<id>" to give the expected target.
  const char* Suffix;
  const char* Body;
  // Runs the operation for the given id and returns JsonOf its answer.
  std::function<std::string(double)> Call;
};

// Seven operations that take a floating carnet id. Empty metadata still sends an empty
// notification_url, a "/" in the history text goes out escaped as "\/", and parcel -1 passes into
// the path unchanged.
std::vector<TOperation> Operations() {
  return {
      {"ChargeCancel Error: ", "PUT", "/cancel", "",
       [](double AId) { return JsonOf(TPVCarnet::CancelCarnet(AId)); }},
      {"UpdateMetadata Error: ", "PUT", "/metadata", R"({"notification_url":""})",
       [](double AId) { return JsonOf(TPVCarnet::UpdateMetadata(AId, {})); }},
      {"UpdateParcel Error: ", "PUT", "/parcel/2", R"({"expire_at":"2031-10-22"})",
       [](double AId) { return JsonOf(TPVCarnet::UpdateParcel(AId, 2, "2031-10-22")); }},
      {"ChargeCancel Error: ", "PUT", "/parcel/3/cancel", "",
       [](double AId) { return JsonOf(TPVCarnet::CancelParcel(AId, 3)); }},
      {"ResendCarne Error: ", "POST", "/resend", R"({"email":"a@example.com"})",
       [](double AId) { return JsonOf(TPVCarnet::ResendCarnet(AId, "a@example.com")); }},
      {"ResendCarneParcel Error: ", "POST", "/parcel/-1/resend", R"({"email":"a@example.com"})",
       [](double AId) { return JsonOf(TPVCarnet::ResendCarneParcel(AId, -1, "a@example.com")); }},
      {"HistoryCarne Error: ", "POST", "/history", R"({"description":"a\/b"})",
       [](double AId) { return JsonOf(TPVCarnet::HistoryCarnet(AId, "a/b")); }},
  };
}

}  // namespace

// Fractional ids are written into the path with the global decimal separator: 12.5 becomes "12.5"
// under '.' and "12,5" under ','. Whole and negative ids pass through unchanged.
TEST_F(TCarnetFlowFixture, IdentifierPathsMethodsAndBodies) {
  const struct {
    double Id;
    char Separator;
    const char* Text;
  } Ids[] = {
      {12345, ',', "12345"},
      {12.5, '.', "12.5"},
      {12.5, ',', "12,5"},
      {-7, '.', "-7"},
  };
  const auto Ops = Operations();
  for (const auto& C : Ids) {
    SCOPED_TRACE(C.Text);
    // The separator is global library state and is not restored by this test.
    PVLib::FormatSettings().DecimalSeparator = C.Separator;
    Sandbox().ClearJournal();
    // One canned 200 answer per operation, so none of these ids needs to exist.
    Sandbox().InjectFault({TFaultKind::Status, 200, R"({"code":200})"},
                          static_cast<int>(Ops.size()));
    for (const auto& Op : Ops)
      EXPECT_EQ(Op.Call(C.Id), R"({"code":200,"error":"","error_description":""})");
    const auto J = Sandbox().Journal();
    ASSERT_EQ(J.size(), Ops.size());
    for (size_t I = 0; I < Ops.size(); ++I) {
      SCOPED_TRACE(Ops[I].Suffix);
      EXPECT_EQ(J[I].Method, Ops[I].Method);
      // For example, id 12.5 under ',' gives "/v1/carnet/12,5/parcel/2".
      EXPECT_EQ(J[I].Target, std::string("/v1/carnet/") + C.Text + Ops[I].Suffix);
      EXPECT_EQ(J[I].Body, Ops[I].Body);
    }
  }

  // The lookups: a 32-bit carnet id and a floating charge id.
  PVLib::FormatSettings().DecimalSeparator = ',';
  Sandbox().ClearJournal();
  // Six canned answers for the six lookups below.
  Sandbox().InjectFault({TFaultKind::Status, 200, R"({"code":200})"}, 6);
  EXPECT_TRUE(TPVCarnet::GetCarnet(-5));
  EXPECT_TRUE(TPVCarnet::GetCarnet(0));
  // GetCarnet's int32_t id tops out at INT32_MAX, written as "2147483647".
  EXPECT_TRUE(TPVCarnet::GetCarnet(INT32_MAX));
  EXPECT_TRUE(TPVCarnet::GetCharge(678));
  // GetCharge takes a double, so 678.25 under ',' becomes "678,25" in the path.
  EXPECT_TRUE(TPVCarnet::GetCharge(678.25));
  EXPECT_TRUE(TPVCarnet::GetCharge(-678));
  const char* Targets[] = {"/v1/carnet/-5",  "/v1/carnet/0",      "/v1/carnet/2147483647",
                           "/v1/charge/678", "/v1/charge/678,25", "/v1/charge/-678"};
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 6u);
  for (size_t I = 0; I < 6; ++I) {
    EXPECT_EQ(J[I].Method, "GET");
    EXPECT_EQ(J[I].Target, Targets[I]);
    EXPECT_EQ(J[I].Body, "");
  }
}

// For each operation: an empty 200 answer yields null, a 200 whose body holds code 202 comes back
// exactly as sent, and a 400 fails with the label followed by error_description.
TEST_F(TCarnetFlowFixture, OddAnswersReachTheCallerAsRead) {
  const std::string Queued = R"({"code":202,"error":"queued","error_description":"Agendado"})";
  for (const auto& Op : Operations()) {
    SCOPED_TRACE(Op.Suffix);
    Sandbox().InjectFault({TFaultKind::Status, 200, ""});
    EXPECT_EQ(Op.Call(5), "nil");
    Sandbox().InjectFault({TFaultKind::Status, 200, Queued});
    EXPECT_EQ(Op.Call(5), Queued);
    Sandbox().InjectFault(
        {TFaultKind::Status, 400, R"({"code":400,"error":"x","error_description":"Recusado"})"});
    EXPECT_EQ(FailureOf([&] { Op.Call(5); }), std::string(Op.Label) + "Recusado");
  }
  // The lookups and creation are checked apart. Each must yield null on an empty answer and fail
  // under its label when the body is a JSON array rather than an object.
  const std::pair<const char*, std::function<std::string()>> Lookups[] = {
      {"GetCarne Error: ", [] { return JsonOf(TPVCarnet::GetCarnet(5)); }},
      {"Carnet GetCharge Error: ", [] { return JsonOf(TPVCarnet::GetCharge(5)); }},
      {"CreateCarne Error: ",
       [] { return JsonOf(NewCarnet(DaysFromToday(30), 2)->CreateCarnet()); }},
  };
  for (const auto& [Label, Call] : Lookups) {
    SCOPED_TRACE(Label);
    Sandbox().InjectFault({TFaultKind::Status, 200, ""});
    EXPECT_EQ(Call(), "nil");
    Sandbox().InjectFault({TFaultKind::Status, 200, "[]"});
    // The std::function is handed to FailureOf directly, without a wrapping lambda.
    EXPECT_EQ(FailureOf(Call), std::string(Label) + "The input value is not a valid Object");
  }
}

}  // namespace PagvelaTest

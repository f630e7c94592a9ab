// Charges over real HTTPS against the in-process sandbox: the life of one
// charge, what each operation put on the wire, and how failures and odd
// answers come back to the caller.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "WireFixture.h"
#include "support/FailureOf.h"
#include "support/RefusalTable.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;
using PVCharge::TPVCharge;

namespace PagvelaTest {
namespace {

// One recorded request: method, target and exact body, each compared against the sandbox journal.
struct TSent {
  std::string Method, Target, Body;
};

std::unique_ptr<PVCharge::TPVChargeItem> Item(double AAmount, const std::string& AName,
                                              double AValue) {
  // Value is in hundredths, as the fixture's own note shows: 4990 for 49,90.
  auto I = std::make_unique<PVCharge::TPVChargeItem>();
  I->Amount = AAmount;
  I->Name = AName;
  I->Value = AValue;
  return I;
}

// The shared person's billet with every contact field and an instruction.
std::unique_ptr<PVPaymentBillet::TPVPaymentBillet> BilletRequest(const std::string& AExpireAt) {
  // Adds birth date, e-mail, phone and one instruction to the customer of PersonBillet's billet.
  // PayBody below must match these field by field.
  auto R = PersonBillet(AExpireAt);
  auto& B = *R->payment->banking_billet;
  auto& C = *B.customer;
  C.birth = "1980-05-17";
  C.email = "ana@example.com";
  C.phone_number = "11987654321";
  B.AddInstruction("Não receber após o vencimento");
  return R;
}

std::string PayBody(const std::string& AExpireAt) {
  return R"({"payment":{"banking_billet":{"customer":{"birth":"1980-05-17","cpf":"52998224725",)"
         R"("email":"ana@example.com","name":"Ana Lima","phone_number":"11987654321"},)"
         R"("expire_at":")" +
         AExpireAt + R"(","instructions":["N\u00E3o receber ap\u00F3s o vencimento"]}}})";
}

// Keeps only ASCII digits, so the barcode check counts 47 digits whatever grouping dots or spaces
// the typed line uses. For example, "123.45 6" becomes "123456".
std::string Digits(const std::string& AText) {
  std::string D;
  std::copy_if(AText.begin(), AText.end(), std::back_inserter(D),
               [](char C) { return C >= '0' && C <= '9'; });
  return D;
}

class TChargeFlowFixture : public TAuthorizedWireFixture {
 protected:
  // A new charge of two items (2 x 49,90 + 15,00), not yet paid.
  static double NewCharge() {
    // Returns 0 when creation yields null, which callers catch with ASSERT_GT or a failing cancel.
    TPVCharge Charge;
    Charge.AddItem(Item(2, "Camiseta", 4990));
    Charge.AddItem(Item(1, "Frete", 1500));
    Charge.Metadata->custom_id = "0001";
    const auto Created = Charge.CreateCharge();
    return Created ? Created->data->charge_id : 0;
  }

  // The journal must hold exactly these requests in this order. An ASSERT here returns only from
  // this helper, so the calling test runs on.
  static void ExpectJournal(const std::vector<TSent>& AExpected) {
    const auto J = Sandbox().Journal();
    ASSERT_EQ(J.size(), AExpected.size());
    for (size_t I = 0; I < J.size(); ++I) {
      SCOPED_TRACE("request " + std::to_string(I) + ": " + AExpected[I].Target);
      EXPECT_EQ(J[I].Method, AExpected[I].Method);
      EXPECT_EQ(J[I].Target, AExpected[I].Target);
      EXPECT_EQ(J[I].Body, AExpected[I].Body);
    }
  }
};

}  // namespace

// Creates a charge, pays it by billet, reads it, and runs five maintenance steps. It then reads it
// again and checks the nine journal entries.
TEST_F(TChargeFlowFixture, WholeLifeOfACharge) {
  const std::string Due = DaysFromToday(30);
  const std::string NewDue = DaysFromToday(45);

  TPVCharge Charge;
  Charge.AddItem(Item(2, "Camiseta", 4990));
  Charge.AddItem(Item(1, "Frete", 1500));
  Charge.Metadata->custom_id = "0001";
  const auto Created = Charge.CreateCharge();
  ASSERT_TRUE(Created);
  EXPECT_EQ(Created->code, 200);
  EXPECT_EQ(Created->data->status, "new");
  // 2 × 4990 + 1 × 1500 = 11480.
  EXPECT_EQ(Created->data->total, 11480);
  // Tolerance of 15/24 of a day (15 hours), so a gap between local and server time zones still
  // passes.
  EXPECT_NEAR(Created->data->created_at, PVLib::Now(), 1.0 / 24 * 15);  // any zone
  const double Id = Created->data->charge_id;
  ASSERT_GT(Id, 0);
  // charge_id is a double, printed through long long so the path has no fraction digits.
  const std::string Root = "/v1/charge/" + std::to_string(static_cast<long long>(Id));

  const auto Request = BilletRequest(Due);
  const auto Paid = TPVCharge::PayBillet(Id, *Request);
  ASSERT_TRUE(Paid);
  EXPECT_EQ(Paid->code, 200);
  EXPECT_EQ(Paid->data->charge_id, Id);
  EXPECT_EQ(Paid->data->status, "waiting");
  EXPECT_EQ(Paid->data->payment, "banking_billet");
  EXPECT_EQ(Paid->data->expire_at, Due);
  EXPECT_EQ(Paid->data->total, 11480);
  // The digits of the typed line must number 47, whatever separators the barcode text holds.
  EXPECT_EQ(Digits(Paid->data->barcode).size(), 47u) << Paid->data->barcode;
  EXPECT_EQ(Paid->data->link.rfind("https://" + Sandbox().Host() + "/", 0), 0u) << Paid->data->link;

  auto Detail = TPVCharge::GetCharge(Id);
  ASSERT_TRUE(Detail && Detail->data);
  {
    const auto& D = *Detail->data;
    EXPECT_EQ(D.charge_id, Id);
    EXPECT_EQ(D.status, "waiting");
    EXPECT_EQ(D.custom_id, "0001");
    EXPECT_EQ(D.total, 11480);
    EXPECT_EQ(D.paid_value, 0);
    ASSERT_TRUE(D.customer);
    EXPECT_EQ(D.customer->name, "Ana Lima");
    EXPECT_EQ(D.customer->cpf, "52998224725");
    EXPECT_EQ(D.customer->email, "ana@example.com");
    ASSERT_EQ(D.items.size(), 2u);
    EXPECT_EQ(D.items[0]->Name, "Camiseta");
    EXPECT_EQ(D.items[0]->Amount, 2);
    EXPECT_EQ(D.items[1]->Name, "Frete");
    EXPECT_EQ(D.items[1]->Value, 1500);
    ASSERT_TRUE(D.payment && D.payment->banking_billet);
    EXPECT_EQ(D.payment->method, "banking_billet");
    EXPECT_EQ(D.payment->banking_billet->barcode, Paid->data->barcode);
    EXPECT_EQ(D.payment->banking_billet->link, Paid->data->link);
    EXPECT_EQ(D.payment->banking_billet->expire_at, Due);
    // One history entry for creation and one for payment.
    EXPECT_EQ(D.history.size(), 2u);
  }

  PVCharge::TPVMetadata Metadata;
  Metadata.custom_id = "PED-17";
  // The order fixes the history indexes checked below, and cancel comes last so the earlier steps
  // act on a waiting charge.
  const std::vector<
      std::pair<std::string, std::function<std::unique_ptr<PVRequest::TPVCodeResponse>()>>>
      Steps = {
          {"metadata", [&] { return TPVCharge::UpdateMetadata(Id, Metadata); }},
          {"re-date", [&] { return TPVCharge::BilletUpdate(Id, NewDue); }},
          {"resend", [&] { return TPVCharge::ResendCharge(Id, "financeiro@example.com"); }},
          {"history", [&] { return TPVCharge::HistoryCharge(Id, "Cliente avisado por telefone"); }},
          {"cancel", [&] { return TPVCharge::CancelCharge(Id); }},
      };
  for (const auto& [Name, Step] : Steps) {
    const auto Answer = Step();
    ASSERT_TRUE(Answer) << Name;
    EXPECT_EQ(Answer->code, 200) << Name;
  }

  Detail = TPVCharge::GetCharge(Id);
  ASSERT_TRUE(Detail && Detail->data);
  {
    const auto& D = *Detail->data;
    EXPECT_EQ(D.status, "canceled");
    EXPECT_EQ(D.custom_id, "PED-17");
    ASSERT_TRUE(D.payment && D.payment->banking_billet);
    EXPECT_EQ(D.payment->banking_billet->expire_at, NewDue);
    // The typed line carries the due date, so moving it makes a new one.
    EXPECT_NE(D.payment->banking_billet->barcode, Paid->data->barcode);
    std::vector<std::string> Messages;
    for (const auto& H : D.history) {
      EXPECT_GT(H->created_at, 0);
      Messages.push_back(H->message);
    }
    // Seven entries: creation 0, payment 1 (holds Due), metadata 2, re-date 3 (holds NewDue),
    // resend 4 (holds the address), free text 5 exactly, cancel 6.
    ASSERT_EQ(Messages.size(), 7u);
    EXPECT_NE(Messages[1].find(Due), std::string::npos) << Messages[1];
    EXPECT_NE(Messages[3].find(NewDue), std::string::npos) << Messages[3];
    EXPECT_NE(Messages[4].find("financeiro@example.com"), std::string::npos) << Messages[4];
    EXPECT_EQ(Messages[5], "Cliente avisado por telefone");
  }

  // Nine requests: create, pay, read, the five steps, and the final read. The cancel is a PUT with
  // an empty body.
  ExpectJournal({
      {"POST", "/v1/charge",
       R"({"items":[{"amount":2,"name":"Camiseta","value":4990},{"amount":1,"name":"Frete",)"
       R"("value":1500}],"metadata":{"custom_id":"0001","notification_url":""}})"},
      {"POST", Root + "/pay", PayBody(Due)},
      {"GET", Root, ""},
      {"PUT", Root + "/metadata", R"({"custom_id":"PED-17"})"},
      {"PUT", Root + "/billet", R"({"expire_at":")" + NewDue + R"("})"},
      {"POST", Root + "/billet/resend", R"({"email":"financeiro@example.com"})"},
      {"POST", Root + "/history", R"({"description":"Cliente avisado por telefone"})"},
      {"PUT", Root + "/cancel", ""},
      {"GET", Root, ""},
  });
  // Sending left the request unchanged: its payment JSON is still the text the wire received.
  EXPECT_EQ(Request->PaymentJsonString(), PayBody(Due));
}

TEST_F(TChargeFlowFixture, TextsComeBackAsSent) {
  // Covers accents, a symbol inside and an emoji outside the basic plane, quotes, a backslash, a
  // slash, a tab and a newline.
  const std::string Names[] = {"Café ☕ com pão de queijo", "Emoji 😀 fora do plano básico",
                               "Aspas \"duplas\", barra \\ e /", "Tab\tQuebra\nFim",
                               "Ünïcödé ÀÉÎÕÜ ç"};
  TPVCharge Charge;
  for (const auto& N : Names) Charge.AddItem(Item(1, N, 100));
  // Leading and trailing spaces must survive the round trip untrimmed.
  Charge.Metadata->custom_id = "  ref 0001 ";
  const auto Created = Charge.CreateCharge();
  ASSERT_TRUE(Created);
  // Plain ASCII on the wire whatever the texts hold.
  const auto Sent = Sandbox().Journal().back().Body;
  EXPECT_TRUE(std::all_of(Sent.begin(), Sent.end(), [](char C) {
    return C >= 32 && static_cast<unsigned char>(C) < 128;
  })) << Sent;
  const auto Detail = TPVCharge::GetCharge(Created->data->charge_id);
  ASSERT_TRUE(Detail && Detail->data);
  ASSERT_EQ(Detail->data->items.size(), std::size(Names));
  for (size_t I = 0; I < std::size(Names); ++I) EXPECT_EQ(Detail->data->items[I]->Name, Names[I]);
  EXPECT_EQ(Detail->data->custom_id, "  ref 0001 ");
}

// Each refusal must carry its operation's label as the library writes it; ResendCharge uses
// "ResendCarne".
TEST_F(TChargeFlowFixture, RefusalsCarryTheOperationsLabel) {
  // Fresh is created but never paid. The resend and re-date refusals rely on it having no billet.
  const double Fresh = NewCharge();
  ASSERT_GT(Fresh, 0);
  const double Cancelled = NewCharge();
  ASSERT_TRUE(TPVCharge::CancelCharge(Cancelled));
  const double Unknown = 987654321;
  const std::string NotFound = "Cobrança não encontrada.";
  // One billet request serves both pay refusals.
  const auto Billet = BilletRequest(DaysFromToday(30));

  ExpectRefusals({
      {"get unknown", [&] { TPVCharge::GetCharge(Unknown); }, "ChargeGet Error: " + NotFound},
      {"pay unknown", [&] { TPVCharge::PayBillet(Unknown, *Billet); },
       "PayChargeBankBillet Error: " + NotFound},
      {"cancel unknown", [&] { TPVCharge::CancelCharge(Unknown); },
       "ChargeCancel Error: " + NotFound},
      {"metadata unknown", [&] { TPVCharge::UpdateMetadata(Unknown, {}); },
       "UpdateMetadata Error: " + NotFound},
      {"re-date unknown", [&] { TPVCharge::BilletUpdate(Unknown, "2030-01-01"); },
       "UpdateBilletData Error: " + NotFound},
      {"resend unknown", [&] { TPVCharge::ResendCharge(Unknown, "a@example.com"); },
       "ResendCarne Error: " + NotFound},
      {"history unknown", [&] { TPVCharge::HistoryCharge(Unknown, "x"); },
       "HistoryBillet Error: " + NotFound},
      // No billet yet, so nothing to send again.
      {"resend unpaid", [&] { TPVCharge::ResendCharge(Fresh, "a@example.com"); },
       "ResendCarne Error: Somente boletos aguardando pagamento podem ser reenviados."},
      {"re-date unpaid", [&] { TPVCharge::BilletUpdate(Fresh, "2030-01-01"); },
       "UpdateBilletData Error: A cobrança não possui boleto emitido."},
      {"cancel twice", [&] { TPVCharge::CancelCharge(Cancelled); },
       "ChargeCancel Error: A cobrança já está cancelada."},
      {"pay cancelled", [&] { TPVCharge::PayBillet(Cancelled, *Billet); },
       "PayChargeBankBillet Error: Uma cobrança cancelada não pode ser paga."},
  });
  // A refused step changes nothing.
  const auto Detail = TPVCharge::GetCharge(Cancelled);
  ASSERT_TRUE(Detail);
  EXPECT_EQ(Detail->data->status, "canceled");
  // Two entries, creation and cancel. The refused second cancel and the refused payment added
  // none.
  EXPECT_EQ(Detail->data->history.size(), 2u);
}

namespace {

// Every operation addressed by an identifier, with what it sends; the result
// is the answer record's JSON, or "nil".
struct TOperation {
  const char* Label;
  const char* Method;
  const char* Suffix;
  std::string Body;
  // True for the operations whose 200 answer with another code inside is passed through as read;
  // the payment and the read are false.
  bool Maintenance;
  // Runs the operation for the id and returns JsonOf its answer.
  std::function<std::string(double)> Call;
};

template <class T>
std::string JsonOf(const std::unique_ptr<T>& AResult) {
  return AResult ? AResult->ToJsonString() : "nil";
}

std::vector<TOperation> Operations(const PVPaymentBillet::TPVPaymentBillet& ABillet) {
  using PVCharge::TPVCharge;
  return {
      {"PayChargeBankBillet Error: ", "POST", "/pay", ABillet.PaymentJsonString(), false,
       [&ABillet](double AId) { return JsonOf(TPVCharge::PayBillet(AId, ABillet)); }},
      {"ChargeGet Error: ", "GET", "", "", false,
       [](double AId) { return JsonOf(TPVCharge::GetCharge(AId)); }},
      {"ChargeCancel Error: ", "PUT", "/cancel", "", true,
       [](double AId) { return JsonOf(TPVCharge::CancelCharge(AId)); }},
      {"UpdateMetadata Error: ", "PUT", "/metadata",
       R"({"notification_url":"http:\/\/127.0.0.1:9\/n?a=1&b=2"})", true,
       [](double AId) {
         PVCharge::TPVMetadata M;
         M.notification_url = "http://127.0.0.1:9/n?a=1&b=2";
         return JsonOf(TPVCharge::UpdateMetadata(AId, M));
       }},
      {"UpdateBilletData Error: ", "PUT", "/billet", R"({"expire_at":"2031-12-31"})", true,
       [](double AId) { return JsonOf(TPVCharge::BilletUpdate(AId, "2031-12-31")); }},
      {"ResendCarne Error: ", "POST", "/billet/resend", R"({"email":"jo\u00E3o@example.com"})",
       true, [](double AId) { return JsonOf(TPVCharge::ResendCharge(AId, "joão@example.com")); }},
      {"HistoryBillet Error: ", "POST", "/history", R"({"description":"linha \"1\"\n2"})", true,
       [](double AId) { return JsonOf(TPVCharge::HistoryCharge(AId, "linha \"1\"\n2")); }},
  };
}

}  // namespace

// Checks paths, methods and bodies for every operation under both separators. The whole id 123456
// keeps the path the same either way.
TEST_F(TChargeFlowFixture, IdentifierPathsMethodsAndBodiesUnderBothSeparators) {
  const auto Billet = BilletRequest("2031-12-31");
  // Fractions in the body: JSON keeps its point whatever the separator.
  auto& Settings = Billet->payment->banking_billet->configurations;
  // Fractions the body must carry as 2.5 and 0.033 with a point under either separator.
  Settings = std::make_unique<PVPaymentBillet::TPVConfigurationsClass>();
  Settings->fine = 2.5;
  Settings->interest = 0.033;
  // Ops[0].Body is fixed before the loop under the current separator and compared in both passes.
  // PaymentJsonString must therefore not depend on the separator.
  const auto Ops = Operations(*Billet);
  EXPECT_NE(Ops[0].Body.find(R"(,"configurations":{"fine":2.5,"interest":0.033}}}})"),
            std::string::npos)
      << Ops[0].Body;
  for (const char Separator : {'.', ','}) {
    SCOPED_TRACE(std::string("separator ") + Separator);
    PVLib::FormatSettings().DecimalSeparator = Separator;
    Sandbox().ClearJournal();
    // Answered before the store, so the id need not exist.
    Sandbox().InjectFault({TFaultKind::Status, 200, R"({"code":200})"},
                          static_cast<int>(Ops.size()));
    // Each canned answer decodes, so no call yields "nil".
    for (const auto& Op : Ops) EXPECT_NE(Op.Call(123456), "nil") << Op.Label;
    const auto J = Sandbox().Journal();
    ASSERT_EQ(J.size(), Ops.size());
    for (size_t I = 0; I < Ops.size(); ++I) {
      SCOPED_TRACE(Ops[I].Label);
      EXPECT_EQ(J[I].Method, Ops[I].Method);
      EXPECT_EQ(J[I].Target, std::string("/v1/charge/123456") + Ops[I].Suffix);
      EXPECT_EQ(J[I].Body, Ops[I].Body);
    }
  }
}

// For each operation: an empty 200 gives null. A maintenance answer with code 202 passes through
// unchanged. A 500 fails with the label plus error_description.message, and an array body fails as
// not an object.
TEST_F(TChargeFlowFixture, OddAnswersReachTheCallerAsRead) {
  const auto Billet = BilletRequest("2031-12-31");
  const std::string Queued =
      R"({"code":202,"error":"queued","error_description":"Reenvio agendado"})";
  for (const auto& Op : Operations(*Billet)) {
    SCOPED_TRACE(Op.Label);
    // An empty success answer is no error, just nothing.
    Sandbox().InjectFault({TFaultKind::Status, 200, ""});
    EXPECT_EQ(Op.Call(42), "nil");
    // A code other than 200 inside a success answer is the caller's to judge.
    if (Op.Maintenance) {
      Sandbox().InjectFault({TFaultKind::Status, 200, Queued});
      EXPECT_EQ(Op.Call(42), Queued);
    }
    // Failures of the server and unreadable answers carry the label too.
    Sandbox().InjectFault(
        {TFaultKind::Status, 500,
         R"({"code":500,"error":"x","error_description":{"message":"Falha interna","property":"p"}})"});
    EXPECT_EQ(FailureOf([&] { Op.Call(42); }), std::string(Op.Label) + "Falha interna");
    Sandbox().InjectFault({TFaultKind::Status, 200, "[1]"});
    EXPECT_EQ(FailureOf([&] { Op.Call(42); }),
              std::string(Op.Label) + "The input value is not a valid Object");
  }
  // Creation gets the same two checks: null on an empty body, and its own label on an array body.
  TPVCharge Charge;
  Charge.AddItem(Item(1, "X", 100));
  Sandbox().InjectFault({TFaultKind::Status, 200, ""});
  EXPECT_FALSE(Charge.CreateCharge());
  Sandbox().InjectFault({TFaultKind::Status, 200, "[1]"});
  EXPECT_EQ(FailureOf([&] { Charge.CreateCharge(); }),
            "CreateCharge Error: The input value is not a valid Object");
}

}  // namespace PagvelaTest

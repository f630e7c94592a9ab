// Carnets: the creation body and its lasting change to the carnet, the
// request paths, the operations' labels and how the answers are read.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVRequest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "PVOperations.h"
#include "support/DecimalSeparator.h"
#include "support/FailureOf.h"

using PVCarnet::TPVCarnet;
using PVLib::EPVException;

namespace {

using PagvelaTest::FailureOf;

// The creation body, as the operation sends it.
struct TPVCarnetTestPeer {
  // Gives tests the body the creation operation sends. They can compare it after CreateCarnet has
  // shaped the carnet, without any network call.
  static std::string Body(const TPVCarnet& ACarnet) {
    return PVCarnet::Detail::CarnetBody(ACarnet);
  }
};

// Message the request layer gives when no access token is held; each operation puts its own label
// in front of it.
const std::string NoToken = "Access Token is nil! Get Access Token before make request!";

// Runs AAction with no current token, so that nothing goes out.
std::string FailureWithoutToken(const std::function<void()>& AAction) {
  // Moves the global token out so the call finds none and stops before sending. Moving it back
  // afterwards leaves the global as it was for other tests.
  auto Saved = std::move(PVRequest::PVAuthToken);
  std::string Message = FailureOf(AAction);
  PVRequest::PVAuthToken = std::move(Saved);
  return Message;
}

// A carnet as the demo fills it, for a person payer.
class CarnetBody : public ::testing::Test {
 protected:
  // Builds a person payer: cpf is set and juridical_person is left as constructed, non-null with
  // empty texts. The tests show creation later removes that empty juridical person. gtest builds a
  // new fixture for each test, so every test starts from this state.
  CarnetBody() {
    auto Item = std::make_unique<PVCarnet::TPVCarnetItem>();
    Item->amount = 2;
    Item->name = "Caneta";
    Item->value = 1550;
    Carnet.AddItem(std::move(Item));
    PVCarnet::TCustomerClass& C = *Carnet.customer;
    C.name = "Gorbadoc";
    C.cpf = "94271564656";
    C.phone_number = "5144916523";
    C.address->street = "Av. JK";
    C.address->number = 909;
    C.address->neighborhood = "Bauxita";
    C.address->zipcode = "35400000";
    C.address->city = "Ouro Preto";
    C.address->complement = "";
    C.address->state = "MG";
    Carnet.Expire_at = "2030-12-20";
    Carnet.repeats = 4;
    Carnet.split_items = false;
    Carnet.AddInstruction("Nao receber apos o vencimento");
    Carnet.AddInstruction("Multa de 2%");
    Carnet.metadata->custom_id = "0001";
    Carnet.metadata->notification_url = "http://127.0.0.1/n";
  }

  // Creating without a token changes the carnet as a real call would and
  // stops before anything is sent.
  void CreateOffline() {
    // This failure shows that creation got past its own customer check and stopped only at the
    // token check; the shaping it did on the carnet stays.
    EXPECT_EQ(FailureWithoutToken([&] { Carnet.CreateCarnet(); }), "CreateCarne Error: " + NoToken);
  }

  // Fixed pieces of the expected body; tests splice the customer's identity members between
  // Address and Tail. Members inside customer and address are in alphabetical order, top-level
  // members follow field order, and '/' in the URL is written escaped as \/.
  static constexpr const char* Items = R"({"items":[{"amount":2,"name":"Caneta","value":1550}],)";
  static constexpr const char* Address =
      R"("address":{"city":"Ouro Preto","complement":"","neighborhood":"Bauxita","number":909,)"
      R"("state":"MG","street":"Av. JK","zipcode":"35400000"},)";
  static constexpr const char* Tail =
      R"("name":"Gorbadoc","phone_number":"5144916523"},"expire_at":"2030-12-20","repeats":4,)"
      R"("split_items":false,"instructions":["Nao receber apos o vencimento","Multa de 2%"],)"
      R"("metadata":{"custom_id":"0001","notification_url":"http:\/\/127.0.0.1\/n"}})";

  TPVCarnet Carnet;
};

}  // namespace

// ToJsonString writes every member, empty ones included, and a reset juridical_person as null. It
// drops nothing; dropping happens only in the creation body.
TEST_F(CarnetBody, NewCarnetIsCompleteAndUnshapedByToJsonString) {
  TPVCarnet Empty;
  EXPECT_EQ(Empty.ToJsonString(),
            R"({"items":[],"customer":{"address":{"city":"","complement":"","neighborhood":"",)"
            R"("number":0,"state":"","street":"","zipcode":""},"cpf":"",)"
            R"("juridical_person":{"cnpj":"","corporate_name":""},"name":"","phone_number":""},)"
            R"("expire_at":"","repeats":0,"split_items":false,"instructions":[],)"
            R"("metadata":{"custom_id":"","notification_url":""}})");

  Carnet.customer->juridical_person.reset();
  EXPECT_EQ(Carnet.ToJsonString(), std::string(Items) + R"("customer":{)" + Address +
                                       R"("cpf":"94271564656","juridical_person":null,)" + Tail);
}

// With a cpf and an empty cnpj, creation resets juridical_person on the carnet itself, so the
// change outlasts the call. The body then leaves the member out entirely rather than writing null.
TEST_F(CarnetBody, PersonPayerLosesTheJuridicalPersonForGood) {
  CreateOffline();
  EXPECT_EQ(Carnet.customer->juridical_person, nullptr);
  EXPECT_EQ(TPVCarnetTestPeer::Body(Carnet),
            std::string(Items) + R"("customer":{)" + Address + R"("cpf":"94271564656",)" + Tail);
}

// With an empty cpf and a filled cnpj, the cpf member is left out and the juridical person is kept
// and sent.
TEST_F(CarnetBody, CompanyPayerIsSentWithoutCpf) {
  Carnet.customer->cpf = "";
  Carnet.customer->juridical_person->cnpj = "83074003000126";
  Carnet.customer->juridical_person->corporate_name = "Empresa LTDA";
  CreateOffline();
  ASSERT_NE(Carnet.customer->juridical_person, nullptr);
  EXPECT_EQ(TPVCarnetTestPeer::Body(Carnet),
            std::string(Items) + R"("customer":{)" + Address +
                R"("juridical_person":{"cnpj":"83074003000126","corporate_name":"Empresa LTDA"},)" +
                Tail);
}

// A cnpj of only whitespace (spaces, tab, newline) counts as none. The juridical person is removed
// even though corporate_name is set.
TEST(CarnetBodies, BlankCnpjCountsAsNone) {
  for (const char* Cnpj : {"", "   ", "\t \n"}) {
    TPVCarnet C;
    C.customer->cpf = "94271564656";
    C.customer->juridical_person->cnpj = Cnpj;
    C.customer->juridical_person->corporate_name = "ignored";
    EXPECT_EQ(FailureWithoutToken([&] { C.CreateCarnet(); }), "CreateCarne Error: " + NoToken);
    EXPECT_EQ(C.customer->juridical_person, nullptr) << '"' << Cnpj << '"';
    EXPECT_EQ(TPVCarnetTestPeer::Body(C).find("juridical_person"), std::string::npos);
  }
}

// Shaping can be repeated: a second creation gives the same body, and a juridical person the
// caller already reset is not recreated.
TEST_F(CarnetBody, SecondCreateAndCallerDroppedJuridicalPerson) {
  const std::string Expected =
      std::string(Items) + R"("customer":{)" + Address + R"("cpf":"94271564656",)" + Tail;
  Carnet.customer->juridical_person.reset();  // the caller drops it itself
  CreateOffline();
  EXPECT_EQ(TPVCarnetTestPeer::Body(Carnet), Expected);
  CreateOffline();
  EXPECT_EQ(Carnet.customer->juridical_person, nullptr);
  EXPECT_EQ(TPVCarnetTestPeer::Body(Carnet), Expected);
}

// The body keeps empty arrays and empty metadata texts. A reset juridical_person is left out of
// the body here too, even without a creation call.
TEST(CarnetBodies, EmptyListsAndMetadataAreSent) {
  TPVCarnet C;
  C.customer->cpf = "94271564656";
  C.customer->juridical_person.reset();
  EXPECT_EQ(TPVCarnetTestPeer::Body(C),
            R"({"items":[],"customer":{"address":{"city":"","complement":"","neighborhood":"",)"
            R"("number":0,"state":"","street":"","zipcode":""},"cpf":"94271564656","name":"",)"
            R"("phone_number":""},"expire_at":"","repeats":0,"split_items":false,)"
            R"("instructions":[],"metadata":{"custom_id":"","notification_url":""}})");
}

// Without a customer the body writes customer and metadata as null instead of crashing. Creation
// refuses with its own message before it reaches the token check.
TEST_F(CarnetBody, AbsentPartsNeitherCrashNorGoOut) {
  // Without a customer there is nothing to shape and nothing worth sending.
  Carnet.customer.reset();
  Carnet.metadata.reset();
  EXPECT_EQ(TPVCarnetTestPeer::Body(Carnet),
            std::string(Items) + R"("customer":null,"expire_at":"2030-12-20",)"
                                 R"("repeats":4,"split_items":false,)"
                                 R"("instructions":["Nao receber apos o vencimento",)"
                                 R"("Multa de 2%"],"metadata":null})");
  EXPECT_EQ(FailureWithoutToken([&] { Carnet.CreateCarnet(); }),
            "CreateCarne Error: the carnet has no customer");
}

// The resend and history bodies each hold a single key.
TEST(CarnetBodies, MaintenanceBodiesHaveOneKey) {
  PVCarnet::TPVMailDataClass Mail;
  Mail.email = "a@b.com";
  EXPECT_EQ(Mail.ToJsonString(), R"({"email":"a@b.com"})");
  PVCarnet::TPVdescriptionDataClass Line;
  Line.description = "Pago em dinheiro";
  EXPECT_EQ(Line.ToJsonString(), R"({"description":"Pago em dinheiro"})");
}

// Whole IDs print without a fractional part. Fractional IDs print with the process's decimal
// separator, which TDecimalSeparatorScope sets for its scope.
TEST(CarnetPaths, IdsAndParcelsAsText) {
  using namespace PVCarnet::Detail;
  PagvelaTest::TDecimalSeparatorScope Separator(',');
  // Whole IDs never show the separator.
  EXPECT_EQ(CarnetPath(12345, "/cancel"), "carnet/12345/cancel");
  EXPECT_EQ(CarnetPath(0), "carnet/0");
  EXPECT_EQ(CarnetPath(-5), "carnet/-5");
  EXPECT_EQ(CarnetPath(std::numeric_limits<int32_t>::min()), "carnet/-2147483648");
  // A 15-digit whole ID still prints in full, without a fraction or exponent.
  EXPECT_EQ(CarnetPath(999999999999999), "carnet/999999999999999");
  EXPECT_EQ(PVRequest::Detail::ChargePath(678), "charge/678");
  EXPECT_EQ(ParcelPath(12345, 2), "carnet/12345/parcel/2");
  EXPECT_EQ(ParcelPath(12345, 2, "/cancel"), "carnet/12345/parcel/2/cancel");
  EXPECT_EQ(ParcelPath(12345, -3, "/resend"), "carnet/12345/parcel/-3/resend");
  // A fraction keeps the process's separator and is not rounded.
  EXPECT_EQ(CarnetPath(12.5, "/history"), "carnet/12,5/history");
  EXPECT_EQ(PVRequest::Detail::ChargePath(678.25), "charge/678,25");
  // Changes the separator within the same scope, so the same call now prints '.'.
  Separator.Set('.');
  EXPECT_EQ(CarnetPath(12.5, "/history"), "carnet/12.5/history");
  EXPECT_EQ(ParcelPath(0.5, 1), "carnet/0.5/parcel/1");
}

// Static operations fail under their labels when no token is held. CancelCarnet and CancelParcel
// share "ChargeCancel Error: ", and GetCharge uses "Carnet GetCharge Error: ".
TEST(CarnetOperations, FailUnderTheirLabels) {
  PVCharge::TPVMetadata Metadata;
  const struct {
    const char* Label;
    std::function<void()> Call;
  } Cases[] = {
      {"GetCarne Error: ", [] { TPVCarnet::GetCarnet(1); }},
      {"ChargeCancel Error: ", [] { TPVCarnet::CancelCarnet(1); }},
      {"Carnet GetCharge Error: ", [] { TPVCarnet::GetCharge(1); }},
      {"UpdateMetadata Error: ", [&] { TPVCarnet::UpdateMetadata(1, Metadata); }},
      {"UpdateParcel Error: ", [] { TPVCarnet::UpdateParcel(1, 2, "2030-01-01"); }},
      {"ChargeCancel Error: ", [] { TPVCarnet::CancelParcel(1, 2); }},
      {"ResendCarne Error: ", [] { TPVCarnet::ResendCarnet(1, "a@b.com"); }},
      {"ResendCarneParcel Error: ", [] { TPVCarnet::ResendCarneParcel(1, 2, "a@b.com"); }},
      {"HistoryCarne Error: ", [] { TPVCarnet::HistoryCarnet(1, "x"); }},
  };
  for (const auto& C : Cases) EXPECT_EQ(FailureWithoutToken(C.Call), C.Label + NoToken);
}

// In the creation answer, parcel is read as text whether it was sent as the number 1 or the string
// "2".
TEST(CarnetAnswers, CreationAnswerHoldsTheParcelNumberAsText) {
  const auto R = PVCarnet::TPVCarneResponse::FromJsonString(
      R"({"code":200,"data":{"carnet_id":12345,"status":"up_to_date","cover":"c","link":"l",)"
      R"("charges":[{"charge_id":101,"parcel":1,"status":"waiting","value":5000,)"
      R"("expire_at":"2030-12-20","url":"u1","barcode":"b1"},)"
      R"({"charge_id":102,"parcel":"2","value":5000}]}})");
  ASSERT_NE(R, nullptr);
  ASSERT_NE(R->data, nullptr);
  EXPECT_EQ(R->data->carnet_id, 12345);
  ASSERT_EQ(R->data->charges.size(), 2u);
  EXPECT_EQ(R->data->charges[0]->parcel, "1");
  EXPECT_EQ(R->data->charges[0]->charge_id, 101);
  EXPECT_EQ(R->data->charges[0]->barcode, "b1");
  EXPECT_EQ(R->data->charges[1]->parcel, "2");
  EXPECT_EQ(R->data->charges[1]->charge_id, 102);
}

// In the lookup answer, parcel is numeric, so the string "2" reads as 2. created_at is decoded to
// a date-time value, and a history entry without created_at is still read.
TEST(CarnetAnswers, LookupKeepsChargesAndHistoryInOrder) {
  const auto R = PVCarnet::TPVCarneDetail::FromJsonString(
      R"({"code":200,"data":{"carnet_id":12345,"status":"active","repeats":2,"split_items":true,)"
      R"("created_at":"2030-11-20T10:00:00.000Z","custom_id":"0001","value":10000,)"
      R"("charges":[{"charge_id":101,"parcel":1,"status":"paid"},)"
      R"({"charge_id":102,"parcel":"2","status":"canceled"}],)"
      R"("history":[{"message":"Carne criado","created_at":"2030-11-20T10:00:00.000Z"},)"
      R"({"message":"Parcela 2 cancelada"}]}})");
  ASSERT_NE(R, nullptr);
  const PVCarnet::TPVCarneDetailData& D = *R->data;
  EXPECT_TRUE(D.split_items);
  EXPECT_EQ(D.repeats, 2);
  EXPECT_EQ(D.created_at, PVLib::EncodeDateTime(2030, 11, 20, 10));
  ASSERT_EQ(D.charges.size(), 2u);
  EXPECT_EQ(D.charges[0]->parcel, 1);
  EXPECT_EQ(D.charges[1]->parcel, 2);
  EXPECT_EQ(D.charges[1]->status, "canceled");
  ASSERT_EQ(D.history.size(), 2u);
  EXPECT_EQ(D.history[0]->message, "Carne criado");
  EXPECT_EQ(D.history[1]->message, "Parcela 2 cancelada");
}

// A fresh TPVChargeCarnet builds its whole nested tree, so none of these parts is null before
// reading. The address number 909 is read as the text "909".
TEST(CarnetAnswers, ParcelChargeHasItsBilletUnderCarnet) {
  const PVCarnet::TPVChargeCarnet Empty;
  ASSERT_NE(Empty.data, nullptr);
  ASSERT_NE(Empty.data->carnet, nullptr);
  ASSERT_NE(Empty.data->customer, nullptr);
  ASSERT_NE(Empty.data->customer->address, nullptr);
  ASSERT_NE(Empty.data->payment, nullptr);
  ASSERT_NE(Empty.data->payment->carnet, nullptr);

  const auto R = PVCarnet::TPVChargeCarnet::FromJsonString(
      R"({"code":200,"data":{"charge_id":102,"status":"waiting","total":5000,)"
      R"("carnet":{"carnet_id":12345,"status":"active"},)"
      R"("customer":{"name":"Gorbadoc","cpf":"94271564656","address":{"number":909}},)"
      R"("items":[{"name":"Caneta","value":1550,"amount":2}],)"
      R"("payment":{"method":"carnet","carnet":{"parcel":2,"barcode":"b2","url":"u2",)"
      R"("expire_at":"2031-01-20"}}}})");
  ASSERT_NE(R, nullptr);
  const PVCarnet::TPVChargeCarnetData& D = *R->data;
  EXPECT_EQ(D.carnet->carnet_id, 12345);
  EXPECT_EQ(D.customer->address->number, "909");
  ASSERT_EQ(D.items.size(), 1u);
  EXPECT_EQ(D.items[0]->value, 1550);
  EXPECT_EQ(D.payment->method, "carnet");
  EXPECT_EQ(D.payment->carnet->parcel, 2);
  EXPECT_EQ(D.payment->carnet->expire_at, "2031-01-20");

  // An ordinary charge's billet is not a parcel's: the parcel part stays empty.
  const auto Plain = PVCarnet::TPVChargeCarnet::FromJsonString(
      R"({"data":{"payment":{"banking_billet":{"barcode":"x"}}}})");
  ASSERT_NE(Plain, nullptr);
  ASSERT_NE(Plain->data->payment->carnet, nullptr);
  EXPECT_EQ(Plain->data->payment->carnet->barcode, "");
}

// Request bodies of the charge operations, the billet payment shaping, the
// answers they read, and how the operations fail before anything is sent.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <functional>
#include <string>
#include <vector>

#include "PVJsonReader.h"
#include "support/FailureOf.h"

using PVCharge::TPVCharge;
using PVCharge::TPVChargeItem;
using PVCharge::TPVMetadata;
using PVPaymentBillet::TPVPaymentBillet;

namespace {

using PagvelaTest::FailureOf;

// Value is a double, so callers can pass cents from PVAmountToCents or a fraction such as 10.5,
// which is written as given.
std::unique_ptr<TPVChargeItem> Item(double AAmount, std::string AName, double AValue) {
  auto I = std::make_unique<TPVChargeItem>();
  I->Amount = AAmount;
  I->Name = std::move(AName);
  I->Value = AValue;
  return I;
}

// Member names of the object at APointer ("" = the root), in document order;
// fails the test when the text is no valid JSON or the object is missing.
std::vector<std::string> KeysAt(const std::string& AJson, const char* APointer) {
  rapidjson::Document D;
  if (!PVLib::Detail::ParseJsonDocument(AJson, D)) {
    ADD_FAILURE() << "not valid JSON: " << AJson;
    return {};
  }
  const rapidjson::Value* V = rapidjson::Pointer(APointer).Get(D);
  if (!V || !V->IsObject()) {
    ADD_FAILURE() << "no object at " << APointer << " in " << AJson;
    return {};
  }
  std::vector<std::string> Keys;
  for (auto M = V->MemberBegin(); M != V->MemberEnd(); ++M) Keys.emplace_back(M->name.GetString());
  return Keys;
}

using Keys = std::vector<std::string>;

// JSON Pointers to the customer and billet objects inside the payment body.
constexpr const char* kCustomer = "/payment/banking_billet/customer";
constexpr const char* kBillet = "/payment/banking_billet";

// Empty-address shape used for both address and post_office_address. Here number is a text, while
// the carnet address writes it as a number.
const char* const kEmptyAddress =
    R"({"city":"","neighborhood":"","number":"","state":"","street":"","zipcode":""})";

}  // namespace

// ---------------------------------------------------------------------------
// Charge creation

TEST(ChargeCreateBody, WritesItemsInOrderAndMetadataUnshaped) {
  // Each case fills a fresh charge and compares the whole written text.
  struct Case {
    const char* Name;
    std::function<void(TPVCharge&)> Fill;
    std::string Expected;
  };
  const std::vector<Case> Cases = {
      {"the worked example, cents from an amount",
       [](TPVCharge& C) {
         // The expected value is 15152 cents for an amount of 151.52.
         C.AddItem(Item(1, "Descrição do item da transação", PVLib::PVAmountToCents(151.52)));
         C.Metadata->custom_id = "0001";
         C.Metadata->notification_url = "http://127.0.0.1/notify";
       },
       R"({"items":[{"amount":1,"name":"Descri\u00E7\u00E3o do item da transa\u00E7\u00E3o",)"
       R"("value":15152}],"metadata":{"custom_id":"0001",)"
       R"("notification_url":"http:\/\/127.0.0.1\/notify"}})"},
      {"no items, empty metadata texts kept", [](TPVCharge&) {},
       R"({"items":[],"metadata":{"custom_id":"","notification_url":""}})"},
      {"detached metadata", [](TPVCharge& C) { C.Metadata.reset(); },
       R"({"items":[],"metadata":null})"},
      {"items in AddItem order, a null item too",
       [](TPVCharge& C) {
         C.AddItem(Item(2, "b", 500));
         C.AddItem(nullptr);
         C.AddItem(Item(1, "a", 10.5));
       },
       R"({"items":[{"amount":2,"name":"b","value":500},null,{"amount":1,"name":"a","value":10.5}],)"
       R"("metadata":{"custom_id":"","notification_url":""}})"},
      {"blank custom_id is not removed on creation",
       [](TPVCharge& C) { C.Metadata->custom_id = "   "; },
       R"({"items":[],"metadata":{"custom_id":"   ","notification_url":""}})"},
  };
  for (const Case& K : Cases) {
    TPVCharge C;
    K.Fill(C);
    EXPECT_EQ(C.ToJsonString(), K.Expected) << K.Name;
  }
}

// AddItem stores the very object passed in, not a copy, and accepts null as an entry.
TEST(ChargeCreateBody, AddItemTakesTheItemAsIs) {
  TPVCharge C;
  auto First = Item(1, "a", 1);
  TPVChargeItem* Raw = First.get();
  C.AddItem(std::move(First));
  C.AddItem(nullptr);
  ASSERT_EQ(C.Items.size(), 2u);
  EXPECT_EQ(C.Items[0].get(), Raw);
  EXPECT_EQ(C.Items[1], nullptr);
}

// Reading a written body and writing it again must give the same text.
TEST(ChargeCreateBody, ReadsBackWhatItWrites) {
  TPVCharge C;
  C.AddItem(Item(3, "x/y", 1999));
  C.Metadata->custom_id = "A-17";
  auto Back = TPVCharge::FromJsonString(C.ToJsonString());
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->ToJsonString(), C.ToJsonString());
}

// ---------------------------------------------------------------------------
// Metadata update body

TEST(MetadataBody, LeavesOutBlankMembers) {
  struct Case {
    std::string CustomId, Url, Expected;
  };
  const std::vector<Case> Cases = {
      {"0001", "http://a", R"({"custom_id":"0001","notification_url":"http:\/\/a"})"},
      {"", "http://a", R"({"notification_url":"http:\/\/a"})"},
      {"0001", "", R"({"custom_id":"0001"})"},
      // After custom_id goes, notification_url is the only member and stays.
      {"", "", R"({"notification_url":""})"},
      // Blank but not empty: counts as blank, yet its member matches no removal text.
      {"   ", "http://a", R"({"custom_id":"   ","notification_url":"http:\/\/a"})"},
      {"0001", "\t", R"({"custom_id":"0001","notification_url":"\t"})"},
      // A value that looks like a removal text is escaped and survives.
      {R"("notification_url":"",)", "", R"({"custom_id":"\"notification_url\":\"\","})"},
  };
  for (const Case& K : Cases) {
    TPVMetadata M;
    M.custom_id = K.CustomId;
    M.notification_url = K.Url;
    // The brackets in the failure message make leading and trailing whitespace visible.
    EXPECT_EQ(M.MetaDataToJsonString(), K.Expected) << "[" << K.CustomId << "|" << K.Url << "]";
    // The plain mapping never drops a key.
    EXPECT_EQ(KeysAt(M.ToJsonString(), ""), (Keys{"custom_id", "notification_url"}));
  }
}

// ---------------------------------------------------------------------------
// Billet payment request

// A fresh request with handles on its inner parts.
struct TBilletTree {
  // These handles dereference the owning pointers, so they are only valid while payment,
  // banking_billet and customer are still attached.
  PVPaymentBillet::TBanking_billetClass& Billet() { return *Req.payment->banking_billet; }
  PVPaymentBillet::TCustomerClass& Customer() { return *Billet().customer; }

  // The person payer of the usual call: only what the API needs.
  void FillPerson() {
    Customer().name = "Gorbadoc Oldbuck";
    Customer().cpf = "94271564656";
    Customer().birth = "1977-01-15";
    Customer().email = "oldbuck@example.com";
    Customer().phone_number = "5144916523";
    Billet().expire_at = "2030-12-01";
    Billet().AddInstruction("Pagar até o vencimento");
  }

  TPVPaymentBillet Req;
};

class BilletRequest : public ::testing::Test, public TBilletTree {};

// ToJsonString writes the full tree, with customer members in alphabetical order. The billet
// members follow the fixed order customer, discount, expire_at, instructions, configurations.
TEST_F(BilletRequest, FreshRequestWritesTheWholeTree) {
  const std::string Customer =
      std::string(R"({"address":)") + kEmptyAddress +
      R"(,"birth":"","cpf":"","email":"","juridical_person":{"cnpj":"","corporate_name":""},)"
      R"("name":"","phone_number":"","post_office_address":)" +
      kEmptyAddress + "}";
  const std::string Tail = R"(,"discount":{"type":"","value":0},"expire_at":"","instructions":[],)"
                           R"("configurations":{"fine":0,"interest":0}}}})";
  EXPECT_EQ(Req.ToJsonString(), R"({"payment":{"banking_billet":{"customer":)" + Customer + Tail);

  // The body drops only the blank identity texts.
  const std::string BodyCustomer = std::string(R"({"address":)") + kEmptyAddress +
                                   R"(,"juridical_person":{"cnpj":"","corporate_name":""},)"
                                   R"("name":"","phone_number":"","post_office_address":)" +
                                   kEmptyAddress + "}";
  // PaymentJsonString is the body actually sent. Compared with the full text it lacks only the
  // empty birth, cpf and email members; empty address texts and the empty juridical person stay.
  EXPECT_EQ(Req.PaymentJsonString(),
            R"({"payment":{"banking_billet":{"customer":)" + BodyCustomer + Tail);
}

// Detached optional parts are left out of the body entirely rather than written as null.
TEST_F(BilletRequest, PersonPayerBody) {
  FillPerson();
  Customer().juridical_person.reset();
  Customer().address.reset();
  Customer().post_office_address.reset();
  Billet().discount.reset();
  Billet().configurations.reset();
  EXPECT_EQ(
      Req.PaymentJsonString(),
      R"({"payment":{"banking_billet":{"customer":{"birth":"1977-01-15","cpf":"94271564656",)"
      R"("email":"oldbuck@example.com","name":"Gorbadoc Oldbuck","phone_number":"5144916523"},)"
      R"("expire_at":"2030-12-01","instructions":["Pagar at\u00E9 o vencimento"]}}})");
}

// Each case starts from a filled person payer and applies one change. It then compares key lists
// of the full text and of the body, so both what is dropped and what keeps its place are checked.
TEST_F(BilletRequest, DetachingAndBlanksShapeTheBody) {
  struct Case {
    const char* Name;
    std::function<void(TBilletTree&)> Change;
    Keys ShapedCustomer;  // ToJsonString
    Keys BodyCustomer;    // PaymentJsonString
    Keys BodyBillet;
  };
  // Billet keys in the order both writers use.
  const Keys AllBillet{"customer", "discount", "expire_at", "instructions", "configurations"};
  const Keys FilledCustomer{"address",          "birth", "cpf",          "email",
                            "juridical_person", "name",  "phone_number", "post_office_address"};
  const std::vector<Case> Cases = {
      {"nothing detached", [](TBilletTree&) {}, FilledCustomer, FilledCustomer, AllBillet},
      {"address, the first member, goes with its comma",
       [](TBilletTree& R) { R.Customer().address.reset(); },
       {"birth", "cpf", "email", "juridical_person", "name", "phone_number", "post_office_address"},
       {"birth", "cpf", "email", "juridical_person", "name", "phone_number", "post_office_address"},
       AllBillet},
      {"post_office_address, the last member, goes with the comma before it",
       [](TBilletTree& R) { R.Customer().post_office_address.reset(); },
       {"address", "birth", "cpf", "email", "juridical_person", "name", "phone_number"},
       {"address", "birth", "cpf", "email", "juridical_person", "name", "phone_number"},
       AllBillet},
      {"company payer: no cpf, birth or email",
       [](TBilletTree& R) {
         // In the body, emptied cpf and birth are dropped, but email " " is not empty and stays.
         // The full text keeps all three.
         R.Customer().cpf.clear();
         R.Customer().birth.clear();
         R.Customer().email = " ";
         R.Customer().juridical_person->cnpj = "99794567000144";
         R.Customer().juridical_person->corporate_name = "Fictícia Ltda";
       },
       {"address", "birth", "cpf", "email", "juridical_person", "name", "phone_number",
        "post_office_address"},
       // A blank of spaces matches no removal text: email stays.
       {"address", "email", "juridical_person", "name", "phone_number", "post_office_address"},
       AllBillet},
      {"discount detached",
       [](TBilletTree& R) { R.Billet().discount.reset(); },
       FilledCustomer,
       FilledCustomer,
       {"customer", "expire_at", "instructions", "configurations"}},
      {"configurations detached: kept as null until the body",
       [](TBilletTree& R) { R.Billet().configurations.reset(); },
       FilledCustomer,
       FilledCustomer,
       {"customer", "discount", "expire_at", "instructions"}},
      {"no instruction lines: the empty array stays",
       [](TBilletTree& R) { R.Billet().instructions.clear(); }, FilledCustomer, FilledCustomer,
       AllBillet},
  };
  for (const Case& K : Cases) {
    // Each case uses its own tree, not the fixture's Req, so earlier changes cannot carry over.
    TBilletTree R;
    R.FillPerson();
    K.Change(R);
    const std::string Shaped = R.Req.ToJsonString();
    const std::string Body = R.Req.PaymentJsonString();
    EXPECT_EQ(KeysAt(Shaped, kCustomer), K.ShapedCustomer) << K.Name;
    EXPECT_EQ(KeysAt(Body, kCustomer), K.BodyCustomer) << K.Name;
    EXPECT_EQ(KeysAt(Body, kBillet), K.BodyBillet) << K.Name;
    // In every case the root holds only payment, and payment holds only banking_billet.
    EXPECT_EQ(KeysAt(Body, ""), Keys{"payment"}) << K.Name;
    EXPECT_EQ(KeysAt(Body, "/payment"), Keys{"banking_billet"}) << K.Name;
  }
}

// The full text writes a detached configurations as null and keeps empty texts. Only the body
// drops configurations.
TEST_F(BilletRequest, ShapedTextKeepsDetachedConfigurationsAndBlankTexts) {
  Billet().configurations.reset();
  const std::string Shaped = Req.ToJsonString();
  EXPECT_NE(Shaped.find(R"("instructions":[],"configurations":null})"), std::string::npos)
      << Shaped;
  EXPECT_NE(Shaped.find(R"("birth":"","cpf":"","email":"",)"), std::string::npos) << Shaped;
  EXPECT_EQ(Req.PaymentJsonString().find("configurations"), std::string::npos);
}

// The cpf is not trimmed: "   " is not an empty value, so it is sent as it is.
TEST_F(BilletRequest, SpacedCpfIsSentUnchanged) {
  Customer().cpf = "   ";
  EXPECT_NE(Req.PaymentJsonString().find(R"("cpf":"   ")"), std::string::npos);
}

// Quotes in these values are escaped when written, so the removal texts cannot match inside them.
// Reading the body back gives the original values.
TEST_F(BilletRequest, ValuesThatLookLikeRemovalTextsSurvive) {
  Customer().name = R"("cpf":"",)";
  Customer().juridical_person.reset();
  Customer().phone_number = R"(,"juridical_person":null)";
  const std::string Body = Req.PaymentJsonString();
  auto Back = TPVPaymentBillet::FromJsonString(Body);
  ASSERT_TRUE(Back);
  const auto& C = *Back->payment->banking_billet->customer;
  EXPECT_EQ(C.name, Customer().name);
  EXPECT_EQ(C.phone_number, Customer().phone_number);
  // Blank cpf, birth and email go; the look-alike values do not.
  EXPECT_EQ(KeysAt(Body, kCustomer),
            (Keys{"address", "name", "phone_number", "post_office_address"}));
}

// When payment or banking_billet is detached, both writers output null there and nothing else.
// With only the customer detached, the body writes "customer":null and still drops the detached
// configurations.
TEST(BilletRequestParts, DetachedRootPartsAreWrittenAsNullWithoutStripping) {
  struct Case {
    const char* Name;
    std::function<void(TPVPaymentBillet&)> Detach;
    std::string Shaped, Body;
  };
  const std::vector<Case> Cases = {
      {"payment", [](TPVPaymentBillet& R) { R.payment.reset(); }, R"({"payment":null})",
       R"({"payment":null})"},
      {"banking_billet", [](TPVPaymentBillet& R) { R.payment->banking_billet.reset(); },
       R"({"payment":{"banking_billet":null}})", R"({"payment":{"banking_billet":null}})"},
      // Without a customer the billet's own members are still shaped.
      {"customer",
       [](TPVPaymentBillet& R) {
         auto& B = *R.payment->banking_billet;
         B.customer.reset();
         B.discount.reset();
         B.configurations.reset();
       },
       R"({"payment":{"banking_billet":{"customer":null,"expire_at":"","instructions":[],)"
       R"("configurations":null}}})",
       R"({"payment":{"banking_billet":{"customer":null,"expire_at":"","instructions":[]}}})"},
  };
  for (const Case& K : Cases) {
    TPVPaymentBillet R;
    K.Detach(R);
    EXPECT_EQ(R.ToJsonString(), K.Shaped) << K.Name;
    EXPECT_EQ(R.PaymentJsonString(), K.Body) << K.Name;
  }
}

// Detaching moves ownership out of the request, so the records outlive it. The moved-from pointer
// becomes null, and the customer's address was moved out first, so it is null in the detached
// customer.
TEST(BilletRequestParts, DetachedRecordsStayWithTheCaller) {
  std::unique_ptr<PVPaymentBillet::TAddressClass> Address;
  std::unique_ptr<PVPaymentBillet::TPVConfigurationsClass> Config;
  std::unique_ptr<PVPaymentBillet::TCustomerClass> Customer;
  {
    TPVPaymentBillet R;
    auto& B = *R.payment->banking_billet;
    B.customer->address->city = "Porto Alegre";
    B.configurations->fine = 200;
    Address = std::move(B.customer->address);
    Config = std::move(B.configurations);
    Customer = std::move(B.customer);
    EXPECT_EQ(B.customer, nullptr);
  }
  // The request is gone; what was detached is the caller's and still whole.
  EXPECT_EQ(Address->city, "Porto Alegre");
  EXPECT_EQ(Config->fine, 200);
  ASSERT_TRUE(Customer->juridical_person);
  Customer->juridical_person->cnpj = "1";
  EXPECT_EQ(Customer->address, nullptr);
}

// Leaf record classes throw "Invalid class typecast" on well-formed JSON that is not an object.
// TCustomerClass and TPVPaymentBillet return null instead.
TEST(BilletRecords, LeafRecordsReadThroughTheHelperVariant) {
  using namespace PVPaymentBillet;
  // The helper variant refuses a well-formed non-object; the generic one gives nothing.
  EXPECT_EQ(FailureOf([] { TPVConfigurationsClass::FromJsonString("null"); }),
            "Invalid class typecast");
  EXPECT_EQ(FailureOf([] { TDiscountClass::FromJsonString("[]"); }), "Invalid class typecast");
  EXPECT_EQ(FailureOf([] { TJuridical_personClass::FromJsonString("1"); }),
            "Invalid class typecast");
  EXPECT_EQ(FailureOf([] { TPost_office_addressClass::FromJsonString("null"); }),
            "Invalid class typecast");
  EXPECT_EQ(FailureOf([] { TAddressClass::FromJsonString("null"); }), "Invalid class typecast");
  EXPECT_EQ(TCustomerClass::FromJsonString("null"), nullptr);
  EXPECT_EQ(TPVPaymentBillet::FromJsonString("null"), nullptr);

  auto D = TDiscountClass::FromJsonString(R"({"type":"currency","value":500})");
  ASSERT_TRUE(D);
  EXPECT_EQ(D->type, "currency");
  EXPECT_EQ(D->value, 500);
}

// ---------------------------------------------------------------------------
// Answers

TEST(ChargeAnswers, PaymentAnswerKeepsTheDueDateText) {
  // expire_at is read as text, not as a date-time.
  auto R = PVPaymentBillet::TPVPaymentBilletResponse::FromJsonString(
      R"({"code":200,"data":{"barcode":"03399.32766 55400.000000 60348.101027 6 69020000009000",)"
      R"("link":"https://127.0.0.1/boleto/1","expire_at":"2023-01-20","charge_id":1234567,)"
      R"("status":"waiting","total":9000,"payment":"banking_billet"}})");
  ASSERT_TRUE(R && R->data);
  EXPECT_EQ(R->code, 200);
  EXPECT_EQ(R->data->expire_at, "2023-01-20");
  EXPECT_EQ(R->data->charge_id, 1234567);
  EXPECT_EQ(R->data->payment, "banking_billet");
  // Writing the data object back puts the keys in alphabetical order and escapes '/'.
  EXPECT_EQ(
      R->data->ToJsonString(),
      R"({"barcode":"03399.32766 55400.000000 60348.101027 6 69020000009000",)"
      R"("charge_id":1234567,"expire_at":"2023-01-20","link":"https:\/\/127.0.0.1\/boleto\/1",)"
      R"("payment":"banking_billet","status":"waiting","total":9000})");
}

// A created_at of the form "YYYY-MM-DD hh:mm:ss" is read as a date-time and written back as ISO
// 8601 with milliseconds and Z.
TEST(ChargeAnswers, CreationAnswer) {
  auto R = PVCharge::TPVChargeResponse::FromJsonString(
      R"({"code":200,"data":{"charge_id":1234567,"status":"new","total":15152,)"
      R"("created_at":"2023-01-16 10:20:30"}})");
  ASSERT_TRUE(R && R->data);
  EXPECT_EQ(R->data->charge_id, 1234567);
  EXPECT_EQ(R->data->status, "new");
  EXPECT_EQ(PVLib::DateTimeToISO8601(R->data->created_at), "2023-01-16T10:20:30.000Z");
}

TEST(ChargeAnswers, DetailTreeOfAnUnpaidCharge) {
  // Null customer and payment members read as null pointers, though a fresh tree builds them; the
  // unknown "extra" member is skipped.
  auto D = PVCharge::TPVChargeDetail::FromJsonString(R"({
    "code": 200,
    "data": {
      "charge_id": 1234567, "total": 16152, "status": "new", "custom_id": "0001",
      "created_at": "2023-01-16 10:20:30", "notification_url": "http://127.0.0.1/n",
      "items": [{"name": "Item A", "value": 15152, "amount": 1},
                {"name": "Item B", "value": 500, "amount": 2}],
      "history": [{"message": "Cobrança criada", "created_at": "2023-01-16 10:20:30"},
                  {"message": "Metadados alterados", "created_at": "2023-01-16 10:21:00"}],
      "customer": null,
      "payment": null,
      "paid_value": 0,
      "extra": {"ignored": [1, 2]}
    }
  })");
  ASSERT_TRUE(D && D->data);
  const auto& Data = *D->data;
  EXPECT_EQ(Data.charge_id, 1234567);
  EXPECT_EQ(Data.custom_id, "0001");
  EXPECT_EQ(Data.notification_url, "http://127.0.0.1/n");
  EXPECT_EQ(Data.payment, nullptr);
  EXPECT_EQ(Data.customer, nullptr);
  ASSERT_EQ(Data.items.size(), 2u);
  EXPECT_EQ(Data.items[0]->Name, "Item A");
  EXPECT_EQ(Data.items[1]->Name, "Item B");
  EXPECT_EQ(Data.items[1]->Amount, 2);
  ASSERT_EQ(Data.history.size(), 2u);
  EXPECT_EQ(Data.history[0]->message, "Cobrança criada");
  EXPECT_EQ(PVLib::DateTimeToISO8601(Data.history[1]->created_at), "2023-01-16T10:21:00.000Z");
}

TEST(ChargeAnswers, DetailTreeOfAPaidCharge) {
  auto D = PVCharge::TPVChargeDetail::FromJsonString(
      R"({"code":200,"data":{"charge_id":7,"custom_id":"A-17","customer":{"name":"Gorbadoc",)"
      R"("cpf":"94271564656","email":"g@example.com","phone_number":"5144916523"},)"
      R"("payment":{"method":"banking_billet","created_at":"2023-01-16T10:20:30.000Z",)"
      R"("banking_billet":{"barcode":"0339","link":"https://127.0.0.1/b/7",)"
      R"("expire_at":"2023-01-20"}},"status":"waiting"}})");
  ASSERT_TRUE(D && D->data);
  const auto& Data = *D->data;
  EXPECT_EQ(Data.custom_id, "A-17");
  ASSERT_TRUE(Data.customer);
  EXPECT_EQ(Data.customer->cpf, "94271564656");
  ASSERT_TRUE(Data.payment && Data.payment->banking_billet);
  EXPECT_EQ(Data.payment->method, "banking_billet");
  EXPECT_EQ(Data.payment->banking_billet->link, "https://127.0.0.1/b/7");
  EXPECT_EQ(Data.payment->banking_billet->expire_at, "2023-01-20");
  EXPECT_TRUE(Data.items.empty());

  // A reference sent as a number reads as the number's text.
  auto N = PVCharge::TPVChargeDetailData::FromJsonString(R"({"custom_id":17})");
  ASSERT_TRUE(N);
  EXPECT_EQ(N->custom_id, "17");
}

// Default construction builds the nested records, so a null seen after reading comes from the
// answer itself.
TEST(ChargeAnswers, FreshDetailTreeHasItsMadeRecords) {
  PVCharge::TPVChargeDetail D;
  ASSERT_TRUE(D.data && D.data->customer && D.data->payment);
  EXPECT_TRUE(D.data->payment->banking_billet);
}

// ---------------------------------------------------------------------------
// Operations that fail before sending

class ChargeOperations : public ::testing::Test {
 protected:
  // Saves the global token, sandbox flag and host for TearDown, then empties the token by moving
  // it out.
  void SetUp() override {
    SavedToken = std::move(PVRequest::PVAuthToken);
    SavedSandbox = PVRequest::PVSandbox;
    SavedHost = PVRequest::PVSandboxHost;
    // Should anything be sent after all, it goes nowhere but here.
    PVRequest::PVSandbox = true;
    // Points the sandbox at a local address, so any request that does get out stays on this
    // machine.
    PVRequest::PVSandboxHost = "127.0.0.1:9";
  }
  // Puts back the three globals so later tests find them as before, including a token a test set
  // itself.
  void TearDown() override {
    PVRequest::PVAuthToken = std::move(SavedToken);
    PVRequest::PVSandbox = SavedSandbox;
    PVRequest::PVSandboxHost = SavedHost;
  }

  std::unique_ptr<PVRequest::TAuthTokenClass> SavedToken;
  bool SavedSandbox = true;
  std::string SavedHost;
};

// Each operation checks for a token before sending anything. The charge and payment records are
// left unchanged after the failures.
TEST_F(ChargeOperations, WithoutATokenEachFailsUnderItsLabel) {
  const std::string NoToken = "Access Token is nil! Get Access Token before make request!";
  TPVCharge Charge;
  Charge.AddItem(Item(1, "a", 100));
  TPVMetadata Meta;
  TPVPaymentBillet Payment;
  struct Case {
    std::string Label;
    std::function<void()> Run;
  };
  const std::vector<Case> Cases = {
      {"CreateCharge Error: ", [&] { Charge.CreateCharge(); }},
      {"PayChargeBankBillet Error: ", [&] { TPVCharge::PayBillet(1, Payment); }},
      {"ChargeGet Error: ", [] { TPVCharge::GetCharge(123456); }},
      {"ChargeCancel Error: ", [] { TPVCharge::CancelCharge(123456); }},
      {"UpdateMetadata Error: ", [&] { TPVCharge::UpdateMetadata(123456, Meta); }},
      {"UpdateBilletData Error: ", [] { TPVCharge::BilletUpdate(123456, "2030-01-01"); }},
      {"ResendCarne Error: ", [] { TPVCharge::ResendCharge(123456, "a@example.com"); }},
      {"HistoryBillet Error: ", [] { TPVCharge::HistoryCharge(123456, "note"); }},
  };
  for (const Case& K : Cases) EXPECT_EQ(FailureOf(K.Run), K.Label + NoToken);
  // The request records are left as they were.
  EXPECT_EQ(Charge.Items.size(), 1u);
  EXPECT_TRUE(Payment.payment);
}

// With a token present, PayBillet refuses a request missing payment, banking_billet or customer.
// Each case detaches one part and expects that part's own message under the operation's label.
TEST_F(ChargeOperations, PayBilletRefusesARequestWithoutItsRequiredParts) {
  // A token is present, so only the request itself can stop the call.
  PVRequest::PVAuthToken = std::make_unique<PVRequest::TAuthTokenClass>();
  PVRequest::PVAuthToken->access_token = "test-token";
  struct Case {
    std::function<void(TPVPaymentBillet&)> Detach;
    std::string Message;
  };
  const std::vector<Case> Cases = {
      {[](TPVPaymentBillet& R) { R.payment.reset(); }, "the payment request has no payment"},
      {[](TPVPaymentBillet& R) { R.payment->banking_billet.reset(); },
       "the payment request has no banking_billet"},
      {[](TPVPaymentBillet& R) { R.payment->banking_billet->customer.reset(); },
       "the payment request has no customer"},
  };
  for (const Case& K : Cases) {
    TPVPaymentBillet R;
    K.Detach(R);
    EXPECT_EQ(FailureOf([&] { TPVCharge::PayBillet(1, R); }),
              "PayChargeBankBillet Error: " + K.Message);
  }
}

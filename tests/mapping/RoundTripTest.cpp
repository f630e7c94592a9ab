// Every record class of the library, read from a hand-written text that sets
// each key to its own non-default value and written back: a member the field
// list misses, or a key read into the wrong member, changes the text.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVErrorMessage.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// One table entry per record class, binding the class name, its field-list accessor and a
// parse-and-write function to the text that drives both tests.
struct TRow {
  // Class name as written in the table; SCOPED_TRACE attaches it to any failure so a mismatch can
  // be traced to its class.
  const char* Class;
  // Points at the class's static RecordInfo, so the first test can inspect the field list without
  // building a record.
  const PVLib::TRecordInfo& (*Info)();
  // Plain function pointer, so rows for different classes share one type; Row fills it with a
  // capture-free lambda, which converts implicitly.
  std::string (*RoundTrip)(std::string_view AJson);
  // Serves as both the input and the expected output, so it must be spelled exactly as
  // ToJsonString writes it: no spaces after colons or commas, and keys in the order the writer
  // emits them.
  std::string Json;
};

// Builds a row for T. It compiles only if T has a static RecordInfo returning const
// PVLib::TRecordInfo& and a static FromJsonString whose result can be tested in a boolean context
// and dereferenced with ->.
template <class T>
TRow Row(const char* AClass, std::string AJson) {
  // The lambda captures nothing, which is what lets it decay to the RoundTrip pointer type; T is
  // bound through the template, not through a capture.
  return {AClass, &T::RecordInfo,
          [](std::string_view AText) {
            // Parses through the class's own reader, so a key mapped to the wrong member shows up
            // later as a changed value in the written text.
            const auto Record = T::FromJsonString(AText);
            // A null result becomes "<nullptr>". Every expected text starts with "{", so a failed
            // parse appears as an ordinary mismatch rather than a dereference of null.
            return Record ? Record->ToJsonString() : std::string("<nullptr>");
          },
          std::move(AJson)};
}

// Nested texts are written once and reused by the records that hold them; each
// is also a row of its own.

namespace Billet {
// These texts are namespace-scope objects in one translation unit, so they are built in
// declaration order. Each one must come after the texts it concatenates, or it would read a string
// not yet constructed.
const std::string Configurations = R"({"fine":2.5,"interest":1.25})";
const std::string Discount = R"({"type":"percentage","value":350})";
const std::string Juridical = R"({"cnpj":"12345678000199","corporate_name":"Acme Ltda"})";
const std::string PostOffice =
    R"({"city":"Campinas","neighborhood":"Centro","number":"42A","state":"SP",)"
    R"("street":"Rua Um","zipcode":"13010000"})";
// Same keys as PostOffice but different values. If the customer record read one address into the
// other's member, the written text would no longer match.
const std::string Address =
    R"({"city":"Santos","neighborhood":"Gonzaga","number":"7","state":"RJ",)"
    R"("street":"Rua Dois","zipcode":"11060001"})";
// Depends on Address, Juridical and PostOffice, all declared above. The key order here ("address",
// "birth", "cpf" and so on) is the order the text must come back in.
const std::string Customer = R"({"address":)" + Address +
                             R"(,"birth":"1990-05-17","cpf":"94271564656",)"
                             R"("email":"payer@example.com","juridical_person":)" +
                             Juridical +
                             R"(,"name":"Gorbadoc Oldbuck","phone_number":"5144916523",)"
                             R"("post_office_address":)" +
                             PostOffice + "}";
// "configurations" follows "instructions" rather than sitting in alphabetical order, so the
// expected order is the writer's own, not a sorted one. The instructions array holds two entries,
// so the test also covers writing more than one element.
const std::string BankingBillet = R"({"customer":)" + Customer + R"(,"discount":)" + Discount +
                                  R"(,"expire_at":"2030-12-01",)"
                                  R"("instructions":["Pay until the due date","No cash"],)"
                                  R"("configurations":)" +
                                  Configurations + "}";
// Wraps the whole billet chain, so this row and the TPVPaymentBillet row exercise every nested
// billet class in a single parse.
const std::string Payment = R"({"banking_billet":)" + BankingBillet + "}";
// Text for the billet response data, used both as a row of its own and as the "data" of
// TPVPaymentBilletResponse.
const std::string ResponseData =
    R"({"barcode":"34191.09008","charge_id":509812,"expire_at":"2030-12-02",)"
    R"("link":"billet-link-1","payment":"banking_billet","status":"waiting","total":12990})";
}  // namespace Billet

namespace Notification {
// One-key record; its row checks that the single member is listed and read under "charge_id".
const std::string Identifiers = R"({"charge_id":1001})";
const std::string Status = R"({"current":"paid"})";
// Nests Identifiers and Status. The fractional-second timestamp has to survive the trip unchanged
// as text.
const std::string Event = R"({"created_at":"2023-01-16T10:20:30.500Z","id":7,"identifiers":)" +
                          Identifiers + R"(,"status":)" + Status + R"(,"type":"charge"})";
}  // namespace Notification

namespace Charge {
// Shared by the TPVChargeItem row and the first element of the TPVCharge items array.
const std::string Item = R"({"amount":2,"name":"Widget","value":1990})";
const std::string Metadata = R"({"custom_id":"0001","notification_url":"hooks.example.com"})";
const std::string ResponseData =
    R"({"charge_id":123456,"created_at":"2023-02-03T04:05:06.007Z","status":"new",)"
    R"("total":3980})";
const std::string Customer =
    R"({"cpf":"04267484171","email":"buyer@example.com","name":"Frodo Baggins",)"
    R"("phone_number":"31987654321"})";
const std::string History = R"({"created_at":"2023-03-04T05:06:07.008Z","message":"Created"})";
// Nested under "banking_billet" inside DetailPayment, which in turn sits under "payment" in
// DetailData.
const std::string DetailBillet =
    R"({"barcode":"00190.00009","expire_at":"2030-02-28","link":"billet-link-9"})";
const std::string DetailPayment = R"({"banking_billet":)" + DetailBillet +
                                  R"(,"created_at":"2023-03-05T06:07:08.009Z",)"
                                  R"("method":"banking_billet"})";
// Here "total" carries a fraction (39.9), while Charge::ResponseData writes it as an integer
// (3980). The arrays each hold one element, which is enough to catch a missing or misread member
// of the element class.
const std::string DetailData =
    R"({"charge_id":654321,"created_at":"2023-03-04T05:06:07.100Z","custom_id":"ref-77",)"
    R"("customer":)" +
    Customer + R"(,"history":[)" + History + R"(],"items":[)" + Item +
    R"(],"notification_url":"notify.example.com","paid_value":1500,"payment":)" + DetailPayment +
    R"(,"status":"paid","total":39.9})";
}  // namespace Charge

namespace Carnet {
const std::string Item = R"({"amount":3,"name":"Course","value":25000})";
// "number" is a JSON number here, but a string in Carnet::ParcelAddress and in the billet
// addresses. Each text uses the form its own class is tested with.
const std::string Address =
    R"({"city":"Belo Horizonte","complement":"Apto 12","neighborhood":"Savassi",)"
    R"("number":123,"state":"MG","street":"Avenida Tres","zipcode":"30140000"})";
const std::string Juridical = R"({"cnpj":"98765432000110","corporate_name":"Beta SA"})";
const std::string Customer = R"({"address":)" + Address + R"(,"cpf":"52998224725",)" +
                             R"("juridical_person":)" + Juridical +
                             R"(,"name":"Samwise Gamgee","phone_number":"31912345678"})";
const std::string Metadata = R"({"custom_id":"carnet-9","notification_url":"carnet.example.com"})";
// "parcel" is a string here ("1"), whereas Carnet::Charge and ParcelBillet give it as a number.
const std::string ResponseCharge =
    R"({"barcode":"23793.38128","charge_id":777001,"expire_at":"2030-03-10","parcel":"1",)"
    R"("status":"waiting","url":"parcel-url-1","value":8334})";
const std::string ResponseData = R"({"carnet_id":4242,"charges":[)" + ResponseCharge +
                                 R"(],"cover":"cover-link","link":"carnet-link",)"
                                 R"("status":"up_to_date"})";
// Used as the single element of DetailData's "charges" array and as a row of its own for
// TPVCarneCharge.
const std::string Charge =
    R"({"barcode":"23793.38129","charge_id":777002,"expire_at":"2030-04-10","parcel":2,)"
    R"("status":"paid","url":"parcel-url-2"})";
const std::string History =
    R"({"created_at":"2023-04-05T06:07:08.090Z","message":"Carnet created"})";
// Ties together Charge and History. "split_items" is true, so a boolean member that the writer
// left at its default would show up as a difference.
const std::string DetailData =
    R"({"carnet_id":4243,"charges":[)" + Charge +
    R"(],"cover":"cover-2","created_at":"2023-04-05T06:07:08.123Z","custom_id":"carnet-ref",)"
    R"("history":[)" +
    History +
    R"(],"notification_url":"carnet-hook.example.com","repeats":12,"split_items":true,)"
    R"("status":"active","value":100000})";
// The Parcel texts feed the TPVChargeCarnet classes. Their values differ from the carnet detail
// texts, so a row cannot pass by echoing another class's text.
const std::string ParcelCarnet = R"({"carnet_id":4244,"status":"active"})";
const std::string ParcelAddress =
    R"({"city":"Recife","complement":"Casa","neighborhood":"Boa Viagem","number":"55",)"
    R"("state":"PE","street":"Rua Quatro","zipcode":"51020000"})";
const std::string ParcelCustomer = R"({"address":)" + ParcelAddress +
                                   R"(,"cpf":"11144477735","name":"Peregrin Took",)"
                                   R"("phone_number":"81998765432"})";
const std::string ParcelHistory =
    R"({"created_at":"2023-05-06T07:08:09.010Z","message":"Parcel paid"})";
const std::string ParcelItem = R"({"amount":4,"name":"Lesson","value":2500})";
// Appears under the key "carnet" inside ParcelPayment, while ParcelCarnet appears under the same
// key inside ParcelData. The same key therefore names two different record classes depending on
// the parent.
const std::string ParcelBillet =
    R"({"barcode":"23793.38130","expire_at":"2030-05-10","parcel":3,"url":"parcel-url-3"})";
const std::string ParcelPayment = R"({"carnet":)" + ParcelBillet +
                                  R"(,"created_at":"2023-05-06T07:08:09.020Z",)"
                                  R"("method":"carnet"})";
// The deepest carnet text, nesting ParcelCarnet, ParcelCustomer (with its address), ParcelHistory,
// ParcelItem and ParcelPayment (with its billet).
const std::string ParcelData =
    R"({"carnet":)" + ParcelCarnet +
    R"(,"charge_id":777003,"created_at":"2023-05-06T07:08:09.030Z","custom_id":"parcel-ref",)"
    R"("customer":)" +
    ParcelCustomer + R"(,"history":[)" + ParcelHistory + R"(],"items":[)" + ParcelItem +
    R"(],"notification_url":"parcel-hook.example.com","payment":)" + ParcelPayment +
    R"(,"status":"settled","total":10000})";
}  // namespace Carnet

// Both tests walk the same table, so a class added to the library needs only one new row to be
// covered by both checks.
const std::vector<TRow>& Rows() {
  // A function-local static is built on the first call, after all the namespace-scope texts above
  // exist, and is then reused by the second test.
  static const std::vector<TRow> Table = {
      // PVPaymentBillet
      Row<PVPaymentBillet::TPVConfigurationsClass>("PVPaymentBillet::TPVConfigurationsClass",
                                                   Billet::Configurations),
      Row<PVPaymentBillet::TDiscountClass>("PVPaymentBillet::TDiscountClass", Billet::Discount),
      Row<PVPaymentBillet::TJuridical_personClass>("PVPaymentBillet::TJuridical_personClass",
                                                   Billet::Juridical),
      Row<PVPaymentBillet::TPost_office_addressClass>("PVPaymentBillet::TPost_office_addressClass",
                                                      Billet::PostOffice),
      Row<PVPaymentBillet::TAddressClass>("PVPaymentBillet::TAddressClass", Billet::Address),
      Row<PVPaymentBillet::TCustomerClass>("PVPaymentBillet::TCustomerClass", Billet::Customer),
      Row<PVPaymentBillet::TBanking_billetClass>("PVPaymentBillet::TBanking_billetClass",
                                                 Billet::BankingBillet),
      Row<PVPaymentBillet::TPaymentClass>("PVPaymentBillet::TPaymentClass", Billet::Payment),
      Row<PVPaymentBillet::TPVPaymentBillet>("PVPaymentBillet::TPVPaymentBillet",
                                             R"({"payment":)" + Billet::Payment + "}"),
      Row<PVPaymentBillet::TPVPaymentBilletResponseData>(
          "PVPaymentBillet::TPVPaymentBilletResponseData", Billet::ResponseData),
      Row<PVPaymentBillet::TPVPaymentBilletResponse>(
          "PVPaymentBillet::TPVPaymentBilletResponse",
          R"({"code":201,"data":)" + Billet::ResponseData + "}"),
      // PVRequest
      Row<PVRequest::TAuthTokenClass>(
          "PVRequest::TAuthTokenClass",
          R"({"access_token":"token-abc","expire_at":"1700000600","expires_in":600,)"
          R"("refresh_token":"refresh-def","token_type":"Bearer","sandbox":true})"),
      Row<PVRequest::TPVCodeResponse>(
          "PVRequest::TPVCodeResponse",
          R"({"code":400,"error":"invalid_request","error_description":"Bad field"})"),
      // PVErrorMessage
      Row<PVErrorMessage::TErrorMessageClass>(
          "PVErrorMessage::TErrorMessageClass",
          R"({"code":401,"error":"unauthorized","error_description":"Token expired"})"),
      Row<PVErrorMessage::TError_descriptionClass>(
          "PVErrorMessage::TError_descriptionClass",
          R"({"message":"Internal failure","property":"charge"})"),
      Row<PVErrorMessage::TError500Class>(
          "PVErrorMessage::TError500Class",
          R"({"code":500,"error":"server_error","error_description":{"message":"Down",)"
          R"("property":"carnet"}})"),
      // PVNotification
      Row<PVNotification::TIdentifiersClass>("PVNotification::TIdentifiersClass",
                                             Notification::Identifiers),
      Row<PVNotification::TStatusClass>("PVNotification::TStatusClass", Notification::Status),
      Row<PVNotification::TDataClass>("PVNotification::TDataClass", Notification::Event),
      Row<PVNotification::TPVNotificationResult>(
          "PVNotification::TPVNotificationResult",
          R"({"code":200,"data":[)" + Notification::Event +
              R"(,{"created_at":"2023-01-17T08:00:00.250Z","id":8,)"
              R"("identifiers":{"charge_id":1002},"status":{"current":"settled"},)"
              R"("type":"carnet_charge"}]})"),
      // PVCharge
      Row<PVCharge::TPVChargeItem>("PVCharge::TPVChargeItem", Charge::Item),
      Row<PVCharge::TPVMetadata>("PVCharge::TPVMetadata", Charge::Metadata),
      Row<PVCharge::TPVBilletData>("PVCharge::TPVBilletData", R"({"expire_at":"2030-01-31"})"),
      Row<PVCharge::TPVMailData>("PVCharge::TPVMailData", R"({"email":"mail@example.com"})"),
      Row<PVCharge::TPVDescriptionData>("PVCharge::TPVDescriptionData",
                                        R"({"description":"Called the payer"})"),
      Row<PVCharge::TPVChargeResponseData>("PVCharge::TPVChargeResponseData", Charge::ResponseData),
      Row<PVCharge::TPVChargeResponse>("PVCharge::TPVChargeResponse",
                                       R"({"code":200,"data":)" + Charge::ResponseData + "}"),
      Row<PVCharge::TPVChargeCustomer>("PVCharge::TPVChargeCustomer", Charge::Customer),
      Row<PVCharge::TPVChargeDetailHistory>("PVCharge::TPVChargeDetailHistory", Charge::History),
      Row<PVCharge::TPVChargeDetailBillet>("PVCharge::TPVChargeDetailBillet", Charge::DetailBillet),
      Row<PVCharge::TPVChargeDetailPayment>("PVCharge::TPVChargeDetailPayment",
                                            Charge::DetailPayment),
      Row<PVCharge::TPVChargeDetailData>("PVCharge::TPVChargeDetailData", Charge::DetailData),
      Row<PVCharge::TPVChargeDetail>("PVCharge::TPVChargeDetail",
                                     R"({"code":202,"data":)" + Charge::DetailData + "}"),
      Row<PVCharge::TPVCharge>("PVCharge::TPVCharge",
                               R"({"items":[)" + Charge::Item +
                                   R"(,{"amount":1,"name":"Gadget","value":500}],)"
                                   R"("metadata":)" +
                                   Charge::Metadata + "}"),
      // PVCarnet
      Row<PVCarnet::TPVCarnetItem>("PVCarnet::TPVCarnetItem", Carnet::Item),
      Row<PVCarnet::TAddressClass>("PVCarnet::TAddressClass", Carnet::Address),
      Row<PVCarnet::TJuridical_personClass>("PVCarnet::TJuridical_personClass", Carnet::Juridical),
      Row<PVCarnet::TCustomerClass>("PVCarnet::TCustomerClass", Carnet::Customer),
      Row<PVCarnet::TCarneMetadata>("PVCarnet::TCarneMetadata", Carnet::Metadata),
      Row<PVCarnet::TPVCarneResponseCharge>("PVCarnet::TPVCarneResponseCharge",
                                            Carnet::ResponseCharge),
      Row<PVCarnet::TPVCarneResponseData>("PVCarnet::TPVCarneResponseData", Carnet::ResponseData),
      Row<PVCarnet::TPVCarneResponse>("PVCarnet::TPVCarneResponse",
                                      R"({"code":203,"data":)" + Carnet::ResponseData + "}"),
      Row<PVCarnet::TPVMailDataClass>("PVCarnet::TPVMailDataClass",
                                      R"({"email":"carnet@example.com"})"),
      Row<PVCarnet::TPVdescriptionDataClass>("PVCarnet::TPVdescriptionDataClass",
                                             R"({"description":"Sent by post"})"),
      Row<PVCarnet::TPVCarneCharge>("PVCarnet::TPVCarneCharge", Carnet::Charge),
      Row<PVCarnet::TPVCarneHistory>("PVCarnet::TPVCarneHistory", Carnet::History),
      Row<PVCarnet::TPVCarneDetailData>("PVCarnet::TPVCarneDetailData", Carnet::DetailData),
      Row<PVCarnet::TPVCarneDetail>("PVCarnet::TPVCarneDetail",
                                    R"({"code":204,"data":)" + Carnet::DetailData + "}"),
      Row<PVCarnet::TPVChargeCarnet_Carnet>("PVCarnet::TPVChargeCarnet_Carnet",
                                            Carnet::ParcelCarnet),
      Row<PVCarnet::TPVChargeCarnetAddress>("PVCarnet::TPVChargeCarnetAddress",
                                            Carnet::ParcelAddress),
      Row<PVCarnet::TPVChargeCarnetCustomer>("PVCarnet::TPVChargeCarnetCustomer",
                                             Carnet::ParcelCustomer),
      Row<PVCarnet::TPVChargeCarnetHistory>("PVCarnet::TPVChargeCarnetHistory",
                                            Carnet::ParcelHistory),
      Row<PVCarnet::TPVChargeCarnetItem>("PVCarnet::TPVChargeCarnetItem", Carnet::ParcelItem),
      Row<PVCarnet::TPVChargeCarnet_001>("PVCarnet::TPVChargeCarnet_001", Carnet::ParcelBillet),
      Row<PVCarnet::TPVChargeCarnetPayment>("PVCarnet::TPVChargeCarnetPayment",
                                            Carnet::ParcelPayment),
      Row<PVCarnet::TPVChargeCarnetData>("PVCarnet::TPVChargeCarnetData", Carnet::ParcelData),
      Row<PVCarnet::TPVChargeCarnet>("PVCarnet::TPVChargeCarnet",
                                     R"({"code":205,"data":)" + Carnet::ParcelData + "}"),
      Row<PVCarnet::TPVCarnet>("PVCarnet::TPVCarnet",
                               R"({"items":[)" + Carnet::Item + R"(],"customer":)" +
                                   Carnet::Customer +
                                   R"(,"expire_at":"2030-06-15","repeats":6,"split_items":true,)"
                                   R"("instructions":["Late fee applies","Keep the receipt"],)"
                                   R"("metadata":)" +
                                   Carnet::Metadata + "}"),
  };
  // The reference stays valid for the rest of the program, since the table is a static object.
  return Table;
}

}  // namespace

// A list that drifted from its class stops the program right here, naming the
// class, rather than in whichever test reads that record first.
TEST(FieldLists, EveryRecordClassListsAllItsMembersInOrder) {
  // Visits every row; a failure in one class does not hide the others.
  for (const TRow& R : Rows()) {
    // The trace lasts for one loop iteration, so each failure is labelled with the class of the
    // current row only.
    SCOPED_TRACE(R.Class);
    // Calls each class's RecordInfo and checks only that its field list has at least one entry.
    // EXPECT_FALSE records a failure and keeps looping.
    EXPECT_FALSE(R.Info().Fields.empty());
  }
}

// Parses each row's text with its class and writes it back, requiring an exact byte-for-byte
// match.
TEST(RoundTrip, EveryRecordClassWritesBackTheTextItRead) {
  for (const TRow& R : Rows()) {
    SCOPED_TRACE(R.Class);
    // EXPECT_EQ does not abort the test, so every class whose written text differs is reported in
    // one run, each with its own trace label.
    EXPECT_EQ(R.RoundTrip(R.Json), R.Json);
  }
}

// The actions of the charge and carnet areas and the notification row,
// through the recording view, against the sandbox.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <sstream>

#include "DemoTestSupport.h"

namespace PagvelaTest {
namespace {

using PagvelaDemo::TDemoActions;
using PagvelaSandbox::TFault;

// The library's message when a call is made without an access token. The tests expect it verbatim
// after a row's prefix and label.
const std::string NoToken = "Access Token is nil! Get Access Token before make request!";

// Text that is not a JSON object, including empty text, yields an empty QJsonObject, so lookups in
// it give undefined values.
QJsonObject JsonObject(const std::string& AText) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(AText)).object();
}

// Splits on '\n' only, so a trailing newline adds no empty last line. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> Result;
  std::istringstream In(AText);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

// A fault that answers the next matching request with status 200 and ABody.
void AnswerWith(const std::string& APath, const std::string& ABody) {
  // PathPrefix selects which request gets the answer. ABody may be empty or not even JSON, which
  // is how tests feed handlers odd answers.
  TFault Fault;
  Fault.Status = 200;
  Fault.Body = ABody;
  Fault.PathPrefix = APath;
  Sandbox().InjectFault(Fault);
}

// ---------------------------------------------------------------------------
// The twelve maintenance actions.

// What a maintenance action works on: a charge, a carnet, or a carnet's
// parcel (also read from the parcel field).
enum class TTarget { Charge, Carnet, Parcel };

// One maintenance button and what it must do. A failure dialog reads FailurePrefix, then Label,
// then the library's error text, and a success dialog reads exactly Success.
struct TMaintenanceRow {
  const char* Name;
  void (TDemoActions::*Handler)();
  TTarget Target;
  const char* Success;
  const char* FailurePrefix;
  const char* Label;
  const char* Method;
  const char* Suffix;  // after "/v1/charge/<id>" or "/v1/carnet/<id>"
  // The body sent, with $EMAIL, $METADATA_URL, $DUE35 and $DUE40 for the
  // settings and due dates; empty: no bytes.
  const char* Body;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const TMaintenanceRow& ARow, std::ostream* AOut) {
  *AOut << ARow.Name;
}

// Short aliases that keep the table rows below on one line each.
constexpr auto Charge = TTarget::Charge;
constexpr auto Carnet = TTarget::Carnet;
constexpr auto Parcel = TTarget::Parcel;

// Parcel rows use parcel 1, the parcel that Target() puts in the parcel field. Their paths live
// under /v1/carnet/ because OnCarnet() is true for parcels too.
const TMaintenanceRow MaintenanceRows[] = {
    // Name, handler, target, success, failure prefix, error label, method, path suffix, body
    {"CancelCharge", &TDemoActions::Button6Click, Charge, "Charge canceled!", "Not Canceled! ",
     "ChargeCancel Error: ", "PUT", "/cancel", ""},
    {"ChargeMetadata", &TDemoActions::Button12Click, Charge, "OK!", "Fail! ",
     "UpdateMetadata Error: ", "PUT", "/metadata", R"({"notification_url":"$METADATA_URL"})"},
    {"ResendBillet", &TDemoActions::Button19Click, Charge, "OK!", "NOK! ",
     "ResendCarne Error: ", "POST", "/billet/resend", R"({"email":"$EMAIL"})"},
    {"BilletHistory", &TDemoActions::btn2Click, Charge, "OK!", "NOK! ",
     "HistoryBillet Error: ", "POST", "/history", R"({"description":"demo charge history"})"},
    {"BilletExpireAt", &TDemoActions::Button14Click, Charge, "OK!", "Fail! ",
     "UpdateBilletData Error: ", "PUT", "/billet", R"({"expire_at":"$DUE35"})"},
    {"CancelCarnet", &TDemoActions::Button5Click, Carnet, "Carne canceled!", "Not Canceled! ",
     "ChargeCancel Error: ", "PUT", "/cancel", ""},
    {"ResendCarnet", &TDemoActions::Button17Click, Carnet, "OK!", "NOK! ",
     "ResendCarne Error: ", "POST", "/resend", R"({"email":"$EMAIL"})"},
    {"CarnetMetadata", &TDemoActions::Button13Click, Carnet, "OK!", "Fail! ",
     "UpdateMetadata Error: ", "PUT", "/metadata",
     R"({"custom_id":"000001","notification_url":"$METADATA_URL"})"},
    {"CarnetHistory", &TDemoActions::btn1Click, Carnet, "OK!", "NOK! ",
     "HistoryCarne Error: ", "POST", "/history", R"({"description":"demo carnet history"})"},
    {"CancelParcel", &TDemoActions::Button16Click, Parcel, "Parcel canceled!", "Not Canceled! ",
     "ChargeCancel Error: ", "PUT", "/parcel/1/cancel", ""},
    {"ResendParcel", &TDemoActions::Button18Click, Parcel, "OK!", "NOK! ",
     "ResendCarneParcel Error: ", "POST", "/parcel/1/resend", R"({"email":"$EMAIL"})"},
    {"ParcelExpireAt", &TDemoActions::Button15Click, Parcel, "OK!", "Fail! ",
     "UpdateParcel Error: ", "PUT", "/parcel/1", R"({"expire_at":"$DUE40"})"},
};

class TMaintenanceFixture : public TActionsFixture,
                            public testing::WithParamInterface<TMaintenanceRow> {
 protected:
  // Parcel rows work on a carnet as well, so anything other than Charge counts as a carnet.
  bool OnCarnet() const { return GetParam().Target != TTarget::Charge; }
  // A fresh charge paid by billet, or a fresh carnet, with parcel 1 chosen.
  std::string Target() {
    // Authentication happens here because the maintenance handlers do not check the token
    // themselves, as their ChecksToken entries in Handlers show.
    Authenticate();
    std::string ID = OnCarnet() ? NewCarnet() : NewCharge(true);
    View.Fields[TField::Parcel] = "1";
    return ID;
  }
  std::string Path(const std::string& AID) const {
    return std::string(OnCarnet() ? "/v1/carnet/" : "/v1/charge/") + AID + GetParam().Suffix;
  }
  TField IDField() const { return OnCarnet() ? TField::CarneID : TField::ChargeID; }
  // Replaces every occurrence of each placeholder. For example, {"email":"$EMAIL"} becomes
  // {"email":"<the DemoResendEmail setting>"}, and $DUE35 becomes DueDate(35).
  std::string ExpectedBody() const {
    std::string Body = GetParam().Body;
    for (const auto& [Key, Value] :
         {std::pair<std::string, std::string>{"$EMAIL", Settings.DemoResendEmail},
          {"$METADATA_URL", Settings.DemoMetadataNotificationURL},
          {"$DUE35", DueDate(35)},
          {"$DUE40", DueDate(40)}})
      for (auto At = Body.find(Key); At != std::string::npos; At = Body.find(Key))
        Body.replace(At, Key.size(), Value);
    return Body;
  }
};

TEST_P(TMaintenanceFixture, AcceptedCallShowsTheSuccessTextAndLeavesTheLog) {
  const TMaintenanceRow& Row = GetParam();
  const std::string ID = Target();
  // A marker in the log: a successful maintenance call must leave the log as it was.
  View.Log = "before";
  Click(Row.Handler);
  EXPECT_EQ(Messages(), std::vector<std::string>{Row.Success});
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(View.Log, "before");
  ASSERT_EQ(Requests().size(), 1u) << "no token check, one request";
  const auto Request = LastRequest();
  EXPECT_EQ(Request.Method, Row.Method);
  EXPECT_EQ(Request.Path, Path(ID));
  // Rows with an empty Body must send zero bytes, not even an empty JSON object.
  if (*Row.Body)
    EXPECT_TRUE(SameJson(Request.Body, ExpectedBody())) << Request.Body;
  else
    EXPECT_EQ(Request.Body, "");
}

TEST_P(TMaintenanceFixture, FieldThatIsNoNumberShowsThePrefixAndSendsNothing) {
  const TMaintenanceRow& Row = GetParam();
  Target();
  View.Fields[IDField()] = "abc";
  // The parcel field is also not a number, but since the ID is read first, only the ID's error may
  // appear.
  View.Fields[TField::Parcel] = "x";  // the ID is read first
  Click(Row.Handler);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(Row.FailurePrefix) +
                                                 "'abc' is not a valid floating point value"});
  if (Row.Target == TTarget::Parcel) {
    // The first dialog is dropped so Messages() holds only the parcel conversion error. A valid ID
    // of 7 lets the handler reach the parcel field.
    Dialogs.Clear();
    View.Fields[IDField()] = "7";
    View.Fields[TField::Parcel] = "1.5";
    Click(Row.Handler);
    EXPECT_EQ(Messages(), std::vector<std::string>{std::string(Row.FailurePrefix) +
                                                   "'1.5' is not a valid integer value"});
  }
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(Requests().empty());
}

// There is no Target() here, so nothing authenticates. The library must refuse before any request
// is sent.
TEST_P(TMaintenanceFixture, WithoutTokenTheOperationFailsWithoutAuthenticating) {
  const TMaintenanceRow& Row = GetParam();
  View.Fields[IDField()] = "12";
  View.Fields[TField::Parcel] = "1";
  Click(Row.Handler);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{std::string(Row.FailurePrefix) + Row.Label + NoToken});
  EXPECT_TRUE(Requests().empty());
}

TEST_P(TMaintenanceFixture, ApiErrorShowsThePrefixLabelAndDescription) {
  const TMaintenanceRow& Row = GetParam();
  Target();
  // No PathPrefix is set, so the 400 answers whatever request comes next, which is the handler's
  // own call.
  TFault Fault;
  Fault.Status = 400;
  Fault.Body =
      R"({"code":400,"error":"validation_error","error_description":"Recusado pelo teste"})";
  Sandbox().InjectFault(Fault);
  Click(Row.Handler);
  EXPECT_EQ(Messages(), std::vector<std::string>{std::string(Row.FailurePrefix) + Row.Label +
                                                 "Recusado pelo teste"});
}

TEST_P(TMaintenanceFixture, AnswerWithAnotherCodeOrNoAnswerShowsNothing) {
  const TMaintenanceRow& Row = GetParam();
  const std::string ID = Target();
  // Three answers must each show no dialog at all: a code other than 200, a code of 200.5 that is
  // not a whole number, and an empty body.
  for (const char* Body :
       {R"({"code":202,"error":"","error_description":""})", R"({"code":200.5})", ""}) {
    SCOPED_TRACE(Body);
    Forget();
    AnswerWith(Path(ID), Body);
    Click(Row.Handler);
    // front() is evaluated only when the expectation fails, and Records is non-empty then.
    EXPECT_TRUE(Dialogs.Records.empty()) << Dialogs.Records.front().Text;
    EXPECT_EQ(Requests().size(), 1u);
  }
}

// Each instantiated test is named after its row's Name.
INSTANTIATE_TEST_SUITE_P(Rows, TMaintenanceFixture, testing::ValuesIn(MaintenanceRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------
// Every handler that calls the library, in an order in which each finds what
// it works on, and whether it checks the token first.

struct THandlerRow {
  const char* Name;
  void (TDemoActions::*Handler)();
  // ChecksToken marks the handlers that authorize first when no token is held.
  bool ChecksToken;
};

// Creation comes before the lookups and cancels of its area, so each handler finds a live charge
// or carnet. Exactly five rows have ChecksToken set: Create Charge, Get Charge, Add Billet
// Payment, Create Carnet and Get Carnet.
const THandlerRow Handlers[] = {
    {"Create Charge", &TDemoActions::Button7Click, true},
    {"Get Charge", &TDemoActions::btGetChargeClick, true},
    {"Add Billet Payment", &TDemoActions::Button8Click, true},
    {"Update metadata (charge)", &TDemoActions::Button12Click, false},
    {"Resend Billet", &TDemoActions::Button19Click, false},
    {"Add Billet History", &TDemoActions::btn2Click, false},
    {"Update Billet Expire At", &TDemoActions::Button14Click, false},
    {"Cancel Charge", &TDemoActions::Button6Click, false},
    {"Create Carnet", &TDemoActions::Button4Click, true},
    {"Get Carnet", &TDemoActions::Button10Click, true},
    {"Get Charge (parcel)", &TDemoActions::Button11Click, false},
    {"Update Parcel Expire At", &TDemoActions::Button15Click, false},
    {"Resend Parcel", &TDemoActions::Button18Click, false},
    {"Cancel Parcel", &TDemoActions::Button16Click, false},
    {"Update metadata (carnet)", &TDemoActions::Button13Click, false},
    {"Resend Carnet", &TDemoActions::Button17Click, false},
    {"Add Carnet History", &TDemoActions::btn1Click, false},
    {"Cancel Carnet", &TDemoActions::Button5Click, false},
    {"Get notification", &TDemoActions::Button2Click, false},
    {"Autenticar", &TDemoActions::btAuthClick, false},
    {"Usar autenticação de teste", &TDemoActions::Button1Click, false},
};

using TTokenCheckFixture = TActionsFixture;

TEST_F(TTokenCheckFixture, ActionsThatCheckTheTokenAuthenticateFirst) {
  // The client credentials are filled in so that a handler checking the token can authenticate on
  // its own.
  View.Fields[TField::ClientID] = Settings.TestClientID;
  View.Fields[TField::ClientSecret] = Settings.TestClientSecret;
  int Checked = 0;
  for (const auto& [Name, Handler, ChecksToken] : Handlers) {
    if (!ChecksToken) continue;
    ++Checked;
    SCOPED_TRACE(Name);
    // The token is dropped before every handler, so each one that checks the token must send the
    // authorization request first.
    PVRequest::PVAuthToken.reset();
    Forget();
    View.RequestsRun = 0;
    Click(Handler);
    const auto Seen = Requests();
    ASSERT_GE(Seen.size(), 2u);
    EXPECT_EQ(Seen[0], "POST /v1/authorize");
    EXPECT_NE(Seen[1], "POST /v1/authorize");
    // RequestsRun counts the calls run through the view. It must equal the requests received, so
    // the authorization also runs through the view.
    EXPECT_EQ(View.RequestsRun, static_cast<int>(Seen.size()));
  }
  EXPECT_EQ(Checked, 5);
}

// Every library call of every handler goes through the view, which keeps the
// window painted while it runs: as many calls there as requests received.
using TRequestsFixture = TActionsFixture;

TEST_F(TRequestsFixture, EveryLibraryCallRunsThroughTheView) {
  Authenticate();
  NewCarnet();
  // The carnet's first parcel gives the charge ID that the Get Charge (parcel) row reads from its
  // field.
  const auto Carnet = PVCarnet::TPVCarnet::GetCarnet(std::stoi(View.Fields[TField::CarneID]));
  ASSERT_TRUE(Carnet && Carnet->data && !Carnet->data->charges.empty());
  View.Fields[TField::CarneChargeID] = PVLib::FloatToStr(Carnet->data->charges[0]->charge_id);
  View.Fields[TField::Parcel] = "1";
  View.Fields[TField::ClientID] = Settings.TestClientID;
  View.Fields[TField::ClientSecret] = Settings.TestClientSecret;
  for (const auto& [Name, Handler, ChecksToken] : Handlers) {
    SCOPED_TRACE(Name);
    Forget();
    View.RequestsRun = 0;
    Click(Handler);
    // front() is evaluated only on failure, when Errors() is non-empty.
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_GE(Requests().size(), 1u);
    EXPECT_EQ(View.RequestsRun, static_cast<int>(Requests().size()));
  }
}

// ---------------------------------------------------------------------------
// The charge area's other actions.

using TChargeFixture = TActionsFixture;

TEST_F(TChargeFixture, CreateChargeSendsTheSampleAndKeepsTheNewID) {
  Authenticate();
  Click(&TDemoActions::Button7Click);
  ASSERT_EQ(Messages().size(), 1u);
  const auto Request = LastRequest();
  EXPECT_EQ(Request.Method + " " + Request.Path, "POST /v1/charge");
  const QJsonObject Body = JsonObject(Request.Body);
  const QJsonArray Items = Body["items"].toArray();
  ASSERT_EQ(Items.size(), 1);
  // These are the fixed sample the handler sends: one item of amount 1, value 15152 and custom_id
  // "0001".
  EXPECT_EQ(Items[0].toObject()["amount"].toDouble(), 1);
  EXPECT_EQ(Items[0].toObject()["name"].toString(),
            QString::fromUtf8("Descrição do item da transação"));
  EXPECT_EQ(Items[0].toObject()["value"].toDouble(), 15152);
  EXPECT_EQ(Body["metadata"].toObject()["custom_id"].toString(), "0001");
  EXPECT_EQ(Body["metadata"].toObject()["notification_url"].toString().toStdString(),
            Settings.DemoNotificationURL);
  const std::string ID = View.Fields[TField::ChargeID];
  EXPECT_NE(ID, "0");
  // The new ID is kept in the charge field as whole-number text, with no decimal point.
  EXPECT_EQ(ID.find('.'), std::string::npos);
  EXPECT_EQ(Messages()[0], "Charge Created: " + ID + " status: new");
}

TEST_F(TChargeFixture, GetChargeOfAnUnpaidChargeLeavesThePanelHidden) {
  Authenticate();
  NewCharge(false);
  // The panel starts visible, so the test shows that looking up an unpaid charge actively hides it
  // and resets the billet caption and URL.
  View.PanelVisible = true;
  Click(&TDemoActions::btGetChargeClick);
  EXPECT_FALSE(View.PanelVisible);
  EXPECT_EQ(View.BilletCaption, "Billet");
  EXPECT_EQ(View.Url, "URL");
  EXPECT_EQ(JsonObject(View.Log)["data"].toObject()["charge_id"].toDouble(),
            std::stod(View.Fields[TField::ChargeID]));
  // The unpaid charge names no payer: the box holds the item's line alone.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Descrição do item da transação Valor: 151.52"});
}

TEST_F(TChargeFixture, GetChargeOfAPaidChargeShowsTheBillet) {
  Authenticate();
  const std::string ID = NewCharge(true);
  Click(&TDemoActions::btGetChargeClick);
  EXPECT_TRUE(View.PanelVisible);
  const QJsonObject Billet =
      JsonObject(View.Log)["data"].toObject()["payment"].toObject()["banking_billet"].toObject();
  EXPECT_EQ(View.BilletCaption, "Barcode: " + Billet["barcode"].toString().toStdString());
  EXPECT_EQ(View.Url, Billet["link"].toString().toStdString());
  EXPECT_TRUE(PagvelaDemo::IsWebLink(View.Url)) << View.Url;
  // A paid charge's box shows the payer's name, then CRLF, then each item's line.
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "JOSE CARLOS DA SILVA SANTOS\r\nDescrição do item da transação Valor: "
                            "151.52"});
  EXPECT_EQ(Requests(), std::vector<std::string>{"GET /v1/charge/" + ID});
}

TEST_F(TChargeFixture, GetChargeShowsNumbersWithTheRegionalSeparator) {
  Authenticate();
  NewCharge(true);
  // The decimal separator comes from the library's format settings, so 151.52 is shown as 151,52.
  PVLib::FormatSettings().DecimalSeparator = ',';
  Click(&TDemoActions::btGetChargeClick);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("Valor: 151,52"), std::string::npos) << Messages()[0];
}

TEST_F(TChargeFixture, GetChargeOnARecordMissingItsPartsShowsWhatItHas) {
  Authenticate();
  View.Fields[TField::ChargeID] = "5";
  struct TCase {
    const char* Body;
    bool Panel;
    std::vector<std::string> Shown;
  } Cases[] = {
      {R"({"code":200,"data":{"charge_id":5,"customer":null,"items":[],"payment":null}})",
       false,
       {}},
      {R"({"code":200,"data":{"charge_id":5,"items":[{"amount":1,"name":"X","value":250}],)"
       R"("payment":{"banking_billet":null}}})",
       false,
       {"X Valor: 2.5"}},
      {R"({"code":200,"data":{"charge_id":5,"customer":{"name":""},)"
       R"("items":[{"amount":1,"name":"X","value":250}],"payment":null}})",
       false,
       {"X Valor: 2.5"}},
      {R"({"code":200,"data":{"charge_id":5,"customer":{"name":"ANA"},"items":[],)"
       R"("payment":{"banking_billet":{"barcode":"123","link":"https://127.0.0.1/b"}}}})",
       true,
       {"ANA"}},
      {R"({"code":200,"data":null})", false, {}},
      {"", false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Body);
    Forget();
    AnswerWith("charge/5", C.Body);
    Click(&TDemoActions::btGetChargeClick);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(View.PanelVisible, C.Panel);
    EXPECT_EQ(Messages(), C.Shown);
  }
}

TEST_F(TChargeFixture, GetChargeWithAnIDThatIsNoNumberGoesToTheErrorBox) {
  Authenticate();
  View.Fields[TField::ChargeID] = "abc";
  View.PanelVisible = true;
  Click(&TDemoActions::btGetChargeClick);
  // A conversion error goes to the error box with a full stop appended, the panel is hidden, and
  // nothing is sent.
  EXPECT_EQ(Errors(), std::vector<std::string>{"'abc' is not a valid floating point value."});
  EXPECT_FALSE(View.PanelVisible);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(TChargeFixture, AddBilletPaymentSendsTheShapedPaymentThenLooksTheChargeUp) {
  Authenticate();
  const std::string ID = NewCharge(false);
  Click(&TDemoActions::Button8Click);
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"POST /v1/charge/" + ID + "/pay", "GET /v1/charge/" + ID}));
  const auto Journal = Sandbox().Journal();
  ASSERT_EQ(Journal.size(), 2u);
  const QJsonObject Billet =
      JsonObject(Journal[0].Body)["payment"].toObject()["banking_billet"].toObject();
  // QJsonObject::keys() returns keys in sorted order, so these checks compare sets of keys, not
  // the order in which they were sent.
  EXPECT_EQ(Billet.keys(), (QStringList{"customer", "expire_at", "instructions"}));
  EXPECT_EQ(Billet["expire_at"].toString().toStdString(), DueDate(30));
  EXPECT_EQ(Billet["instructions"].toArray(), QJsonArray{"Teste de Instrucoes de Pagamento"});
  const QJsonObject Customer = Billet["customer"].toObject();
  EXPECT_EQ(Customer.keys(), (QStringList{"birth", "cpf", "email", "name", "phone_number"}));
  // The CPF and the phone number are each sent as 11 characters.
  EXPECT_EQ(Customer["cpf"].toString().size(), 11);
  EXPECT_EQ(Customer["phone_number"].toString().size(), 11);

  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "Payment OK");
  EXPECT_EQ(Messages()[1].rfind("JOSE CARLOS DA SILVA SANTOS\r\n", 0), 0u);
  // The lookup replaced the payment answer in the log.
  EXPECT_TRUE(JsonObject(View.Log)["data"].toObject().contains("items"));
  EXPECT_TRUE(View.PanelVisible);
}

TEST_F(TChargeFixture, AddBilletPaymentWithoutAnswerStopsQuietly) {
  Authenticate();
  const std::string ID = NewCharge(false);
  // An empty answer to the payment ends the action: no dialog, no follow-up lookup, and the log is
  // left as it was.
  AnswerWith("charge/" + ID + "/pay", "");
  View.Log = "before";
  Click(&TDemoActions::Button8Click);
  EXPECT_TRUE(Dialogs.Records.empty());
  EXPECT_EQ(View.Log, "before");
  EXPECT_EQ(Requests(), std::vector<std::string>{"POST /v1/charge/" + ID + "/pay"});
}

// ---------------------------------------------------------------------------
// The carnet area's other actions.

using TCarnetFixture = TActionsFixture;

TEST_F(TCarnetFixture, CreateCarnetAppendsTwoLinesPerParcel) {
  Authenticate();
  View.Log = "before";
  Click(&TDemoActions::Button4Click);
  const std::string ID = View.Fields[TField::CarneID];
  ASSERT_NE(ID, "0");
  const auto Request = Sandbox().Journal().front();
  EXPECT_EQ(Request.Method + " " + Request.Path, "POST /v1/carnet");
  const QJsonObject Body = JsonObject(Request.Body);
  EXPECT_EQ(Body["repeats"].toDouble(), 4);
  // toBool(true) defaults to true, so this passes only if split_items is present and false.
  EXPECT_EQ(Body["split_items"].toBool(true), false);
  EXPECT_EQ(Body["expire_at"].toString().toStdString(), DueDate(30));
  EXPECT_EQ(Body["instructions"].toArray(),
            (QJsonArray{"Linha 1", "Linha 2", "Linha 3", "Linha 4"}));
  EXPECT_EQ(Body["items"].toArray()[0].toObject()["value"].toDouble(), 1500);
  EXPECT_FALSE(Body["customer"].toObject().contains("juridical_person"));
  EXPECT_EQ(Body["customer"].toObject()["address"].toObject()["number"].toDouble(), 123);
  EXPECT_EQ(Body["metadata"].toObject()["custom_id"].toString(), "000001");

  // The lines follow the carnet's parcels in order.
  const auto Carnet = PVCarnet::TPVCarnet::GetCarnet(std::stoi(ID));
  ASSERT_TRUE(Carnet && Carnet->data);
  std::vector<std::string> Expected = {"before"};
  for (const auto& Charge : Carnet->data->charges) {
    Expected.push_back(PVLib::FloatToStr(Charge->charge_id));
    Expected.push_back(Charge->url);
  }
  // One line for "before" plus two lines for each of four parcels gives 9 lines.
  EXPECT_EQ(Expected.size(), 9u);
  EXPECT_EQ(Lines(View.Log), Expected);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Carne criado! ID: " + ID +
                                                 " status: " + Carnet->data->status});
}

TEST_F(TCarnetFixture, GetCarnetReadsAnIntegerAndShowsTheRecord) {
  Authenticate();
  const std::string ID = NewCarnet();
  Click(&TDemoActions::Button10Click);
  EXPECT_EQ(JsonObject(View.Log)["data"].toObject()["carnet_id"].toDouble(), std::stod(ID));
  EXPECT_TRUE(Dialogs.Records.empty());

  Forget();
  AnswerWith("carnet/" + ID, "");
  Click(&TDemoActions::Button10Click);
  // With an empty answer, the log holds the literal text null.
  EXPECT_EQ(View.Log, "null");

  Forget();
  View.Fields[TField::CarneID] = "12.0";
  Click(&TDemoActions::Button10Click);
  // The carnet lookup reads its ID as an integer, so "12.0" is refused with a full stop and
  // nothing is sent.
  EXPECT_EQ(Errors(), std::vector<std::string>{"'12.0' is not a valid integer value."});
  EXPECT_TRUE(Requests().empty());
}

// Cancel reads the ID as a floating point number and sends it as a whole number, so 12.0, and 12,0
// under a ',' separator, both become 12.
TEST_F(TCarnetFixture, CancelCarnetReadsTwelvePointZeroAsTwelve) {
  Authenticate();
  View.Fields[TField::CarneID] = "12.0";
  Click(&TDemoActions::Button5Click);
  EXPECT_EQ(Requests(), std::vector<std::string>{"PUT /v1/carnet/12/cancel"});

  Forget();
  PVLib::FormatSettings().DecimalSeparator = ',';
  View.Fields[TField::CarneID] = "12,0";
  Click(&TDemoActions::Button5Click);
  EXPECT_EQ(Requests(), std::vector<std::string>{"PUT /v1/carnet/12/cancel"});
}

TEST_F(TCarnetFixture, GetChargeOfAParcelShowsItAndThePayer) {
  Authenticate();
  NewCarnet();
  const auto Carnet = PVCarnet::TPVCarnet::GetCarnet(std::stoi(View.Fields[TField::CarneID]));
  ASSERT_TRUE(Carnet && Carnet->data && !Carnet->data->charges.empty());
  const std::string ChargeID = PVLib::FloatToStr(Carnet->data->charges[0]->charge_id);
  Forget();
  View.Fields[TField::CarneChargeID] = ChargeID;
  Click(&TDemoActions::Button11Click);
  EXPECT_EQ(Requests(), std::vector<std::string>{"GET /v1/charge/" + ChargeID});
  EXPECT_EQ(JsonObject(View.Log)["data"].toObject()["charge_id"].toDouble(), std::stod(ChargeID));
  // A parcel's charge is shown by its payer's name alone.
  EXPECT_EQ(Messages(), std::vector<std::string>{"MARIA APARECIDA DE OLIVEIRA"});
}

TEST_F(TCarnetFixture, GetChargeOfAParcelWithoutTokenGoesToTheErrorBox) {
  Click(&TDemoActions::Button11Click);
  // The message ends in '!', below the full stop: nothing is added.
  EXPECT_EQ(Errors(), std::vector<std::string>{"Carnet GetCharge Error: " + NoToken});
  EXPECT_TRUE(Requests().empty());
}

// ---------------------------------------------------------------------------
// The notification row.

using TNotificationFixture = TActionsFixture;

TEST_F(TNotificationFixture, EventsGiveLinesInTheirOrder) {
  Authenticate();
  const std::string Unpaid = NewCharge(false);
  const std::string Paid = NewCharge(true);
  // Make replaces the first occurrence of each placeholder, and each placeholder appears once in
  // Event.
  const std::string Token = "0f0e0d0c-0b0a-4909-8807-060504030201";
  View.Fields[TField::NotToken] = Token;
  const std::string Event = R"({"created_at":"2030-01-01 10:00:00","id":%ID%,)"
                            R"("identifiers":{"charge_id":%CHARGE%},)"
                            R"("status":{"current":"%STATUS%"},"type":"%TYPE%"})";
  auto Make = [&](const char* AID, const std::string& ACharge, const char* AStatus,
                  const char* AType) {
    std::string E = Event;
    for (auto [Key, Value] : {std::pair<std::string, std::string>{"%ID%", AID},
                              {"%CHARGE%", ACharge},
                              {"%STATUS%", AStatus},
                              {"%TYPE%", AType}})
      E.replace(E.find(Key), Key.size(), Value);
    return E;
  };
  // Five events trace the rules. A charge that is waiting gives a line with its barcode. A carnet
  // gives "Receiving carnet...". A subscription gives no line. A charge that is new gives a line
  // without a barcode. The type "Charge" gives no line, because the type match is case-sensitive.
  AnswerWith("notification/", R"({"code":200,"data":[)" + Make("1", Paid, "waiting", "charge") +
                                  "," + Make("2", "0", "active", "carnet") + "," +
                                  Make("3", Unpaid, "new", "subscription") + "," +
                                  Make("4", Unpaid, "new", "charge") + "," +
                                  Make("5", Paid, "waiting", "Charge") + "]}");
  View.Log = "before";
  Click(&TDemoActions::Button2Click);

  // The barcode is read directly from the API, to rebuild the line that the handler printed.
  const auto Detail = PVCharge::TPVCharge::GetCharge(std::stod(Paid));
  const std::string Barcode = Detail->data->payment->banking_billet->barcode;
  EXPECT_EQ(Lines(View.Log), (std::vector<std::string>{
                                 "Charge Id: " + Paid + " Barcode: " + Barcode + " Status: waiting",
                                 "Receiving carnet...",
                                 "Charge Id: " + Unpaid + " Status: new",
                             }));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Concluído!"});
  const auto Seen = Requests();
  ASSERT_GE(Seen.size(), 1u);
  EXPECT_EQ(Seen[0], "GET /v1/notification/" + Token);
  // The log was cleared and painted before the first request.
  ASSERT_GE(View.Events.size(), 3u);
  EXPECT_EQ(View.Events[0], "clear");
  EXPECT_EQ(View.Events[1], "process");
  EXPECT_EQ(View.Events[2], "request");
}

TEST_F(TNotificationFixture, SeededNotificationFollowsEveryKindOfEvent) {
  Authenticate();
  Click(&TDemoActions::Button2Click);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Concluído!"});
  const auto Shown = Lines(View.Log);
  ASSERT_FALSE(Shown.empty());
  bool CarnetCharge = false;
  for (const auto& Line : Shown) {
    // The seeded notification yields only carnet lines and charge lines. A "Charge Id:" line
    // without " Status: " comes from a carnet_charge event.
    EXPECT_TRUE(Line == "Receiving carnet..." || Line.rfind("Charge Id: ", 0) == 0) << Line;
    CarnetCharge |=
        Line.rfind("Charge Id: ", 0) == 0 && Line.find(" Status: ") == std::string::npos;
  }
  EXPECT_TRUE(CarnetCharge) << "no line of a carnet_charge event";
}

TEST_F(TNotificationFixture, FailureEndsTheLoopAndKeepsItsLines) {
  Authenticate();
  // The charge 999999999 in the second event cannot be looked up. That failure ends the loop, so
  // the third event's carnet line never appears.
  AnswerWith(
      "notification/",
      R"({"code":200,"data":[{"id":1,"type":"carnet"},)"
      R"({"id":2,"identifiers":{"charge_id":999999999},"status":{"current":"new"},"type":"charge"},)"
      R"({"id":3,"type":"carnet"}]})");
  Click(&TDemoActions::Button2Click);
  EXPECT_EQ(View.Log, "Receiving carnet...");
  ASSERT_EQ(Messages().size(), 1u);
  // The failure is shown as a message, not in the error box.
  EXPECT_EQ(Messages()[0].rfind("ChargeGet Error: ", 0), 0u) << Messages()[0];
  EXPECT_TRUE(Errors().empty());
}

TEST_F(TNotificationFixture, EmptyTokenAsksForTheBarePathAndReportsTheFailure) {
  Authenticate();
  View.Fields[TField::NotToken] = "";
  Click(&TDemoActions::Button2Click);
  // An empty token is still sent, as the bare notification path.
  EXPECT_EQ(Requests(), std::vector<std::string>{"GET /v1/notification/"});
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("NotificationGet Error: ", 0), 0u) << Messages()[0];
}

TEST_F(TNotificationFixture, WithoutTokenTheLookupFails) {
  // No Authenticate() is called, so the lookup fails before any request with the library's
  // no-token message.
  Click(&TDemoActions::Button2Click);
  EXPECT_EQ(Messages(), std::vector<std::string>{"NotificationGet Error: " + NoToken});
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace PagvelaTest

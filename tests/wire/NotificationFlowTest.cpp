// Notifications over real HTTPS: the sandbox posts tokens to a merchant's
// loopback listener as charges and carnets change, and PVNotificationGet turns
// a token into its events.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela_sandbox/Sandbox.h>

#include <chrono>
#include <string>
#include <vector>

#include "WireFixture.h"
#include "support/FailureOf.h"
#include "support/NotificationReceiver.h"

using PagvelaSandbox::TFaultKind;
using PVNotification::PVNotificationGet;

namespace PagvelaTest {
namespace {

// Returns the text after "notification=" only when the body starts with that key, since rfind at
// position 0 is a prefix test. Any other body gives an empty string, which the length check on
// each token then reports. For example, "notification=abc" gives "abc".
std::string TokenOf(const TNotificationReceiver::TReceived& AReceived) {
  const std::string Key = "notification=";
  return AReceived.Body.rfind(Key, 0) == 0 ? AReceived.Body.substr(Key.size()) : "";
}

// Holds the three facts compared for each event. ChargeID is a double, to match the library's
// identifiers; a carnet's own event carries 0.
struct TEvent {
  std::string Type;
  double ChargeID;
  std::string Status;
};

// The events of a result in order, checking what every event must hold.
std::vector<TEvent> EventsOf(const PVNotification::TPVNotificationResult& AResult) {
  std::vector<TEvent> Events;
  // LastId starts at 0, so the first id must be positive. Later ids must rise strictly, while
  // created_at may repeat but never go back.
  double LastId = 0;
  PVLib::TDateTime LastAt = 0;
  for (const auto& E : AResult.data) {
    // An event lacking identifiers or status is recorded as a failure, and the walk stops there.
    // The caller then gets a shorter list, and its size check fails instead of dereferencing null.
    EXPECT_TRUE(E && E->identifiers && E->status);
    if (!E || !E->identifiers || !E->status) return Events;
    EXPECT_GT(E->id, LastId);
    EXPECT_GE(E->created_at, LastAt);
    LastId = E->id;
    LastAt = E->created_at;
    Events.push_back({E->type, E->identifiers->charge_id, E->status->current});
  }
  return Events;
}

void ExpectEvents(const std::vector<TEvent>& AActual, const std::vector<TEvent>& AExpected) {
  // ASSERT_EQ returns only from this helper, not from the test. On a length mismatch no event is
  // compared, and the calling test goes on.
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t I = 0; I < AActual.size(); ++I) {
    SCOPED_TRACE("event " + std::to_string(I));
    EXPECT_EQ(AActual[I].Type, AExpected[I].Type);
    EXPECT_EQ(AActual[I].ChargeID, AExpected[I].ChargeID);
    EXPECT_EQ(AActual[I].Status, AExpected[I].Status);
  }
}

class TNotificationFlowFixture : public TAuthorizedWireFixture {};

}  // namespace

TEST_F(TNotificationFlowFixture, ChargeChangesReachTheListenerAndReadBack) {
  // Listens on this path with this query. Each delivery must arrive at "/loja/notificacoes?loja=7"
  // exactly.
  TNotificationReceiver Listener("/loja/notificacoes", "loja=7");

  PVCharge::TPVCharge Charge;
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Amount = 1;
  Item->Name = "Assinatura";
  Item->Value = 2990;
  Charge.AddItem(std::move(Item));
  // The notification URL is set before creation, so the creation itself is the first of the three
  // changes notified.
  Charge.Metadata->notification_url = Listener.Url();
  const auto Created = Charge.CreateCharge();
  ASSERT_TRUE(Created);
  const double Id = Created->data->charge_id;

  PVPaymentBillet::TPVPaymentBillet Billet;
  // Customer is a reference into the billet, so the edits below change the payment that is sent.
  auto& Customer = *Billet.payment->banking_billet->customer;
  Customer.name = "Ana Lima";
  Customer.cpf = "52998224725";
  // A person with no address and no discount: the parts that do not apply go.
  Customer.juridical_person.reset();
  Customer.address.reset();
  Customer.post_office_address.reset();
  Billet.payment->banking_billet->discount.reset();
  Billet.payment->banking_billet->expire_at = DaysFromToday(30);
  ASSERT_TRUE(PVCharge::TPVCharge::PayBillet(Id, Billet));
  // The sandbox takes an int64_t id, so the double charge id is cast.
  ASSERT_TRUE(Sandbox().MarkChargePaid(static_cast<int64_t>(Id)));

  // One notification per change: created, billet issued, paid.
  const auto Received = Listener.WaitFor(3);
  ASSERT_EQ(Received.size(), 3u);
  std::vector<std::string> Tokens;
  for (const auto& R : Received) {
    EXPECT_EQ(R.Method, "POST");
    EXPECT_EQ(R.Target, "/loja/notificacoes?loja=7");
    EXPECT_EQ(R.ContentType, "application/x-www-form-urlencoded");
    Tokens.push_back(TokenOf(R));
    // Each token must be 36 characters long; a wrong body is printed so a missing prefix shows up.
    EXPECT_EQ(Tokens.back().size(), 36u) << R.Body;
  }
  // The sandbox lists every token it has issued. The last three must equal the received ones in
  // the same order, which also shows deliveries arrived in the order of the changes.
  const auto Known = Sandbox().NotificationTokens();
  ASSERT_GE(Known.size(), 3u);
  EXPECT_EQ(Tokens, std::vector<std::string>(Known.end() - 3, Known.end()));

  // Each token holds the charge's events up to its change.
  Sandbox().ClearJournal();
  const std::vector<TEvent> All = {
      {"charge", Id, "new"}, {"charge", Id, "waiting"}, {"charge", Id, "paid"}};
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(Tokens[I]);
    const auto Result = PVNotificationGet(Tokens[I]);
    ASSERT_TRUE(Result);
    EXPECT_EQ(Result->code, 200);
    ExpectEvents(
        EventsOf(*Result),
        std::vector<TEvent>(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(I) + 1));
  }
  // The journal was cleared before the reads. It must hold exactly the three lookups, each a
  // bodyless GET with the token as the last path segment.
  const auto J = Sandbox().Journal();
  ASSERT_EQ(J.size(), 3u);
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_EQ(J[I].Method, "GET");
    EXPECT_EQ(J[I].Target, "/v1/notification/" + Tokens[I]);
    EXPECT_EQ(J[I].Body, "");
  }

  // What the sandbox reports of its own deliveries agrees.
  size_t Delivered = 0;
  // Deliveries to any other URL are skipped, so only this listener's three count. Each must have
  // been answered 200, and the sandbox's error text is shown if not.
  for (const auto& D : Sandbox().NotificationDeliveries()) {
    if (D.Url != Listener.Url()) continue;
    EXPECT_EQ(D.Status, 200) << D.Error;
    ++Delivered;
  }
  EXPECT_EQ(Delivered, 3u);
}

TEST_F(TNotificationFlowFixture, CarnetEventsNameTheParcelCharges) {
  TNotificationReceiver Listener("/loja/notificacoes", "loja=7");
  PVCarnet::TPVCarnet Carnet;
  auto Item = std::make_unique<PVCarnet::TPVCarnetItem>();
  Item->amount = 1;
  Item->name = "Curso";
  Item->value = 5000;
  Carnet.AddItem(std::move(Item));
  // The address stays as constructed: unfilled, sent with number 0.
  Carnet.customer->name = "José Pereira";
  Carnet.customer->cpf = "52998224725";
  Carnet.Expire_at = DaysFromToday(20);
  // Two repeats make two parcels, each with its own charge, as the assertion after creation
  // requires.
  Carnet.repeats = 2;
  Carnet.metadata->notification_url = Listener.Url();
  const auto Created = Carnet.CreateCarnet();
  ASSERT_TRUE(Created && Created->data && Created->data->charges.size() == 2);
  const double First = Created->data->charges[0]->charge_id;
  const double Second = Created->data->charges[1]->charge_id;
  // Cancelling parcel 2 is the second notified change, after the creation.
  ASSERT_TRUE(PVCarnet::TPVCarnet::CancelParcel(Created->data->carnet_id, 2));

  const auto Received = Listener.WaitFor(2);
  ASSERT_EQ(Received.size(), 2u);
  // The later token covers every event up to the cancel, so all four events are expected from it.
  const auto Result = PVNotificationGet(TokenOf(Received[1]));
  ASSERT_TRUE(Result);
  // The carnet's own event names no charge.
  ExpectEvents(EventsOf(*Result), {{"carnet", 0, "active"},
                                   {"carnet_charge", First, "waiting"},
                                   {"carnet_charge", Second, "waiting"},
                                   {"carnet_charge", Second, "canceled"}});
  // A carnet_charge event leads to the parcel's charge.
  const auto Parcel = PVCarnet::TPVCarnet::GetCharge(Result->data.back()->identifiers->charge_id);
  ASSERT_TRUE(Parcel && Parcel->data && Parcel->data->payment && Parcel->data->payment->carnet);
  EXPECT_EQ(Parcel->data->status, "canceled");
  EXPECT_EQ(Parcel->data->payment->carnet->parcel, 2);
}

TEST_F(TNotificationFlowFixture, SeededTokenCoversTheThreeTypes) {
  // The token seeded in the sandbox needs no setup and must hold events of all three types.
  const auto Result = PVNotificationGet(PagvelaSandbox::DefaultNotificationToken);
  ASSERT_TRUE(Result);
  EXPECT_EQ(Result->code, 200);
  const auto Events = EventsOf(*Result);
  ASSERT_FALSE(Events.empty());
  std::vector<std::string> Types;
  for (const auto& E : Events) {
    // Types keeps each type once, in first-seen order. It is sorted before the comparison so the
    // order of events does not matter.
    if (std::find(Types.begin(), Types.end(), E.Type) == Types.end()) Types.push_back(E.Type);
    SCOPED_TRACE(E.Type + " " + E.Status);
    // Every charge named can be looked up the way its type says.
    if (E.Type == "charge") {
      const auto Charge = PVCharge::TPVCharge::GetCharge(E.ChargeID);
      ASSERT_TRUE(Charge && Charge->data);
      EXPECT_EQ(Charge->data->charge_id, E.ChargeID);
    } else if (E.Type == "carnet_charge") {
      const auto Charge = PVCarnet::TPVCarnet::GetCharge(E.ChargeID);
      ASSERT_TRUE(Charge && Charge->data && Charge->data->carnet);
      // A parcel charge must point back to a carnet with a positive id.
      EXPECT_GT(Charge->data->carnet->carnet_id, 0);
    }
  }
  std::sort(Types.begin(), Types.end());
  EXPECT_EQ(Types, (std::vector<std::string>{"carnet", "carnet_charge", "charge"}));
  // Exactly one event in the seeded history is a paid charge.
  const auto Paid = std::count_if(Events.begin(), Events.end(), [](const TEvent& E) {
    return E.Type == "charge" && E.Status == "paid";
  });
  EXPECT_EQ(Paid, 1);
}

TEST_F(TNotificationFlowFixture, TokenTravelsAsOneSegment) {
  // Each token must travel as a single path segment. Slashes, "?", "#" and spaces are
  // percent-encoded, and even lone dots are encoded so they are not read as "." or ".." segments.
  // UTF-8 is encoded byte by byte, so "ação" becomes a, %C3%A7, %C3%A3, o.
  const struct {
    std::string Token;
    std::string Target;
  } Cases[] = {
      {"a/b", "/v1/notification/a%2Fb"},
      {"..", "/v1/notification/%2E%2E"},
      {".", "/v1/notification/%2E"},
      {"../charge/1", "/v1/notification/..%2Fcharge%2F1"},
      {" tok en", "/v1/notification/%20tok%20en"},
      {"a?b#c", "/v1/notification/a%3Fb%23c"},
      {"ação", "/v1/notification/a%C3%A7%C3%A3o"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Target);
    // Cleared per case, so the journal shows only this case's request.
    Sandbox().ClearJournal();
    // The sandbox read each as a token of its own, and knows none of them.
    EXPECT_EQ(FailureOf([&] { PVNotificationGet(C.Token); }),
              "NotificationGet Error: Notificação não encontrada.");
    const auto J = Sandbox().Journal();
    // Exactly one request is made per case: a not-found answer is not retried.
    ASSERT_EQ(J.size(), 1u);
    EXPECT_EQ(J[0].Method, "GET");
    EXPECT_EQ(J[0].Target, C.Target);
  }
  Sandbox().ClearJournal();
  // An empty token still sends a request, to "/v1/notification/" with an empty segment. Only the
  // message prefix is checked here.
  try {
    PVNotificationGet("");
    ADD_FAILURE() << "no failure";
  } catch (const PVLib::EPVException& E) {
    EXPECT_EQ(std::string(E.what()).rfind("NotificationGet Error: ", 0), 0u) << E.what();
  }
  ASSERT_EQ(Sandbox().Journal().size(), 1u);
  EXPECT_EQ(Sandbox().Journal()[0].Target, "/v1/notification/");
}

TEST_F(TNotificationFlowFixture, UnknownTokenAndOddAnswers) {
  try {
    // A well-formed but unknown token gives a 400 whose error fields are copied into the
    // exception.
    PVNotificationGet("00000000-0000-4000-8000-000000000000");
    ADD_FAILURE() << "no failure";
  } catch (const PVLib::EPVException& E) {
    EXPECT_STREQ(E.what(), "NotificationGet Error: Notificação não encontrada.");
    EXPECT_EQ(E.HttpStatus(), 400);
    EXPECT_EQ(E.Error(), "notification_not_found");
    EXPECT_EQ(E.ErrorDescription(), "Notificação não encontrada.");
  }

  const struct {
    std::string Body;
    // Body and Outcome pair each injected answer with what the call returns or throws.
    std::string Outcome;  // the result's JSON, "nil", or the failure
  } Cases[] = {
      {"", "nil"},
      {"null", "nil"},
      {R"({"code":200})", R"({"code":200,"data":[]})"},
      {R"({"code":200,"data":[]})", R"({"code":200,"data":[]})"},
      {"[]", "NotificationGet Error: The input value is not a valid Object"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Body);
    // Every case answers HTTP 200 with the given body. An empty body and "null" give no result,
    // and an object without data reads back with an empty data array. A top-level array is refused
    // with the message shown.
    Sandbox().InjectFault({TFaultKind::Status, 200, C.Body});
    std::string Outcome;
    try {
      const auto Result = PVNotificationGet(PagvelaSandbox::DefaultNotificationToken);
      // A null result is recorded as "nil", so all three outcomes compare as strings.
      Outcome = Result ? Result->ToJsonString() : "nil";
    } catch (const PVLib::EPVException& E) {
      Outcome = E.what();
    }
    EXPECT_EQ(Outcome, C.Outcome);
  }
}

}  // namespace PagvelaTest

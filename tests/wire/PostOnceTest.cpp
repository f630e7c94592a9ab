// A request that must not be repeated reaches the server once, whatever
// happens below the library: a server that applies a POST that came on a
// kept-alive connection and then closes without answering gets it once, and
// the caller learns that the outcome is unknown. GET and PUT keep their
// retries.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVClient.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela_sandbox/Sandbox.h>

#include <functional>

#include "WireFixture.h"
#include "support/TestDates.h"

using PagvelaSandbox::TFault;
using PagvelaSandbox::TFaultKind;

namespace PagvelaTest {
namespace {

// Builds a new one-item charge on each call, so every POST sends a freshly built object.
std::unique_ptr<PVCharge::TPVCharge> Sample() {
  auto Charge = std::make_unique<PVCharge::TPVCharge>();
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Name = "Camiseta";
  Item->Amount = 1;
  Item->Value = 1590;
  Charge->AddItem(std::move(Item));
  return Charge;
}

// Builds a two-parcel carnet for a person, with the juridical person part removed.
std::unique_ptr<PVCarnet::TPVCarnet> SampleCarnet() {
  auto Carnet = std::make_unique<PVCarnet::TPVCarnet>();
  auto Item = std::make_unique<PVCarnet::TPVCarnetItem>();
  Item->name = "Curso";
  Item->amount = 1;
  Item->value = 30000;
  Carnet->AddItem(std::move(Item));
  Carnet->customer->name = "Maria da Silva";
  Carnet->customer->cpf = "52998224725";
  Carnet->customer->phone_number = "5144916523";
  Carnet->customer->juridical_person.reset();
  Carnet->Expire_at = DaysFromToday(10);
  Carnet->repeats = 2;
  return Carnet;
}

// Builds a billet payment with only name, CPF and due date. Address, discount and configurations
// are removed.
std::unique_ptr<PVPaymentBillet::TPVPaymentBillet> Payment() {
  auto R = std::make_unique<PVPaymentBillet::TPVPaymentBillet>();
  auto& B = *R->payment->banking_billet;
  auto& C = *B.customer;
  C.address.reset();
  C.post_office_address.reset();
  C.juridical_person.reset();
  B.discount.reset();
  B.configurations.reset();
  C.cpf = "52998224725";
  C.name = "Ana Lima";
  B.expire_at = DaysFromToday(20);
  return R;
}

// What a row sends through: the client object or the static API.
struct TVia {
  const char* Name;
  std::function<void(const std::function<void(PVClient::TPVClient*)>&)> Run;
};

class TPostOnceFixture : public TAuthorizedWireFixture {
 protected:
  // Options for a client aimed at the sandbox. A 0.01-second retry base delay keeps any retries in
  // these tests fast.
  PVClient::TPVClientOptions ClientOptions() const {
    PVClient::TPVClientOptions O;
    O.ClientID = PagvelaSandbox::DefaultClientID;
    O.ClientSecret = PagvelaSandbox::DefaultClientSecret;
    O.SandboxHost = Sandbox().Host();
    O.CAFile = Sandbox().CAFile();
    O.RetryBaseDelaySeconds = 0.01;
    return O;
  }

  // Counts journal entries whose method and path match exactly. The boolean adds 0 or 1.
  size_t Count(const std::string& AMethod, const std::string& APath) const {
    size_t N = 0;
    for (const auto& E : Sandbox().Journal()) N += E.Method == AMethod && E.Path == APath;
    return N;
  }
};

TEST_F(TPostOnceFixture, APostThatWasAppliedAndNotAnsweredIsSentOnce) {
  auto Setup = Sample()->CreateCharge();
  const double Charge = Setup->data->charge_id;
  // A second charge is used for payment, so paying it does not change the charge used for resend
  // and history.
  const double Paid = Sample()->CreateCharge()->data->charge_id;
  auto Carnet = SampleCarnet()->CreateCarnet();
  const double CarnetId = Carnet->data->carnet_id;
  // FloatToStr gives the id text that appears in the paths below.
  const std::string C = PVLib::FloatToStr(Charge), K = PVLib::FloatToStr(CarnetId);

  using TCall = std::function<void(PVClient::TPVClient*)>;
  const struct {
    const char* Name;
    std::string Path;  // the POST's path after /v1/
    TCall Call;        // on the client when given one, else through the static API
  } Posts[] = {
      {"create charge", "charge",
       [](PVClient::TPVClient* AClient) {
         // The (void) casts give both branches of the conditional the type void, since the results
         // are discarded.
         AClient ? (void)AClient->CreateCharge(*Sample()) : (void)Sample()->CreateCharge();
       }},
      {"pay by billet", "charge/" + PVLib::FloatToStr(Paid) + "/pay",
       [Paid](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->PayBillet(Paid, *Payment())
                 : (void)PVCharge::TPVCharge::PayBillet(Paid, *Payment());
       }},
      {"resend charge", "charge/" + C + "/billet/resend",
       [Charge](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->ResendCharge(Charge, "ana@example.com")
                 : (void)PVCharge::TPVCharge::ResendCharge(Charge, "ana@example.com");
       }},
      {"charge history", "charge/" + C + "/history",
       [Charge](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->HistoryCharge(Charge, "linha")
                 : (void)PVCharge::TPVCharge::HistoryCharge(Charge, "linha");
       }},
      {"create carnet", "carnet",
       [](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->CreateCarnet(*SampleCarnet())
                 : (void)SampleCarnet()->CreateCarnet();
       }},
      {"resend carnet", "carnet/" + K + "/resend",
       [CarnetId](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->ResendCarnet(CarnetId, "ana@example.com")
                 : (void)PVCarnet::TPVCarnet::ResendCarnet(CarnetId, "ana@example.com");
       }},
      {"resend parcel", "carnet/" + K + "/parcel/1/resend",
       [CarnetId](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->ResendCarneParcel(CarnetId, 1, "ana@example.com")
                 : (void)PVCarnet::TPVCarnet::ResendCarneParcel(CarnetId, 1, "ana@example.com");
       }},
      {"carnet history", "carnet/" + K + "/history",
       [CarnetId](PVClient::TPVClient* AClient) {
         AClient ? (void)AClient->HistoryCarnet(CarnetId, "linha")
                 : (void)PVCarnet::TPVCarnet::HistoryCarnet(CarnetId, "linha");
       }},
  };
  // Every POST is run through the client object and through the static API, eight rows each.
  for (const bool ViaClient : {true, false})
    for (const auto& Post : Posts) {
      SCOPED_TRACE(std::string(ViaClient ? "client, " : "static, ") + Post.Name);
      // A new client per row, so each row starts with its own connection.
      PVClient::TPVClient Client(ClientOptions());
      PVClient::TPVClient* Via = ViaClient ? &Client : nullptr;
      // A kept-alive connection for the POST to go on.
      if (Via)
        ASSERT_TRUE(Client.GetCharge(Charge));
      else
        ASSERT_TRUE(PVCharge::TPVCharge::GetCharge(Charge));
      // Cleared after the warm-up GET, so the count after the call sees only the POST.
      Sandbox().ClearJournal();
      TFault Drop(TFaultKind::DropAfterApply);
      Drop.PathPattern = Post.Path;
      // The drop is armed for several requests on the POST's path. A retry would also be applied
      // and dropped, and the count of exactly one proves none was sent.
      Sandbox().InjectFault(Drop, 4);
      try {
        Post.Call(Via);
        ADD_FAILURE() << "answered";
      } catch (const PVLib::EPVTransportError& E) {
        // The caller gets a broken-transport error that says the request was sent and that its
        // outcome is unknown.
        EXPECT_EQ(E.Kind(), PVLib::TTransportKind::Broken) << E.what();
        EXPECT_TRUE(E.RequestSent()) << E.what();
        EXPECT_NE(std::string(E.what()).find("unknown"), std::string::npos) << E.what();
      }
      EXPECT_EQ(Count("POST", "/v1/" + Post.Path), 1u);
      // Leftover armed faults are cleared so they cannot hit the next row.
      Sandbox().ClearFaults();
    }
}

TEST_F(TPostOnceFixture, GetAndPutAreRepeatedAfterADroppedAnswer) {
  const double Charge = Sample()->CreateCharge()->data->charge_id;
  const std::string C = PVLib::FloatToStr(Charge);
  PVClient::TPVClient Client(ClientOptions());
  // A first GET leaves a connection open for the requests below.
  ASSERT_TRUE(Client.GetCharge(Charge));
  for (const auto& [Method, Path] :
       {std::pair{"GET", "charge/" + C}, std::pair{"PUT", "charge/" + C + "/metadata"}}) {
    SCOPED_TRACE(Method);
    Sandbox().ClearJournal();
    TFault Drop(TFaultKind::DropAfterApply);
    Drop.PathPattern = Path;
    // Armed once: the first attempt is applied and dropped, the retry is answered, so two requests
    // are seen and the call succeeds.
    Sandbox().InjectFault(Drop, 1);
    PVCharge::TPVMetadata Metadata;
    Metadata.custom_id = "pedido-7";
    if (std::string(Method) == "GET")
      EXPECT_TRUE(Client.GetCharge(Charge));
    else
      EXPECT_TRUE(Client.UpdateMetadata(Charge, Metadata));
    EXPECT_EQ(Count(Method, "/v1/" + Path), 2u);
    Sandbox().ClearFaults();
  }
}

}  // namespace
}  // namespace PagvelaTest

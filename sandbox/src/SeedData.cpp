/*
 * Fills a new store with demo objects through its own public operations, so the demo data passes
 * the same validation and raises the same events as client requests. It makes one charge left
 * waiting with a billet, one paid charge and one three-parcel carnet, all due 30 days from today.
 * Their combined event history is then stored under the given default token, in addition to the
 * tokens each operation raised.
 */
#include "Store.h"

#include "Calendar.h"
#include "PVJsonReader.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>

namespace PagvelaSandbox::Detail {

void TStore::SeedDemoData(const std::string& ADefaultToken) {
  const std::string Due = FormatDate(TodayLocal() + 30);
  // Any refused operation aborts seeding with logic_error. Otherwise the new charge_id or
  // carnet_id is read from the answer's data object, and 0 is returned when neither is present.
  auto MustOk = [](const TAnswer& AAnswer) {
    if (AAnswer.Status != 200) throw std::logic_error("demo data refused: " + AAnswer.Body);
    rapidjson::Document Doc;
    PVLib::Detail::ParseJsonDocument(AAnswer.Body, Doc);
    if (!Doc.IsObject() || !Doc.HasMember("data")) return int64_t{0};
    return Doc["data"].IsObject() && Doc["data"].HasMember("charge_id")
               ? Doc["data"]["charge_id"].GetInt64()
           : Doc["data"].IsObject() && Doc["data"].HasMember("carnet_id")
               ? Doc["data"]["carnet_id"].GetInt64()
               : 0;
  };
  const std::string PayBody =
      "{\"payment\":{\"banking_billet\":{\"customer\":{\"birth\":\"1977-01-15\",\"cpf\":"
      "\"52998224725\",\"email\":\"maria.souza@example.com\",\"name\":\"MARIA SOUZA\","
      "\"phone_number\":\"11987654321\"},\"expire_at\":\"" +
      Due + "\",\"instructions\":[\"Não receber após o vencimento\"]}}}";

  const int64_t Waiting = MustOk(CreateCharge(
      "{\"items\":[{\"amount\":1,\"name\":\"Descrição do item da transação\",\"value\":15152}],"
      "\"metadata\":{\"custom_id\":\"0001\",\"notification_url\":\"\"}}"));
  MustOk(PayCharge(std::to_string(Waiting), PayBody));

  const int64_t Paid =
      MustOk(CreateCharge("{\"items\":[{\"amount\":2,\"name\":\"Camiseta\",\"value\":4990}],"
                          "\"metadata\":{\"custom_id\":\"0002\",\"notification_url\":\"\"}}"));
  MustOk(PayCharge(std::to_string(Paid), PayBody));
  // The ID overload is used because it needs only a waiting charge, which the PayCharge just
  // before produced.
  MarkChargePaid(Paid);

  const int64_t Carnet = MustOk(CreateCarnet(
      "{\"items\":[{\"amount\":1,\"name\":\"TESTE CARNE\",\"value\":1500}],\"customer\":{"
      "\"address\":{\"city\":\"São Paulo\",\"complement\":\"Apto 12\",\"neighborhood\":"
      "\"Centro\",\"number\":123,\"state\":\"SP\",\"street\":\"Rua das Flores\",\"zipcode\":"
      "\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"JOSÉ PEREIRA\",\"phone_number\":"
      "\"11912345678\"},\"expire_at\":\"" +
      Due +
      "\",\"repeats\":3,\"split_items\":false,\"instructions\":[\"Linha 1\"],\"metadata\":{"
      "\"custom_id\":\"000001\",\"notification_url\":\"\"}}"));

  // Event IDs grow across all objects, so sorting the three merged streams by Id restores creation
  // order under the single default token.
  std::vector<TEvent> Events = FCharges.at(Waiting).Events;
  const auto& PaidEvents = FCharges.at(Paid).Events;
  Events.insert(Events.end(), PaidEvents.begin(), PaidEvents.end());
  const auto& CarnetEvents = FCarnets.at(Carnet).Events;
  Events.insert(Events.end(), CarnetEvents.begin(), CarnetEvents.end());
  std::sort(Events.begin(), Events.end(),
            [](const TEvent& A, const TEvent& B) { return A.Id < B.Id; });
  AddNotification(ADefaultToken, std::move(Events));
  // The log line marks this token as seeded, unlike the tokens Raise logs with an event summary.
  if (FSinks.Log) FSinks.Log("notification " + ADefaultToken + " (seeded)");
}

}  // namespace PagvelaSandbox::Detail

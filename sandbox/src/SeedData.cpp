#include "Store.h"

#include "Calendar.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>

namespace PagvelaSandbox::Detail {

void TStore::SeedDemoData(const std::string& ADefaultToken) {
  const std::string due = FormatDate(TodayLocal() + 30);
  auto mustOk = [](const TAnswer& AAnswer) {
    if (AAnswer.Status != 200) throw std::logic_error("demo data refused: " + AAnswer.Body);
    rapidjson::Document doc;
    doc.Parse(AAnswer.Body.c_str());
    return doc["data"].IsObject() && doc["data"].HasMember("charge_id")
               ? doc["data"]["charge_id"].GetInt64()
           : doc["data"].IsObject() && doc["data"].HasMember("carnet_id")
               ? doc["data"]["carnet_id"].GetInt64()
               : 0;
  };
  const std::string payBody =
      "{\"payment\":{\"banking_billet\":{\"customer\":{\"birth\":\"1977-01-15\",\"cpf\":"
      "\"52998224725\",\"email\":\"maria.souza@example.com\",\"name\":\"MARIA SOUZA\","
      "\"phone_number\":\"11987654321\"},\"expire_at\":\"" +
      due + "\",\"instructions\":[\"Não receber após o vencimento\"]}}}";

  const int64_t waiting = mustOk(CreateCharge(
      "{\"items\":[{\"amount\":1,\"name\":\"Descrição do item da transação\",\"value\":15152}],"
      "\"metadata\":{\"custom_id\":\"0001\",\"notification_url\":\"\"}}"));
  mustOk(PayCharge(std::to_string(waiting), payBody));

  const int64_t paid =
      mustOk(CreateCharge("{\"items\":[{\"amount\":2,\"name\":\"Camiseta\",\"value\":4990}],"
                          "\"metadata\":{\"custom_id\":\"0002\",\"notification_url\":\"\"}}"));
  mustOk(PayCharge(std::to_string(paid), payBody));
  MarkChargePaid(paid);

  const int64_t carnet = mustOk(CreateCarnet(
      "{\"items\":[{\"amount\":1,\"name\":\"TESTE CARNE\",\"value\":1500}],\"customer\":{"
      "\"address\":{\"city\":\"São Paulo\",\"complement\":\"Apto 12\",\"neighborhood\":"
      "\"Centro\",\"number\":123,\"state\":\"SP\",\"street\":\"Rua das Flores\",\"zipcode\":"
      "\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"JOSÉ PEREIRA\",\"phone_number\":"
      "\"11912345678\"},\"expire_at\":\"" +
      due +
      "\",\"repeats\":3,\"split_items\":false,\"instructions\":[\"Linha 1\"],\"metadata\":{"
      "\"custom_id\":\"000001\",\"notification_url\":\"\"}}"));

  std::vector<TEvent> events = FCharges.at(waiting).Events;
  const auto& paidEvents = FCharges.at(paid).Events;
  events.insert(events.end(), paidEvents.begin(), paidEvents.end());
  const auto& carnetEvents = FCarnets.at(carnet).Events;
  events.insert(events.end(), carnetEvents.begin(), carnetEvents.end());
  std::sort(events.begin(), events.end(),
            [](const TEvent& a, const TEvent& b) { return a.Id < b.Id; });
  AddNotification(ADefaultToken, std::move(events));
  if (FSinks.Log) FSinks.Log("notification " + ADefaultToken + " (seeded)");
}

}  // namespace PagvelaSandbox::Detail

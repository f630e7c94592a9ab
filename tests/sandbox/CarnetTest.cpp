// Carnets over HTTPS: creation, lookup, parcels and their maintenance.

#include "SandboxTestSupport.h"

#include <ctime>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

std::vector<std::string> Keys(const rapidjson::Value& AObject) {
  std::vector<std::string> keys;
  for (const auto& m : AObject.GetObject()) keys.emplace_back(m.name.GetString());
  return keys;
}

// 31 January of next year: the parcels then walk through the month ends.
std::string NextJanuary31() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return std::to_string(tm.tm_year + 1900 + 1) + "-01-31";
}

std::string CarnetBody(const std::string& AExpireAt, int ARepeats, bool ASplit,
                       const std::string& ACustomer = "", int64_t AValue = 1500) {
  const std::string customer =
      !ACustomer.empty()
          ? ACustomer
          : "{\"address\":{\"city\":\"São Paulo\",\"complement\":\"AP 12\",\"neighborhood\":"
            "\"Centro\",\"number\":123,\"state\":\"SP\",\"street\":\"Rua Um\",\"zipcode\":"
            "\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"JOSÉ PEREIRA\",\"phone_number\":"
            "\"11912345678\"}";
  return "{\"items\":[{\"amount\":1,\"name\":\"TESTE CARNE\",\"value\":" + std::to_string(AValue) +
         "}],\"customer\":" + customer + ",\"expire_at\":\"" + AExpireAt +
         "\",\"repeats\":" + std::to_string(ARepeats) +
         ",\"split_items\":" + (ASplit ? "true" : "false") +
         ",\"instructions\":[\"Linha 1\",\"Linha 2\",\"Linha 3\",\"Linha 4\"],\"metadata\":{"
         "\"custom_id\":\"000001\",\"notification_url\":\"\"}}";
}

class TCarnetFixture : public TSandboxFixture {
 protected:
  rapidjson::Document Data(const std::string& APath) {
    const TReply r = Call("GET", APath);
    EXPECT_EQ(r.Status, 200) << APath << ": " << r.Body;
    auto doc = Json(r.Body);
    rapidjson::Document data;
    if (doc.IsObject() && doc.HasMember("data")) data.CopyFrom(doc["data"], data.GetAllocator());
    return data;
  }

  int64_t CreateCarnet(int ARepeats = 4) {
    const TReply r = Call("POST", "/v1/carnet", CarnetBody(DaysFromToday(10), ARepeats, false));
    EXPECT_EQ(r.Status, 200) << r.Body;
    return Json(r.Body)["data"]["carnet_id"].GetInt64();
  }
};

}  // namespace

TEST_F(TCarnetFixture, LifeOfACarnetAndItsParcels) {
  const std::string first = NextJanuary31();
  const TReply created = Call("POST", "/v1/carnet", CarnetBody(first, 4, false));
  ASSERT_EQ(created.Status, 200) << created.Body;
  auto c = Json(created.Body);
  const auto& data = c["data"];
  EXPECT_EQ(Keys(data),
            (std::vector<std::string>{"carnet_id", "charges", "cover", "link", "status"}));
  EXPECT_EQ(Str(data["status"]), "active");
  const int64_t carnetID = data["carnet_id"].GetInt64();
  const std::string base = "https://" + Sandbox->Host();
  EXPECT_EQ(Str(data["link"]), base + "/carnet/" + std::to_string(carnetID));
  EXPECT_EQ(Str(data["cover"]), base + "/carnet/" + std::to_string(carnetID) + "/cover");
  ASSERT_EQ(data["charges"].Size(), 4u);
  const std::string year = first.substr(0, 4);
  const bool leap = std::stoi(year) % 4 == 0;  // good until 2100
  const std::vector<std::string> dues = {first, year + (leap ? "-02-29" : "-02-28"),
                                         year + "-03-31", year + "-04-30"};
  std::vector<int64_t> chargeIDs;
  for (rapidjson::SizeType i = 0; i < 4; ++i) {
    const auto& p = data["charges"][i];
    EXPECT_EQ(Keys(p), (std::vector<std::string>{"barcode", "charge_id", "expire_at", "parcel",
                                                 "status", "url", "value"}));
    EXPECT_EQ(Str(p["parcel"]), std::to_string(i + 1)) << "parcel is text in the creation answer";
    EXPECT_EQ(Str(p["expire_at"]), dues[i]);
    EXPECT_EQ(Str(p["status"]), "waiting");
    EXPECT_EQ(p["value"].GetInt64(), 1500) << "not split: every parcel bills the item total";
    EXPECT_EQ(Str(p["url"]), base + "/billet/" + std::to_string(p["charge_id"].GetInt64()));
    chargeIDs.push_back(p["charge_id"].GetInt64());
  }
  const std::string carnet = "/v1/carnet/" + std::to_string(carnetID);

  auto got = Data(carnet);
  EXPECT_EQ(Keys(got), (std::vector<std::string>{"carnet_id", "charges", "cover", "created_at",
                                                 "custom_id", "history", "notification_url",
                                                 "repeats", "split_items", "status", "value"}));
  EXPECT_EQ(got["charges"][1]["parcel"].GetInt(), 2) << "parcel is a number in the lookup";
  EXPECT_EQ(Keys(got["charges"][0]), (std::vector<std::string>{"barcode", "charge_id", "expire_at",
                                                               "parcel", "status", "url"}));
  EXPECT_EQ(got["repeats"].GetInt(), 4);
  EXPECT_FALSE(got["split_items"].GetBool());
  EXPECT_EQ(got["value"].GetInt64(), 6000);
  EXPECT_EQ(Str(got["custom_id"]), "000001");

  auto parcel = Data("/v1/charge/" + std::to_string(chargeIDs[0]));
  EXPECT_EQ(Keys(parcel),
            (std::vector<std::string>{"carnet", "charge_id", "created_at", "custom_id", "customer",
                                      "history", "items", "notification_url", "payment", "status",
                                      "total"}));
  EXPECT_EQ(parcel["carnet"]["carnet_id"].GetInt64(), carnetID);
  EXPECT_EQ(Str(parcel["carnet"]["status"]), "active");
  EXPECT_EQ(Keys(parcel["payment"]), (std::vector<std::string>{"carnet", "created_at", "method"}));
  EXPECT_EQ(Keys(parcel["payment"]["carnet"]),
            (std::vector<std::string>{"barcode", "expire_at", "parcel", "url"}));
  EXPECT_EQ(parcel["payment"]["carnet"]["parcel"].GetInt(), 1);
  EXPECT_EQ(Str(parcel["customer"]["address"]["number"]), "123") << "house number as text";
  EXPECT_EQ(Str(parcel["customer"]["address"]["city"]), "São Paulo");
  EXPECT_EQ(Str(parcel["customer"]["name"]), "JOSÉ PEREIRA");

  const std::string later = DaysFromToday(70);
  const std::string mail = "{\"email\":\"jose@example.com\"}";
  EXPECT_EQ(Call("PUT", carnet + "/parcel/2", "{\"expire_at\":\"" + later + "\"}").Body,
            "{\"code\":200}");
  EXPECT_EQ(Call("PUT", carnet + "/parcel/3/cancel", "").Body, "{\"code\":200}");
  EXPECT_EQ(Refusal(Call("PUT", carnet + "/parcel/3/cancel", "")), "A parcela já está cancelada.");
  EXPECT_EQ(Refusal(Call("PUT", carnet + "/parcel/3", "{\"expire_at\":\"" + later + "\"}")),
            "A parcela está cancelada.");
  EXPECT_EQ(Refusal(Call("POST", carnet + "/parcel/3/resend", mail)),
            "Somente parcelas aguardando pagamento podem ser reenviadas.");
  EXPECT_EQ(Call("POST", carnet + "/parcel/1/resend", mail).Status, 200);
  EXPECT_EQ(Call("POST", carnet + "/resend", mail).Status, 200);
  EXPECT_EQ(Call("PUT", carnet + "/metadata", "{\"custom_id\":\"000002\"}").Status, 200);
  EXPECT_EQ(Call("POST", carnet + "/history", "{\"description\":\"demo carnet history\"}").Status,
            200);
  EXPECT_EQ(Call("PUT", carnet + "/cancel", "").Status, 200);

  got = Data(carnet);
  EXPECT_EQ(Str(got["status"]), "canceled");
  EXPECT_EQ(Str(got["custom_id"]), "000002");
  EXPECT_EQ(Str(got["charges"][1]["expire_at"]), later);
  for (rapidjson::SizeType i = 0; i < 4; ++i)
    EXPECT_EQ(Str(got["charges"][i]["status"]), "canceled") << i;
  std::vector<std::string> history;
  for (const auto& h : got["history"].GetArray()) history.push_back(Str(h["message"]));
  EXPECT_EQ(history,
            (std::vector<std::string>{
                "Carnê criado com 4 parcelas", "Vencimento da parcela 2 alterado para " + later,
                "Parcela 3 cancelada", "Parcela 1 reenviada para jose@example.com",
                "Carnê reenviado para jose@example.com", "Metadados atualizados",
                "demo carnet history", "Carnê cancelado"}));
  EXPECT_EQ(Str(Data("/v1/charge/" + std::to_string(chargeIDs[0]))["carnet"]["status"]),
            "canceled");

  EXPECT_EQ(Refusal(Call("PUT", carnet + "/cancel", "")), "O carnê já está cancelado.");
  EXPECT_EQ(Refusal(Call("PUT", carnet + "/parcel/1/cancel", "")), "O carnê está cancelado.");
  EXPECT_EQ(Refusal(Call("POST", carnet + "/resend", mail)),
            "Somente carnês ativos podem ser reenviados.");

  auto page = Client()->Get(("/carnet/" + std::to_string(carnetID) + "/cover").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(TCarnetFixture, SplitItemsPutsTheRemainderOnTheFirstParcel) {
  const TReply r = Call("POST", "/v1/carnet", CarnetBody(DaysFromToday(5), 3, true, "", 1000));
  ASSERT_EQ(r.Status, 200) << r.Body;
  auto doc = Json(r.Body);
  std::vector<int64_t> values;
  for (const auto& p : doc["data"]["charges"].GetArray()) values.push_back(p["value"].GetInt64());
  EXPECT_EQ(values, (std::vector<int64_t>{334, 333, 333}));
  auto got = Data("/v1/carnet/" + std::to_string(doc["data"]["carnet_id"].GetInt64()));
  EXPECT_TRUE(got["split_items"].GetBool());
  EXPECT_EQ(got["value"].GetInt64(), 1000);
}

TEST_F(TCarnetFixture, CreationValidation) {
  const std::string due = DaysFromToday(5);
  const std::string company =
      "{\"juridical_person\":{\"cnpj\":\"11222333000181\",\"corporate_name\":\"ACME LTDA\"},"
      "\"name\":\"ACME\",\"phone_number\":\"1133334444\"}";
  struct TCase {
    const char* Name;
    std::string Body;
    const char* Refusal;  // nullptr: accepted
  };
  const TCase cases[] = {
      {"company payer", CarnetBody(due, 2, false, company), nullptr},
      {"twelve parcels", CarnetBody(due, 12, false), nullptr},
      // A client's unfilled address: empty texts and number 0 mean no address.
      {"unfilled address",
       CarnetBody(due, 1, false,
                  "{\"address\":{\"city\":\"\",\"complement\":\"\",\"neighborhood\":\"\","
                  "\"number\":0,\"state\":\"\",\"street\":\"\",\"zipcode\":\"\"},\"cpf\":"
                  "\"52998224725\",\"name\":\"A\"}"),
       nullptr},
      {"due today", CarnetBody(DaysFromToday(0), 1, false), nullptr},
      {"zero parcels", CarnetBody(due, 0, false),
       "O número de parcelas (repeats) deve estar entre 1 e 12."},
      {"thirteen parcels", CarnetBody(due, 13, false),
       "O número de parcelas (repeats) deve estar entre 1 e 12."},
      {"repeats missing",
       "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":1}],\"customer\":{\"cpf\":"
       "\"52998224725\","
       "\"name\":\"A\"},\"expire_at\":\"" +
           due + "\"}",
       "O número de parcelas (repeats) deve estar entre 1 e 12."},
      {"no items",
       "{\"items\":[],\"customer\":{\"cpf\":\"52998224725\",\"name\":\"A\"},\"expire_at\":\"" +
           due + "\",\"repeats\":2}",
       "Informe ao menos um item."},
      {"no customer",
       "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":1}],\"expire_at\":\"" + due +
           "\",\"repeats\":2}",
       "Informe os dados do cliente (customer)."},
      {"bad cpf", CarnetBody(due, 2, false, "{\"cpf\":\"12345678900\",\"name\":\"A\"}"),
       "CPF inválido."},
      {"bad cnpj",
       CarnetBody(due, 2, false,
                  "{\"juridical_person\":{\"cnpj\":\"11222333000100\",\"corporate_name\":\"X\"},"
                  "\"name\":\"X\"}"),
       "CNPJ inválido."},
      {"neither", CarnetBody(due, 2, false, "{\"name\":\"A\"}"),
       "Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ)."},
      {"bad zip code",
       CarnetBody(due, 2, false,
                  "{\"address\":{\"city\":\"X\",\"neighborhood\":\"Z\",\"number\":1,\"state\":"
                  "\"SP\",\"street\":\"Y\",\"zipcode\":\"123\"},\"cpf\":\"52998224725\",\"name\":"
                  "\"A\"}"),
       "CEP inválido."},
      // Filled in part, an address is refused for what it lacks, the number included.
      {"address without neighborhood",
       CarnetBody(due, 2, false,
                  "{\"address\":{\"city\":\"X\",\"number\":1,\"state\":\"SP\",\"street\":\"Y\","
                  "\"zipcode\":\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"A\"}"),
       "Informe o bairro do endereço (address.neighborhood)."},
      {"address without number",
       CarnetBody(due, 2, false,
                  "{\"address\":{\"city\":\"X\",\"neighborhood\":\"Z\",\"number\":0,\"state\":"
                  "\"SP\",\"street\":\"Y\",\"zipcode\":\"01001000\"},\"cpf\":\"52998224725\","
                  "\"name\":\"A\"}"),
       "Informe o número do endereço (address.number)."},
      // The library drops a company with a blank CNPJ; sent anyway, it is refused.
      {"company with blank cnpj",
       CarnetBody(due, 2, false,
                  "{\"cpf\":\"52998224725\",\"juridical_person\":{\"cnpj\":\"\",\"corporate_name\":"
                  "\"\"},\"name\":\"A\"}"),
       "Informe o CNPJ da pessoa jurídica (juridical_person.cnpj)."},
      {"past due date", CarnetBody(DaysFromToday(-1), 2, false),
       "A data de vencimento não pode ser anterior à data de hoje."},
      {"malformed due date", CarnetBody("2030-02-31", 2, false),
       "Data de vencimento inválida: use o formato AAAA-MM-DD."},
      {"split below one cent a parcel", CarnetBody(due, 5, true, "", 4),
       "O valor total é menor que o número de parcelas."},
  };
  for (const auto& c : cases) {
    const TReply r = Call("POST", "/v1/carnet", c.Body);
    if (c.Refusal) {
      EXPECT_EQ(Refusal(r), c.Refusal) << c.Name;
    } else {
      EXPECT_EQ(r.Status, 200) << c.Name << ": " << r.Body;
    }
  }
  EXPECT_EQ(Sandbox->CarnetCount(), 4u);
}

TEST_F(TCarnetFixture, UnknownCarnetsAndParcelsAreRefusedOnEveryPath) {
  const std::string id = std::to_string(CreateCarnet(3));
  const std::vector<std::pair<std::string, std::string>> carnetOps = {
      {"GET", ""},
      {"PUT", "/cancel"},
      {"PUT", "/metadata"},
      {"POST", "/resend"},
      {"POST", "/history"},
      {"PUT", "/parcel/1"},
      {"PUT", "/parcel/1/cancel"},
      {"POST", "/parcel/1/resend"},
  };
  const std::string body =
      "{\"email\":\"a@b.com\",\"description\":\"d\",\"expire_at\":\"" + DaysFromToday(3) + "\"}";
  for (const std::string bad : {"-5", "0", "12,5", "12.5", "99999999", "abc", ""}) {
    for (const auto& [method, suffix] : carnetOps) {
      const TReply r = Call(method, "/v1/carnet/" + bad + suffix, body);
      EXPECT_EQ(Refusal(r), "Carnê não encontrado.") << method << " carnet/" << bad << suffix;
    }
  }
  for (const std::string parcel : {"0", "4", "-1", "1.5", "1,0", "x"}) {
    for (const std::string suffix : {"", "/cancel", "/resend"}) {
      const std::string method = suffix == "/resend" ? "POST" : "PUT";
      const TReply r = Call(method, "/v1/carnet/" + id + "/parcel/" + parcel + suffix, body);
      EXPECT_EQ(Refusal(r), "Parcela não encontrada.") << "parcel/" << parcel << suffix;
    }
  }
}

TEST_F(TCarnetFixture, PayingEveryParcelFinishesTheCarnet) {
  const int64_t id = CreateCarnet(2);
  auto got = Data("/v1/carnet/" + std::to_string(id));
  const int64_t p1 = got["charges"][0]["charge_id"].GetInt64();
  const int64_t p2 = got["charges"][1]["charge_id"].GetInt64();
  EXPECT_TRUE(Sandbox->MarkChargePaid(p1));
  EXPECT_EQ(Str(Data("/v1/carnet/" + std::to_string(id))["status"]), "active");
  EXPECT_EQ(Refusal(Call("PUT", "/v1/carnet/" + std::to_string(id) + "/parcel/1/cancel", "")),
            "A parcela já foi paga e não pode ser cancelada.");
  EXPECT_TRUE(Sandbox->MarkChargePaid(p2));
  got = Data("/v1/carnet/" + std::to_string(id));
  EXPECT_EQ(Str(got["status"]), "finished");
  EXPECT_EQ(Refusal(Call("PUT", "/v1/carnet/" + std::to_string(id) + "/cancel", "")),
            "Um carnê quitado não pode ser cancelado.");
}

}  // namespace PagvelaTest

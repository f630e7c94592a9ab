// Carnets over HTTPS: creation, lookup, parcels and their maintenance.

#include "SandboxTestSupport.h"

#include <ctime>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

// Names are taken in document order, so comparing against sorted lists also checks the order in
// which the server writes the keys. GetObject requires AObject to be an object.
std::vector<std::string> Keys(const rapidjson::Value& AObject) {
  std::vector<std::string> Keys;
  for (const auto& M : AObject.GetObject()) Keys.emplace_back(M.name.GetString());
  return Keys;
}

// 31 January of next year: the parcels then walk through the month ends.
std::string NextJanuary31() {
  const std::time_t Now = std::time(nullptr);
  std::tm Tm{};
  localtime_r(&Now, &Tm);
  // A 31 January always in the future, so the due dates are accepted whatever today is.
  return std::to_string(Tm.tm_year + 1900 + 1) + "-01-31";
}

std::string CarnetBody(const std::string& AExpireAt, int ARepeats, bool ASplit,
                       const std::string& ACustomer = "", int64_t AValue = 1500) {
  // An empty ACustomer selects a person with a CPF and a complete address.
  const std::string Customer =
      !ACustomer.empty()
          ? ACustomer
          : "{\"address\":{\"city\":\"São Paulo\",\"complement\":\"AP 12\",\"neighborhood\":"
            "\"Centro\",\"number\":123,\"state\":\"SP\",\"street\":\"Rua Um\",\"zipcode\":"
            "\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"JOSÉ PEREIRA\",\"phone_number\":"
            "\"11912345678\"}";
  // A single item of amount 1 whose value is AValue, four instruction lines, and custom_id
  // "000001".
  return "{\"items\":[{\"amount\":1,\"name\":\"TESTE CARNE\",\"value\":" + std::to_string(AValue) +
         "}],\"customer\":" + Customer + ",\"expire_at\":\"" + AExpireAt +
         "\",\"repeats\":" + std::to_string(ARepeats) +
         ",\"split_items\":" + (ASplit ? "true" : "false") +
         ",\"instructions\":[\"Linha 1\",\"Linha 2\",\"Linha 3\",\"Linha 4\"],\"metadata\":{"
         "\"custom_id\":\"000001\",\"notification_url\":\"\"}}";
}

class TCarnetFixture : public TSandboxFixture {
 protected:
  // Returns a copy of the answer's "data" member, or a null document when it is missing. CopyFrom
  // uses Data's own allocator so the copy outlives Doc.
  rapidjson::Document Data(const std::string& APath) {
    const TReply R = Call("GET", APath);
    EXPECT_EQ(R.Status, 200) << APath << ": " << R.Body;
    auto Doc = Json(R.Body);
    rapidjson::Document Data;
    if (Doc.IsObject() && Doc.HasMember("data")) Data.CopyFrom(Doc["data"], Data.GetAllocator());
    return Data;
  }

  int64_t CreateCarnet(int ARepeats = 4) {
    // Due 10 days from today, which is accepted regardless of the current date.
    const TReply R = Call("POST", "/v1/carnet", CarnetBody(DaysFromToday(10), ARepeats, false));
    EXPECT_EQ(R.Status, 200) << R.Body;
    return Json(R.Body)["data"]["carnet_id"].GetInt64();
  }
};

}  // namespace

TEST_F(TCarnetFixture, LifeOfACarnetAndItsParcels) {
  const std::string First = NextJanuary31();
  const TReply Created = Call("POST", "/v1/carnet", CarnetBody(First, 4, false));
  ASSERT_EQ(Created.Status, 200) << Created.Body;
  auto C = Json(Created.Body);
  const auto& Fresh = C["data"];
  EXPECT_EQ(Keys(Fresh),
            (std::vector<std::string>{"carnet_id", "charges", "cover", "link", "status"}));
  EXPECT_EQ(Str(Fresh["status"]), "active");
  const int64_t CarnetId = Fresh["carnet_id"].GetInt64();
  const std::string Base = "https://" + Sandbox->Host();
  EXPECT_EQ(Str(Fresh["link"]), Base + "/carnet/" + std::to_string(CarnetId));
  EXPECT_EQ(Str(Fresh["cover"]), Base + "/carnet/" + std::to_string(CarnetId) + "/cover");
  ASSERT_EQ(Fresh["charges"].Size(), 4u);
  const std::string Year = First.substr(0, 4);
  const bool Leap = std::stoi(Year) % 4 == 0;  // good until 2100
  // From 31 January the following due dates are clamped to each month's end.
  const std::vector<std::string> Dues = {First, Year + (Leap ? "-02-29" : "-02-28"),
                                         Year + "-03-31", Year + "-04-30"};
  std::vector<int64_t> ChargeIDs;
  for (rapidjson::SizeType I = 0; I < 4; ++I) {
    const auto& P = Fresh["charges"][I];
    EXPECT_EQ(Keys(P), (std::vector<std::string>{"barcode", "charge_id", "expire_at", "parcel",
                                                 "status", "url", "value"}));
    // The same field is text in the creation answer and a number in the lookup.
    EXPECT_EQ(Str(P["parcel"]), std::to_string(I + 1)) << "parcel is text in the creation answer";
    EXPECT_EQ(Str(P["expire_at"]), Dues[I]);
    EXPECT_EQ(Str(P["status"]), "waiting");
    EXPECT_EQ(P["value"].GetInt64(), 1500) << "not split: every parcel bills the item total";
    EXPECT_EQ(Str(P["url"]), Base + "/billet/" + std::to_string(P["charge_id"].GetInt64()));
    ChargeIDs.push_back(P["charge_id"].GetInt64());
  }
  const std::string Carnet = "/v1/carnet/" + std::to_string(CarnetId);

  auto Got = Data(Carnet);
  EXPECT_EQ(Keys(Got), (std::vector<std::string>{"carnet_id", "charges", "cover", "created_at",
                                                 "custom_id", "history", "notification_url",
                                                 "repeats", "split_items", "status", "value"}));
  EXPECT_EQ(Got["charges"][1]["parcel"].GetInt(), 2) << "parcel is a number in the lookup";
  EXPECT_EQ(Keys(Got["charges"][0]), (std::vector<std::string>{"barcode", "charge_id", "expire_at",
                                                               "parcel", "status", "url"}));
  EXPECT_EQ(Got["repeats"].GetInt(), 4);
  EXPECT_FALSE(Got["split_items"].GetBool());
  // The carnet value is the sum of its parcels: 4 × 1500 = 6000.
  EXPECT_EQ(Got["value"].GetInt64(), 6000);
  EXPECT_EQ(Str(Got["custom_id"]), "000001");

  auto Parcel = Data("/v1/charge/" + std::to_string(ChargeIDs[0]));
  EXPECT_EQ(Keys(Parcel),
            (std::vector<std::string>{"carnet", "charge_id", "created_at", "custom_id", "customer",
                                      "history", "items", "notification_url", "payment", "status",
                                      "total"}));
  EXPECT_EQ(Parcel["carnet"]["carnet_id"].GetInt64(), CarnetId);
  EXPECT_EQ(Str(Parcel["carnet"]["status"]), "active");
  EXPECT_EQ(Keys(Parcel["payment"]), (std::vector<std::string>{"carnet", "created_at", "method"}));
  EXPECT_EQ(Keys(Parcel["payment"]["carnet"]),
            (std::vector<std::string>{"barcode", "expire_at", "parcel", "url"}));
  EXPECT_EQ(Parcel["payment"]["carnet"]["parcel"].GetInt(), 1);
  EXPECT_EQ(Str(Parcel["customer"]["address"]["number"]), "123") << "house number as text";
  EXPECT_EQ(Str(Parcel["customer"]["address"]["city"]), "São Paulo");
  EXPECT_EQ(Str(Parcel["customer"]["name"]), "JOSÉ PEREIRA");

  const std::string Later = DaysFromToday(70);
  const std::string Mail = "{\"email\":\"jose@example.com\"}";
  // Parcel 2 is moved to 70 days out. The lookup later shows the new date even after cancellation.
  EXPECT_EQ(Call("PUT", Carnet + "/parcel/2", "{\"expire_at\":\"" + Later + "\"}").Body,
            "{\"code\":200}");
  EXPECT_EQ(Call("PUT", Carnet + "/parcel/3/cancel", "").Body, "{\"code\":200}");
  // A second cancel of the same parcel is refused.
  EXPECT_EQ(Refusal(Call("PUT", Carnet + "/parcel/3/cancel", "")), "A parcela já está cancelada.");
  EXPECT_EQ(Refusal(Call("PUT", Carnet + "/parcel/3", "{\"expire_at\":\"" + Later + "\"}")),
            "A parcela está cancelada.");
  EXPECT_EQ(Refusal(Call("POST", Carnet + "/parcel/3/resend", Mail)),
            "Somente parcelas aguardando pagamento podem ser reenviadas.");
  EXPECT_EQ(Call("POST", Carnet + "/parcel/1/resend", Mail).Status, 200);
  EXPECT_EQ(Call("POST", Carnet + "/resend", Mail).Status, 200);
  EXPECT_EQ(Call("PUT", Carnet + "/metadata", "{\"custom_id\":\"000002\"}").Status, 200);
  EXPECT_EQ(Call("POST", Carnet + "/history", "{\"description\":\"demo carnet history\"}").Status,
            200);
  // The carnet is cancelled last, after all the parcel operations above.
  EXPECT_EQ(Call("PUT", Carnet + "/cancel", "").Status, 200);

  Got = Data(Carnet);
  EXPECT_EQ(Str(Got["status"]), "canceled");
  EXPECT_EQ(Str(Got["custom_id"]), "000002");
  EXPECT_EQ(Str(Got["charges"][1]["expire_at"]), Later);
  // Cancelling the carnet marks all four parcels canceled, including parcel 2 whose date was
  // changed.
  for (rapidjson::SizeType I = 0; I < 4; ++I)
    EXPECT_EQ(Str(Got["charges"][I]["status"]), "canceled") << I;
  std::vector<std::string> History;
  for (const auto& H : Got["history"].GetArray()) History.push_back(Str(H["message"]));
  // History lists successful operations in call order. The refused calls add no entries.
  EXPECT_EQ(History,
            (std::vector<std::string>{
                "Carnê criado com 4 parcelas", "Vencimento da parcela 2 alterado para " + Later,
                "Parcela 3 cancelada", "Parcela 1 reenviada para jose@example.com",
                "Carnê reenviado para jose@example.com", "Metadados atualizados",
                "demo carnet history", "Carnê cancelado"}));
  EXPECT_EQ(Str(Data("/v1/charge/" + std::to_string(ChargeIDs[0]))["carnet"]["status"]),
            "canceled");

  EXPECT_EQ(Refusal(Call("PUT", Carnet + "/cancel", "")), "O carnê já está cancelado.");
  EXPECT_EQ(Refusal(Call("PUT", Carnet + "/parcel/1/cancel", "")), "O carnê está cancelado.");
  EXPECT_EQ(Refusal(Call("POST", Carnet + "/resend", Mail)),
            "Somente carnês ativos podem ser reenviados.");

  // The cover page is still served for a cancelled carnet.
  auto Page = Client()->Get(("/carnet/" + std::to_string(CarnetId) + "/cover").c_str());
  ASSERT_TRUE(Page);
  EXPECT_EQ(Page->status, 200);
}

TEST_F(TCarnetFixture, SplitItemsPutsTheRemainderOnTheFirstParcel) {
  const TReply R = Call("POST", "/v1/carnet", CarnetBody(DaysFromToday(5), 3, true, "", 1000));
  ASSERT_EQ(R.Status, 200) << R.Body;
  auto Doc = Json(R.Body);
  std::vector<int64_t> Values;
  for (const auto& P : Doc["data"]["charges"].GetArray()) Values.push_back(P["value"].GetInt64());
  // 1000 split over 3 parcels gives 333 each with 1 left over, and the remainder goes to the
  // first: 334, 333, 333.
  EXPECT_EQ(Values, (std::vector<int64_t>{334, 333, 333}));
  auto Got = Data("/v1/carnet/" + std::to_string(Doc["data"]["carnet_id"].GetInt64()));
  EXPECT_TRUE(Got["split_items"].GetBool());
  // When split, the carnet value is the item total, 1000, not 3 × 1000.
  EXPECT_EQ(Got["value"].GetInt64(), 1000);
}

TEST_F(TCarnetFixture, CreationValidation) {
  const std::string Due = DaysFromToday(5);
  const std::string Company =
      "{\"juridical_person\":{\"cnpj\":\"11222333000181\",\"corporate_name\":\"ACME LTDA\"},"
      "\"name\":\"ACME\",\"phone_number\":\"1133334444\"}";
  struct TCase {
    const char* Name;
    std::string Body;
    const char* Refusal;  // nullptr: accepted
  };
  // The last case splits 4 over 5 parcels, which would leave each parcel below 1 and so is
  // refused.
  const TCase Cases[] = {
      {"company payer", CarnetBody(Due, 2, false, Company), nullptr},
      {"twelve parcels", CarnetBody(Due, 12, false), nullptr},
      // A client's unfilled address: empty texts and number 0 mean no address.
      {"unfilled address",
       CarnetBody(Due, 1, false,
                  "{\"address\":{\"city\":\"\",\"complement\":\"\",\"neighborhood\":\"\","
                  "\"number\":0,\"state\":\"\",\"street\":\"\",\"zipcode\":\"\"},\"cpf\":"
                  "\"52998224725\",\"name\":\"A\"}"),
       nullptr},
      {"due today", CarnetBody(DaysFromToday(0), 1, false), nullptr},
      {"zero parcels", CarnetBody(Due, 0, false),
       "O número de parcelas (repeats) deve estar entre 1 e 12."},
      {"thirteen parcels", CarnetBody(Due, 13, false),
       "O número de parcelas (repeats) deve estar entre 1 e 12."},
      {"repeats missing",
       "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":1}],\"customer\":{\"cpf\":"
       "\"52998224725\","
       "\"name\":\"A\"},\"expire_at\":\"" +
           Due + "\"}",
       "O número de parcelas (repeats) deve estar entre 1 e 12."},
      {"no items",
       "{\"items\":[],\"customer\":{\"cpf\":\"52998224725\",\"name\":\"A\"},\"expire_at\":\"" +
           Due + "\",\"repeats\":2}",
       "Informe ao menos um item."},
      {"no customer",
       "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":1}],\"expire_at\":\"" + Due +
           "\",\"repeats\":2}",
       "Informe os dados do cliente (customer)."},
      {"bad cpf", CarnetBody(Due, 2, false, "{\"cpf\":\"12345678900\",\"name\":\"A\"}"),
       "CPF inválido."},
      {"bad cnpj",
       CarnetBody(Due, 2, false,
                  "{\"juridical_person\":{\"cnpj\":\"11222333000100\",\"corporate_name\":\"X\"},"
                  "\"name\":\"X\"}"),
       "CNPJ inválido."},
      {"neither", CarnetBody(Due, 2, false, "{\"name\":\"A\"}"),
       "Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ)."},
      {"bad zip code",
       CarnetBody(Due, 2, false,
                  "{\"address\":{\"city\":\"X\",\"neighborhood\":\"Z\",\"number\":1,\"state\":"
                  "\"SP\",\"street\":\"Y\",\"zipcode\":\"123\"},\"cpf\":\"52998224725\",\"name\":"
                  "\"A\"}"),
       "CEP inválido."},
      // Filled in part, an address is refused for what it lacks, the number included.
      {"address without neighborhood",
       CarnetBody(Due, 2, false,
                  "{\"address\":{\"city\":\"X\",\"number\":1,\"state\":\"SP\",\"street\":\"Y\","
                  "\"zipcode\":\"01001000\"},\"cpf\":\"52998224725\",\"name\":\"A\"}"),
       "Informe o bairro do endereço (address.neighborhood)."},
      {"address without number",
       CarnetBody(Due, 2, false,
                  "{\"address\":{\"city\":\"X\",\"neighborhood\":\"Z\",\"number\":0,\"state\":"
                  "\"SP\",\"street\":\"Y\",\"zipcode\":\"01001000\"},\"cpf\":\"52998224725\","
                  "\"name\":\"A\"}"),
       "Informe o número do endereço (address.number)."},
      // The library drops a company with a blank CNPJ; sent anyway, it is refused.
      {"company with blank cnpj",
       CarnetBody(Due, 2, false,
                  "{\"cpf\":\"52998224725\",\"juridical_person\":{\"cnpj\":\"\",\"corporate_name\":"
                  "\"\"},\"name\":\"A\"}"),
       "Informe o CNPJ da pessoa jurídica (juridical_person.cnpj)."},
      {"past due date", CarnetBody(DaysFromToday(-1), 2, false),
       "A data de vencimento não pode ser anterior à data de hoje."},
      {"malformed due date", CarnetBody("2030-02-31", 2, false),
       "Data de vencimento inválida: use o formato AAAA-MM-DD."},
      {"split below one cent a parcel", CarnetBody(Due, 5, true, "", 4),
       "O valor total é menor que o número de parcelas."},
  };
  for (const auto& C : Cases) {
    const TReply R = Call("POST", "/v1/carnet", C.Body);
    if (C.Refusal) {
      EXPECT_EQ(Refusal(R), C.Refusal) << C.Name;
    } else {
      EXPECT_EQ(R.Status, 200) << C.Name << ": " << R.Body;
    }
  }
  // The four accepted cases each create one carnet, and every refused body adds none.
  EXPECT_EQ(Sandbox->CarnetCount(), 4u);
}

TEST_F(TCarnetFixture, UnknownCarnetsAndParcelsAreRefusedOnEveryPath) {
  const std::string Id = std::to_string(CreateCarnet(3));
  const std::vector<std::pair<std::string, std::string>> CarnetOps = {
      {"GET", ""},
      {"PUT", "/cancel"},
      {"PUT", "/metadata"},
      {"POST", "/resend"},
      {"POST", "/history"},
      {"PUT", "/parcel/1"},
      {"PUT", "/parcel/1/cancel"},
      {"POST", "/parcel/1/resend"},
  };
  const std::string Body =
      "{\"email\":\"a@b.com\",\"description\":\"d\",\"expire_at\":\"" + DaysFromToday(3) + "\"}";
  // Negative, zero, decimal with comma or dot, an id never issued, letters, and an empty segment
  // all get the same refusal on every carnet route.
  for (const std::string Bad : {"-5", "0", "12,5", "12.5", "99999999", "abc", ""}) {
    for (const auto& [Method, Suffix] : CarnetOps) {
      const TReply R = Call(Method, "/v1/carnet/" + Bad + Suffix, Body);
      EXPECT_EQ(Refusal(R), "Carnê não encontrado.") << Method << " carnet/" << Bad << Suffix;
    }
  }
  // The carnet has 3 parcels, so 0 and 4 fall outside 1..3 just as the non-integers do.
  for (const std::string Parcel : {"0", "4", "-1", "1.5", "1,0", "x"}) {
    for (const std::string Suffix : {"", "/cancel", "/resend"}) {
      // Resend is a POST, while update and cancel are PUTs.
      const std::string Method = Suffix == "/resend" ? "POST" : "PUT";
      const TReply R = Call(Method, "/v1/carnet/" + Id + "/parcel/" + Parcel + Suffix, Body);
      EXPECT_EQ(Refusal(R), "Parcela não encontrada.") << "parcel/" << Parcel << Suffix;
    }
  }
}

TEST_F(TCarnetFixture, PayingEveryParcelFinishesTheCarnet) {
  const int64_t Id = CreateCarnet(2);
  auto Got = Data("/v1/carnet/" + std::to_string(Id));
  const int64_t P1 = Got["charges"][0]["charge_id"].GetInt64();
  const int64_t P2 = Got["charges"][1]["charge_id"].GetInt64();
  // Parcels are marked paid directly in the sandbox rather than over HTTP.
  EXPECT_TRUE(Sandbox->MarkChargePaid(P1));
  // One paid parcel out of two leaves the carnet active.
  EXPECT_EQ(Str(Data("/v1/carnet/" + std::to_string(Id))["status"]), "active");
  EXPECT_EQ(Refusal(Call("PUT", "/v1/carnet/" + std::to_string(Id) + "/parcel/1/cancel", "")),
            "A parcela já foi paga e não pode ser cancelada.");
  EXPECT_TRUE(Sandbox->MarkChargePaid(P2));
  Got = Data("/v1/carnet/" + std::to_string(Id));
  // Once every parcel is paid, the carnet becomes finished and can no longer be cancelled.
  EXPECT_EQ(Str(Got["status"]), "finished");
  EXPECT_EQ(Refusal(Call("PUT", "/v1/carnet/" + std::to_string(Id) + "/cancel", "")),
            "Um carnê quitado não pode ser cancelado.");
}

}  // namespace PagvelaTest

// Charges over HTTPS: creation, billet payment, lookup, maintenance, validation.

#include "SandboxTestSupport.h"

#include <regex>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

class TChargeFixture : public TSandboxFixture {
 protected:
  rapidjson::Document GetData(int64_t AId) {
    const TReply r = Call("GET", "/v1/charge/" + std::to_string(AId));
    EXPECT_EQ(r.Status, 200) << r.Body;
    auto doc = Json(r.Body);
    EXPECT_EQ(doc["code"].GetInt(), 200);
    rapidjson::Document data;
    data.CopyFrom(doc["data"], data.GetAllocator());
    return data;
  }

  std::vector<std::string> HistoryMessages(int64_t AId) {
    std::vector<std::string> out;
    auto data = GetData(AId);
    for (const auto& h : data["history"].GetArray()) out.push_back(Str(h["message"]));
    return out;
  }

  // A charge in the given state: new, waiting, paid or canceled.
  int64_t ChargeIn(const std::string& AState) {
    const int64_t id =
        AState == "new" || AState == "canceled" ? CreateCharge() : CreatePaidByBillet();
    if (AState == "paid") {
      EXPECT_TRUE(Sandbox->MarkChargePaid(id));
    }
    if (AState == "canceled") {
      EXPECT_EQ(Call("PUT", "/v1/charge/" + std::to_string(id) + "/cancel", "").Status, 200);
    }
    return id;
  }
};

std::vector<std::string> Keys(const rapidjson::Value& AObject) {
  std::vector<std::string> keys;
  for (const auto& m : AObject.GetObject()) keys.emplace_back(m.name.GetString());
  return keys;
}

}  // namespace

TEST_F(TChargeFixture, LifeOfAChargeFromCreationToCancelling) {
  const TReply created =
      Call("POST", "/v1/charge",
           "{\"items\":[{\"amount\":2,\"name\":\"Descri\\u00e7\\u00e3o do item\",\"value\":15152},"
           "{\"amount\":1,\"name\":\"Frete\",\"value\":1000}],"
           "\"metadata\":{\"custom_id\":\"0001\",\"notification_url\":\"\"}}");
  ASSERT_EQ(created.Status, 200) << created.Body;
  auto c = Json(created.Body);
  EXPECT_EQ(Keys(c), (std::vector<std::string>{"code", "data"}));
  EXPECT_EQ(Keys(c["data"]),
            (std::vector<std::string>{"charge_id", "created_at", "status", "total"}));
  EXPECT_EQ(Str(c["data"]["status"]), "new");
  EXPECT_EQ(c["data"]["total"].GetInt64(), 2 * 15152 + 1000);
  EXPECT_TRUE(std::regex_match(Str(c["data"]["created_at"]),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  const int64_t id = c["data"]["charge_id"].GetInt64();
  const std::string path = "/v1/charge/" + std::to_string(id);

  auto fresh = GetData(id);
  EXPECT_TRUE(fresh["payment"].IsNull());
  EXPECT_TRUE(fresh["customer"].IsNull());
  EXPECT_EQ(Str(fresh["custom_id"]), "0001") << "the merchant's reference stays text";
  EXPECT_EQ(Str(fresh["items"][0]["name"]), "Descrição do item");

  const std::string due = DaysFromToday(15);
  const TReply paid = Call("POST", path + "/pay", PayBody(Person(), due));
  ASSERT_EQ(paid.Status, 200) << paid.Body;
  const auto paidDoc = Json(paid.Body);
  const auto& p = paidDoc["data"];
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"barcode", "charge_id", "expire_at", "link",
                                               "payment", "status", "total"}));
  EXPECT_TRUE(std::regex_match(Str(p["barcode"]),
                               std::regex(R"(\d{5}\.\d{5} \d{5}\.\d{6} \d{5}\.\d{6} \d \d{14})")))
      << Str(p["barcode"]);
  EXPECT_EQ(Str(p["barcode"]).substr(44), "0000031304") << "the value closes the typed line";
  EXPECT_EQ(Str(p["link"]), "https://" + Sandbox->Host() + "/billet/" + std::to_string(id));
  EXPECT_EQ(Str(p["expire_at"]), due);
  EXPECT_EQ(Str(p["payment"]), "banking_billet");
  EXPECT_EQ(Str(p["status"]), "waiting");

  auto detail = GetData(id);
  EXPECT_EQ(Keys(detail),
            (std::vector<std::string>{"charge_id", "created_at", "custom_id", "customer", "history",
                                      "items", "notification_url", "paid_value", "payment",
                                      "status", "total"}));
  EXPECT_EQ(Keys(detail["customer"]),
            (std::vector<std::string>{"cpf", "email", "name", "phone_number"}));
  EXPECT_EQ(Str(detail["customer"]["name"]), "ANA LIMA");
  EXPECT_EQ(Keys(detail["payment"]),
            (std::vector<std::string>{"banking_billet", "created_at", "method"}));
  EXPECT_EQ(Keys(detail["payment"]["banking_billet"]),
            (std::vector<std::string>{"barcode", "expire_at", "link"}));
  EXPECT_EQ(Str(detail["payment"]["banking_billet"]["barcode"]), Str(p["barcode"]));

  EXPECT_EQ(Call("PUT", path + "/metadata",
                 "{\"custom_id\":\"A-17\",\"notification_url\":\"http://127.0.0.1:9/n\"}")
                .Body,
            "{\"code\":200}");
  const std::string later = DaysFromToday(40);
  EXPECT_EQ(Call("PUT", path + "/billet", "{\"expire_at\":\"" + later + "\"}").Status, 200);
  EXPECT_EQ(Call("POST", path + "/billet/resend", "{\"email\":\"ana@example.com\"}").Status, 200);
  EXPECT_EQ(
      Call("POST", path + "/history", "{\"description\":\"Cliente avisado por telefone\"}").Status,
      200);

  auto moved = GetData(id);
  EXPECT_EQ(Str(moved["payment"]["banking_billet"]["expire_at"]), later);
  EXPECT_NE(Str(moved["payment"]["banking_billet"]["barcode"]), Str(p["barcode"]))
      << "a new due date changes the typed line";
  EXPECT_EQ(Str(moved["custom_id"]), "A-17");
  EXPECT_EQ(Str(moved["notification_url"]), "http://127.0.0.1:9/n");

  EXPECT_EQ(Call("PUT", path + "/cancel", "").Body, "{\"code\":200}");
  auto canceled = GetData(id);
  EXPECT_EQ(Str(canceled["status"]), "canceled");
  const auto history = HistoryMessages(id);
  ASSERT_EQ(history.size(), 7u);
  EXPECT_EQ(history[0], "Cobrança criada");
  EXPECT_EQ(history[1], "Boleto emitido com vencimento em " + due);
  EXPECT_EQ(history[3], "Vencimento alterado para " + later);
  EXPECT_EQ(history[4], "Boleto reenviado para ana@example.com");
  EXPECT_EQ(history[5], "Cliente avisado por telefone");
  EXPECT_EQ(history[6], "Cobrança cancelada");

  // The billet link opens a page without a token.
  auto client = Client();
  auto page = client->Get(("/billet/" + std::to_string(id)).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("ANA LIMA"), std::string::npos);
}

TEST_F(TChargeFixture, CreationRefusesBadItemsAndMetadata) {
  struct TCase {
    std::string Body;
    const char* Refusal;
  };
  const TCase cases[] = {
      {"{\"items\":[],\"metadata\":null}", "Informe ao menos um item."},
      {"{\"metadata\":null}", "Informe ao menos um item."},
      {"{\"items\":null}", "Informe ao menos um item."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":0}]}",
       "O valor do item deve ser um número inteiro positivo, em centavos."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":-5}]}",
       "O valor do item deve ser um número inteiro positivo, em centavos."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":10.5}]}",
       "O valor do item deve ser um número inteiro positivo, em centavos."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":\"100\"}]}",
       "O valor do item deve ser um número inteiro positivo, em centavos."},
      {"{\"items\":[{\"amount\":0,\"name\":\"a\",\"value\":100}]}",
       "A quantidade do item deve ser um número inteiro positivo."},
      {"{\"items\":[{\"amount\":-1,\"name\":\"a\",\"value\":100}]}",
       "A quantidade do item deve ser um número inteiro positivo."},
      {"{\"items\":[{\"amount\":1,\"name\":\"   \",\"value\":100}]}",
       "O nome do item é obrigatório."},
      {"{\"items\":[{\"amount\":1,\"value\":100}]}", "O nome do item é obrigatório."},
      {"{\"items\":[{\"amount\":1000000,\"name\":\"a\",\"value\":9999999999}]}",
       "O valor total excede o limite permitido para um boleto."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":1}],\"metadata\":[]}",
       "O campo metadata deve ser um objeto."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":1}],\"metadata\":{\"notification_url\":"
       "\"javascript:alert(1)\"}}",
       "A URL de notificação deve ser um endereço http ou https válido."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":1}],\"metadata\":{\"custom_id\":17}}",
       "O campo custom_id deve ser um texto."},
      {"{\"items\":[{\"amount\":1,\"name\":\"a\",\"value\":1}]",
       "O corpo da requisição não é um JSON válido."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Refusal(Call("POST", "/v1/charge", c.Body)), c.Refusal) << c.Body;
  EXPECT_EQ(Sandbox->ChargeCount(), 0u) << "a refused request stores nothing";

  // Accepted shapes: null metadata, missing amount (one), blank-but-spaced custom_id kept.
  const TReply spaced =
      Call("POST", "/v1/charge",
           "{\"items\":[{\"name\":\"a\",\"value\":7}],\"metadata\":{\"custom_id\":"
           "\"   \",\"notification_url\":\"\"}}");
  ASSERT_EQ(spaced.Status, 200) << spaced.Body;
  auto data = GetData(Json(spaced.Body)["data"]["charge_id"].GetInt64());
  EXPECT_EQ(Str(data["custom_id"]), "   ");
  EXPECT_EQ(data["total"].GetInt64(), 7);
  EXPECT_TRUE(GetData(CreateCharge("null"))["custom_id"].IsNull());
}

TEST_F(TChargeFixture, BilletPaymentValidatesPayerAndDueDate) {
  const std::string today = DaysFromToday(0);
  const std::string due = DaysFromToday(3);
  const std::string EmptyAddress =
      R"({"city":"","neighborhood":"","number":"","state":"","street":"","zipcode":""})";
  // A person payer with AParts among the customer's keys and ABillet after its due date.
  auto Billet = [&](const std::string& AParts, const std::string& ABillet) {
    return "{\"payment\":{\"banking_billet\":{\"customer\":{" + AParts +
           "\"cpf\":\"52998224725\",\"name\":\"ANA\"},\"expire_at\":\"" + due + "\"" + ABillet +
           "}}}";
  };
  // A whole address under AKey but for AField, left blank.
  auto AddressWithout = [](const std::string& AField, const std::string& AKey = "address") {
    std::string Address =
        R"({"city":"Recife","neighborhood":"Boa Vista","number":"10","state":"PE",)"
        R"("street":"Rua A","zipcode":"50050-000"})";
    const size_t At = Address.find("\"" + AField + "\":\"") + AField.size() + 4;
    Address.erase(At, Address.find('"', At) - At);
    return "\"" + AKey + "\":" + Address + ",";
  };
  struct TCase {
    const char* Name;
    std::string Body;
    const char* Refusal;  // nullptr: accepted
  };
  const TCase cases[] = {
      {"person", PayBody(Person(), due), nullptr},
      {"due today", PayBody(Person(), today), nullptr},
      {"company without cpf, birth, email",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11.222.333/0001-81\",\"corporate_name\":\"ACME "
               "LTDA\"},\"name\":\"ACME\",\"phone_number\":\"1133334444\"}",
               due),
       nullptr},
      {"address and discount",
       "{\"payment\":{\"banking_billet\":{\"customer\":{\"address\":{\"city\":\"Recife\","
       "\"neighborhood\":\"Boa Vista\",\"number\":\"10\",\"state\":\"PE\",\"street\":\"Rua A\","
       "\"zipcode\":\"50050-000\"},\"cpf\":\"52998224725\",\"name\":\"ANA\"},\"discount\":{"
       "\"type\":"
       "\"currency\",\"value\":100},\"expire_at\":\"" +
           due +
           "\",\"configurations\":{\"fine\":200,"
           "\"interest\":33}}}}",
       nullptr},
      {"no name", PayBody("{\"cpf\":\"52998224725\"}", due), "O nome do cliente é obrigatório."},
      {"blank name", PayBody("{\"cpf\":\"52998224725\",\"name\":\"  \"}", due),
       "O nome do cliente é obrigatório."},
      {"neither cpf nor company", PayBody("{\"name\":\"ANA\",\"email\":\"a@example.com\"}", due),
       "Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ)."},
      {"company with blank cnpj",
       PayBody("{\"juridical_person\":{\"cnpj\":\" \",\"corporate_name\":\"X\"},\"name\":\"X\"}",
               due),
       "Informe o CNPJ da pessoa jurídica (juridical_person.cnpj)."},
      {"bad cpf", PayBody("{\"cpf\":\"52998224726\",\"name\":\"ANA\"}", due), "CPF inválido."},
      {"bad cnpj",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11222333000180\",\"corporate_name\":\"X\"},"
               "\"name\":\"X\"}",
               due),
       "CNPJ inválido."},
      {"company without name",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11222333000181\"},\"name\":\"X\"}", due),
       "Informe a razão social da pessoa jurídica (juridical_person.corporate_name)."},
      {"bad email", PayBody("{\"cpf\":\"52998224725\",\"email\":\"ana@\",\"name\":\"ANA\"}", due),
       "E-mail do cliente inválido."},
      {"bad phone",
       PayBody("{\"cpf\":\"52998224725\",\"name\":\"ANA\",\"phone_number\":\"123\"}", due),
       "Telefone inválido: informe DDD e número, somente dígitos."},
      {"birth in the future",
       PayBody("{\"birth\":\"" + DaysFromToday(2) + "\",\"cpf\":\"52998224725\",\"name\":\"ANA\"}",
               due),
       "Data de nascimento inválida."},
      {"past due date", PayBody(Person(), DaysFromToday(-1)),
       "A data de vencimento não pode ser anterior à data de hoje."},
      {"malformed due date", PayBody(Person(), "15/10/2030"),
       "Data de vencimento inválida: use o formato AAAA-MM-DD."},
      {"impossible due date", PayBody(Person(), "2030-02-30"),
       "Data de vencimento inválida: use o formato AAAA-MM-DD."},
      {"missing due date", "{\"payment\":{\"banking_billet\":{\"customer\":" + Person() + "}}}",
       "Informe a data de vencimento (expire_at)."},
      {"no customer", "{\"payment\":{\"banking_billet\":{\"expire_at\":\"" + due + "\"}}}",
       "Informe os dados do cliente (customer)."},
      {"no billet", "{\"payment\":{}}", "Informe os dados do boleto (banking_billet)."},
      {"no payment", "{}", "Informe a forma de pagamento (payment)."},
      {"five instructions",
       "{\"payment\":{\"banking_billet\":{\"customer\":" + Person() + ",\"expire_at\":\"" + due +
           "\",\"instructions\":[\"1\",\"2\",\"3\",\"4\",\"5\"]}}}",
       "Informe no máximo 4 instruções."},
      // Attached parts sent empty: a payment API takes them at their word.
      {"the whole request tree, nothing detached",
       "{\"payment\":{\"banking_billet\":{\"customer\":{\"address\":" + EmptyAddress +
           ",\"juridical_person\":{\"cnpj\":\"\",\"corporate_name\":\"\"},\"name\":\"ANA\","
           "\"phone_number\":\"\",\"post_office_address\":" +
           EmptyAddress + "},\"discount\":{\"type\":\"\",\"value\":0},\"expire_at\":\"" + due +
           "\",\"instructions\":[],\"configurations\":{\"fine\":0,\"interest\":0}}}}",
       "Informe o CNPJ da pessoa jurídica (juridical_person.cnpj)."},
      {"company with blank corporate name",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11222333000181\",\"corporate_name\":\" \"},"
               "\"name\":\"X\"}",
               due),
       "Informe a razão social da pessoa jurídica (juridical_person.corporate_name)."},
      {"empty address", Billet("\"address\":" + EmptyAddress + ",", ""),
       "Informe a rua do endereço (address.street)."},
      {"address without number", Billet(AddressWithout("number"), ""),
       "Informe o número do endereço (address.number)."},
      {"address without neighborhood", Billet(AddressWithout("neighborhood"), ""),
       "Informe o bairro do endereço (address.neighborhood)."},
      {"address without city", Billet(AddressWithout("city"), ""),
       "Informe a cidade do endereço (address.city)."},
      {"address without state", Billet(AddressWithout("state"), ""),
       "Informe a UF do endereço (address.state)."},
      {"empty post-office address", Billet("\"post_office_address\":" + EmptyAddress + ",", ""),
       "Informe a rua do endereço postal (post_office_address.street)."},
      {"post-office address without zip code",
       Billet(AddressWithout("zipcode", "post_office_address"), ""),
       "Informe o CEP do endereço postal (post_office_address.zipcode)."},
      {"discount without type", Billet("", ",\"discount\":{\"type\":\"\",\"value\":0}"),
       "Informe o tipo do desconto (discount.type): currency ou percentage."},
      {"detached parts sent as null",
       Billet("\"address\":null,\"juridical_person\":null,\"post_office_address\":null,",
              ",\"discount\":null,\"configurations\":null"),
       nullptr},
      {"no late-payment terms", Billet("", ",\"configurations\":{\"fine\":0,\"interest\":0}"),
       nullptr},
      {"odd discount",
       "{\"payment\":{\"banking_billet\":{\"customer\":" + Person() + ",\"expire_at\":\"" + due +
           "\",\"discount\":{\"type\":\"gift\",\"value\":5}}}}",
       "Tipo de desconto inválido: use currency ou percentage."},
  };
  for (const auto& c : cases) {
    const int64_t id = CreateCharge();
    const TReply r = Call("POST", "/v1/charge/" + std::to_string(id) + "/pay", c.Body);
    if (!c.Refusal) {
      EXPECT_EQ(r.Status, 200) << c.Name << ": " << r.Body;
    } else {
      EXPECT_EQ(Refusal(r), c.Refusal) << c.Name;
      EXPECT_EQ(Str(GetData(id)["status"]), "new") << c.Name << ": a refusal changes nothing";
    }
  }
}

TEST(ChargePastDueDates, AcceptedWhenTheSandboxIsToldSo) {
  TOptions o;
  o.AllowPastDueDates = true;
  o.SeedDemoData = false;
  TSandbox s(o);
  s.Start();
  httplib::SSLClient c("127.0.0.1", s.Port());
  c.set_ca_cert_path(s.CAFile().c_str());
  c.enable_server_certificate_verification(true);
  const httplib::Headers h{{"authorization", "Bearer " + s.IssueTokenForTests()}};
  auto created =
      c.Post("/v1/charge", h, "{\"items\":[{\"name\":\"a\",\"value\":1}]}", "application/json");
  ASSERT_TRUE(created);
  const auto id = std::to_string(Json(created->body)["data"]["charge_id"].GetInt64());
  auto paid = c.Post(("/v1/charge/" + id + "/pay").c_str(), h,
                     "{\"payment\":{\"banking_billet\":{\"customer\":{\"cpf\":\"52998224725\","
                     "\"name\":\"A\"},\"expire_at\":\"2017-10-15\"}}}",
                     "application/json");
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->status, 200) << paid->body;
}

TEST_F(TChargeFixture, OperationsFollowTheChargeStatus) {
  const std::string later = "{\"expire_at\":\"" + DaysFromToday(20) + "\"}";
  struct TCase {
    const char* State;
    const char* Method;
    const char* Suffix;
    std::string Body;
    const char* Refusal;  // nullptr: accepted
    const char* StatusAfter;
  };
  const std::string pay = PayBody(Person(), DaysFromToday(5));
  const std::string mail = "{\"email\":\"ana@example.com\"}";
  const TCase cases[] = {
      {"new", "POST", "/pay", pay, nullptr, "waiting"},
      {"waiting", "POST", "/pay", pay, "A cobrança já possui uma forma de pagamento definida.",
       "waiting"},
      {"paid", "POST", "/pay", pay, "A cobrança já foi paga.", "paid"},
      {"canceled", "POST", "/pay", pay, "Uma cobrança cancelada não pode ser paga.", "canceled"},
      {"new", "PUT", "/cancel", "", nullptr, "canceled"},
      {"waiting", "PUT", "/cancel", "", nullptr, "canceled"},
      {"paid", "PUT", "/cancel", "", "A cobrança já foi paga e não pode ser cancelada.", "paid"},
      {"canceled", "PUT", "/cancel", "", "A cobrança já está cancelada.", "canceled"},
      {"new", "PUT", "/billet", later, "A cobrança não possui boleto emitido.", "new"},
      {"waiting", "PUT", "/billet", later, nullptr, "waiting"},
      {"paid", "PUT", "/billet", later,
       "Somente boletos aguardando pagamento podem ter o vencimento alterado.", "paid"},
      {"waiting", "PUT", "/billet", "{\"expire_at\":\"" + DaysFromToday(-3) + "\"}",
       "A data de vencimento não pode ser anterior à data de hoje.", "waiting"},
      {"waiting", "PUT", "/billet", "{\"expire_at\":\"2030-1-1\"}",
       "Data de vencimento inválida: use o formato AAAA-MM-DD.", "waiting"},
      {"new", "POST", "/billet/resend", mail,
       "Somente boletos aguardando pagamento podem ser reenviados.", "new"},
      {"waiting", "POST", "/billet/resend", mail, nullptr, "waiting"},
      {"waiting", "POST", "/billet/resend", "{\"email\":\"ana.example.com\"}", "E-mail inválido.",
       "waiting"},
      {"waiting", "POST", "/billet/resend", "{}", "Informe o e-mail (email).", "waiting"},
      {"canceled", "POST", "/history", "{\"description\":\"nota\"}", nullptr, "canceled"},
      {"new", "POST", "/history", "{\"description\":\"\"}", "Informe a descrição (description).",
       "new"},
      {"paid", "PUT", "/metadata", "{\"custom_id\":null}", nullptr, "paid"},
  };
  for (const auto& c : cases) {
    const int64_t id = ChargeIn(c.State);
    const TReply r = Call(c.Method, "/v1/charge/" + std::to_string(id) + c.Suffix, c.Body);
    const std::string what = std::string(c.State) + " " + c.Method + " " + c.Suffix;
    if (c.Refusal) {
      EXPECT_EQ(Refusal(r), c.Refusal) << what;
    } else {
      EXPECT_EQ(r.Status, 200) << what << ": " << r.Body;
    }
    EXPECT_EQ(Str(GetData(id)["status"]), c.StatusAfter) << what;
  }
}

TEST_F(TChargeFixture, UnknownOrMalformedIdsAreRefusedOnEveryPath) {
  const int64_t existing = CreatePaidByBillet();
  const std::vector<std::pair<std::string, std::string>> ops = {
      {"GET", ""},        {"POST", "/pay"},           {"PUT", "/cancel"},   {"PUT", "/metadata"},
      {"PUT", "/billet"}, {"POST", "/billet/resend"}, {"POST", "/history"},
  };
  const std::vector<std::string> ids = {
      "999999999", "0", "-5", "12,5", "12.0", "abc", "%20" + std::to_string(existing)};
  for (const std::string& id : ids) {
    for (const auto& [method, suffix] : ops) {
      const TReply r = Call(method, "/v1/charge/" + id + suffix, "{\"email\":\"a@b.com\"}");
      EXPECT_EQ(Refusal(r), "Cobrança não encontrada.") << method << " " << id << suffix;
    }
  }
}

TEST_F(TChargeFixture, SimulatedPaymentThroughTheApiAndTheHttpControl) {
  const int64_t fresh = CreateCharge();
  EXPECT_FALSE(Sandbox->MarkChargePaid(fresh)) << "nothing to pay without a billet";
  EXPECT_FALSE(Sandbox->MarkChargePaid(123456789));

  const int64_t id = CreatePaidByBillet();
  const std::string control = "/v1/_sandbox/charge/" + std::to_string(id) + "/paid";
  EXPECT_EQ(Call("POST", control, "", {}, false).Status, 401) << "the control needs a token too";
  EXPECT_EQ(Call("POST", control, "").Body, "{\"code\":200}");
  auto data = GetData(id);
  EXPECT_EQ(Str(data["status"]), "paid");
  EXPECT_EQ(data["paid_value"].GetInt64(), data["total"].GetInt64());
  EXPECT_EQ(Refusal(Call("POST", control, "")),
            "Somente cobranças aguardando pagamento podem ser pagas.");
  EXPECT_FALSE(Sandbox->MarkChargePaid(id));
}

TEST_F(TChargeFixture, MetadataUpdateChangesOnlyTheKeysSent) {
  const int64_t id =
      CreateCharge("{\"custom_id\":\"0001\",\"notification_url\":\"http://127.0.0.1:1/a\"}");
  const std::string path = "/v1/charge/" + std::to_string(id) + "/metadata";
  struct TCase {
    std::string Body;
    const char* CustomID;  // nullptr: JSON null
    const char* Url;
  };
  const TCase cases[] = {
      {"{\"notification_url\":\"https://127.0.0.1:2/b\"}", "0001", "https://127.0.0.1:2/b"},
      {"{\"custom_id\":\"0002\"}", "0002", "https://127.0.0.1:2/b"},
      {"{\"custom_id\":\"   \"}", "   ", "https://127.0.0.1:2/b"},
      {"{\"notification_url\":\"\"}", "   ", ""},
      {"{\"custom_id\":null,\"notification_url\":null}", nullptr, nullptr},
      {"{}", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Call("PUT", path, c.Body).Status, 200) << c.Body;
    auto data = GetData(id);
    if (c.CustomID) {
      EXPECT_EQ(Str(data["custom_id"]), c.CustomID) << c.Body;
    } else {
      EXPECT_TRUE(data["custom_id"].IsNull()) << c.Body;
    }
    if (c.Url) {
      EXPECT_EQ(Str(data["notification_url"]), c.Url) << c.Body;
    } else {
      EXPECT_TRUE(data["notification_url"].IsNull()) << c.Body;
    }
  }
  EXPECT_EQ(Refusal(Call("PUT", path, "{\"notification_url\":\"ftp://x\"}")),
            "A URL de notificação deve ser um endereço http ou https válido.");
}

}  // namespace PagvelaTest

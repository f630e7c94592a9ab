// Charges over HTTPS: creation, billet payment, lookup, maintenance, validation.

#include "SandboxTestSupport.h"

#include <regex>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

// Drives a sandbox payment API over HTTPS to check charges end to end. Tests create a charge,
// attach a banking billet, read it back, change its metadata and due date, add notes, cancel it,
// and simulate payment, comparing exact keys, values and refusal messages. The fixture reads a
// charge's data with a GET and can move a charge into each of four states, so a table of cases can
// act on any state. Most cases start from a fresh charge, so earlier cases cannot change the
// outcome of later ones. One test starts its own sandbox with different options to check that past
// due dates can be allowed.
class TChargeFixture : public TSandboxFixture {
 protected:
  // Passes only when both the HTTP status and the body's code are 200. It then deep-copies the
  // "data" member into a new Document with that Document's own allocator, because the parsed reply
  // is destroyed on return and a plain Value taken from it would point into freed memory.
  rapidjson::Document GetData(int64_t AId) {
    const TReply R = Call("GET", "/v1/charge/" + std::to_string(AId));
    EXPECT_EQ(R.Status, 200) << R.Body;
    auto Doc = Json(R.Body);
    EXPECT_EQ(Doc["code"].GetInt(), 200);
    rapidjson::Document Data;
    Data.CopyFrom(Doc["data"], Data.GetAllocator());
    return Data;
  }

  std::vector<std::string> HistoryMessages(int64_t AId) {
    std::vector<std::string> Out;
    auto Data = GetData(AId);
    // Returns the messages in the order the history array lists them, so callers can check entries
    // by position.
    for (const auto& H : Data["history"].GetArray()) Out.push_back(Str(H["message"]));
    return Out;
  }

  // A charge in the given state: new, waiting, paid or canceled.
  int64_t ChargeIn(const std::string& AState) {
    // Charges that end up new or canceled start with no payment. Waiting and paid charges start
    // from a billet, because marking a charge paid needs one. Any other state text gets a billet
    // charge and no further step.
    const int64_t Id =
        AState == "new" || AState == "canceled" ? CreateCharge() : CreatePaidByBillet();
    if (AState == "paid") {
      EXPECT_TRUE(Sandbox->MarkChargePaid(Id));
    }
    if (AState == "canceled") {
      EXPECT_EQ(Call("PUT", "/v1/charge/" + std::to_string(Id) + "/cancel", "").Status, 200);
    }
    return Id;
  }
};

// Keeps member names in the order the reply lists them, so comparing against a vector checks both
// which keys are present and their order.
std::vector<std::string> Keys(const rapidjson::Value& AObject) {
  std::vector<std::string> Keys;
  for (const auto& M : AObject.GetObject()) Keys.emplace_back(M.name.GetString());
  return Keys;
}

}  // namespace

TEST_F(TChargeFixture, LifeOfAChargeFromCreationToCancelling) {
  const TReply Created =
      Call("POST", "/v1/charge",
           "{\"items\":[{\"amount\":2,\"name\":\"Descri\\u00e7\\u00e3o do item\",\"value\":15152},"
           "{\"amount\":1,\"name\":\"Frete\",\"value\":1000}],"
           "\"metadata\":{\"custom_id\":\"0001\",\"notification_url\":\"\"}}");
  ASSERT_EQ(Created.Status, 200) << Created.Body;
  auto C = Json(Created.Body);
  // Exactly two top-level keys are allowed. Any extra member such as an error field fails the
  // check.
  EXPECT_EQ(Keys(C), (std::vector<std::string>{"code", "data"}));
  EXPECT_EQ(Keys(C["data"]),
            (std::vector<std::string>{"charge_id", "created_at", "status", "total"}));
  EXPECT_EQ(Str(C["data"]["status"]), "new");
  EXPECT_EQ(C["data"]["total"].GetInt64(), 2 * 15152 + 1000);
  // Only checks the shape of the timestamp (date, a space, then time to the second), not its
  // value.
  EXPECT_TRUE(std::regex_match(Str(C["data"]["created_at"]),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  const int64_t Id = C["data"]["charge_id"].GetInt64();
  const std::string Path = "/v1/charge/" + std::to_string(Id);

  // Before payment, payment and customer are JSON null rather than absent.
  auto Fresh = GetData(Id);
  EXPECT_TRUE(Fresh["payment"].IsNull());
  EXPECT_TRUE(Fresh["customer"].IsNull());
  EXPECT_EQ(Str(Fresh["custom_id"]), "0001") << "the merchant's reference stays text";
  EXPECT_EQ(Str(Fresh["items"][0]["name"]), "Descrição do item");

  // A due date 15 days ahead passes the rule against past dates and is later compared as text
  // against expire_at and the history.
  const std::string Due = DaysFromToday(15);
  const TReply Paid = Call("POST", Path + "/pay", PayBody(Person(), Due));
  ASSERT_EQ(Paid.Status, 200) << Paid.Body;
  const auto PaidDoc = Json(Paid.Body);
  const auto& P = PaidDoc["data"];
  EXPECT_EQ(Keys(P), (std::vector<std::string>{"barcode", "charge_id", "expire_at", "link",
                                               "payment", "status", "total"}));
  // The typed line is five groups separated by spaces. Three groups have a dot, then one check
  // digit, then a 14-digit block. That makes 54 characters in all.
  EXPECT_TRUE(std::regex_match(Str(P["barcode"]),
                               std::regex(R"(\d{5}\.\d{5} \d{5}\.\d{6} \d{5}\.\d{6} \d \d{14})")))
      << Str(P["barcode"]);
  // The last ten characters are the end of the 14-digit block. For the total of 31304 cents this
  // is the value padded with zeros to "0000031304".
  EXPECT_EQ(Str(P["barcode"]).substr(44), "0000031304") << "the value closes the typed line";
  EXPECT_EQ(Str(P["link"]), "https://" + Sandbox->Host() + "/billet/" + std::to_string(Id));
  EXPECT_EQ(Str(P["expire_at"]), Due);
  EXPECT_EQ(Str(P["payment"]), "banking_billet");
  EXPECT_EQ(Str(P["status"]), "waiting");

  auto Detail = GetData(Id);
  // After payment, the detail shows customer, history and paid_value, and payment changes from
  // null to an object.
  EXPECT_EQ(Keys(Detail),
            (std::vector<std::string>{"charge_id", "created_at", "custom_id", "customer", "history",
                                      "items", "notification_url", "paid_value", "payment",
                                      "status", "total"}));
  EXPECT_EQ(Keys(Detail["customer"]),
            (std::vector<std::string>{"cpf", "email", "name", "phone_number"}));
  EXPECT_EQ(Str(Detail["customer"]["name"]), "ANA LIMA");
  EXPECT_EQ(Keys(Detail["payment"]),
            (std::vector<std::string>{"banking_billet", "created_at", "method"}));
  EXPECT_EQ(Keys(Detail["payment"]["banking_billet"]),
            (std::vector<std::string>{"barcode", "expire_at", "link"}));
  // The barcode stored in the detail must match the one returned by the pay call.
  EXPECT_EQ(Str(Detail["payment"]["banking_billet"]["barcode"]), Str(P["barcode"]));

  // The whole body is compared, so a metadata update must reply with the code alone and no data.
  EXPECT_EQ(Call("PUT", Path + "/metadata",
                 "{\"custom_id\":\"A-17\",\"notification_url\":\"http://127.0.0.1:9/n\"}")
                .Body,
            "{\"code\":200}");
  const std::string Later = DaysFromToday(40);
  EXPECT_EQ(Call("PUT", Path + "/billet", "{\"expire_at\":\"" + Later + "\"}").Status, 200);
  EXPECT_EQ(Call("POST", Path + "/billet/resend", "{\"email\":\"ana@example.com\"}").Status, 200);
  EXPECT_EQ(
      Call("POST", Path + "/history", "{\"description\":\"Cliente avisado por telefone\"}").Status,
      200);

  auto Moved = GetData(Id);
  EXPECT_EQ(Str(Moved["payment"]["banking_billet"]["expire_at"]), Later);
  // Moving the due date 40 days out must produce a new barcode, because the typed line depends on
  // the due date.
  EXPECT_NE(Str(Moved["payment"]["banking_billet"]["barcode"]), Str(P["barcode"]))
      << "a new due date changes the typed line";
  EXPECT_EQ(Str(Moved["custom_id"]), "A-17");
  EXPECT_EQ(Str(Moved["notification_url"]), "http://127.0.0.1:9/n");

  EXPECT_EQ(Call("PUT", Path + "/cancel", "").Body, "{\"code\":200}");
  auto Canceled = GetData(Id);
  EXPECT_EQ(Str(Canceled["status"]), "canceled");
  const auto History = HistoryMessages(Id);
  // Seven entries are expected: creation, issue, one at position 2 left unchecked (made between
  // the issue and the due-date change, where the metadata update was sent), due change, resend,
  // note and cancel.
  ASSERT_EQ(History.size(), 7u);
  EXPECT_EQ(History[0], "Cobrança criada");
  EXPECT_EQ(History[1], "Boleto emitido com vencimento em " + Due);
  EXPECT_EQ(History[3], "Vencimento alterado para " + Later);
  EXPECT_EQ(History[4], "Boleto reenviado para ana@example.com");
  EXPECT_EQ(History[5], "Cliente avisado por telefone");
  EXPECT_EQ(History[6], "Cobrança cancelada");

  // The billet link opens a page without a token.
  auto Connection = Client();
  // Uses a client from the fixture with no authorization header added, unlike Call.
  auto Page = Connection->Get(("/billet/" + std::to_string(Id)).c_str());
  ASSERT_TRUE(Page);
  EXPECT_EQ(Page->status, 200);
  // The page must show the payer's name as stored in upper case by the pay call.
  EXPECT_NE(Page->body.find("ANA LIMA"), std::string::npos);
}

TEST_F(TChargeFixture, CreationRefusesBadItemsAndMetadata) {
  // Refusal holds the exact message expected for Body. Every case here is expected to be refused.
  struct TCase {
    std::string Body;
    const char* Refusal;
  };
  // Sixteen bodies. The total-limit case multiplies 1000000 by 9999999999 for
  // 9,999,999,999,000,000 cents, which still fits in int64_t, so it checks the limit rather than
  // arithmetic overflow. The last body is missing its final brace.
  const TCase Cases[] = {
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
  for (const auto& C : Cases)
    EXPECT_EQ(Refusal(Call("POST", "/v1/charge", C.Body)), C.Refusal) << C.Body;
  // A count of zero also needs the fixture to start with no stored charges. Since no earlier
  // request in this test was accepted, any stored charge must come from a refused request.
  EXPECT_EQ(Sandbox->ChargeCount(), 0u) << "a refused request stores nothing";

  // Accepted shapes: null metadata, missing amount (one), blank-but-spaced custom_id kept.
  const TReply Spaced =
      Call("POST", "/v1/charge",
           "{\"items\":[{\"name\":\"a\",\"value\":7}],\"metadata\":{\"custom_id\":"
           "\"   \",\"notification_url\":\"\"}}");
  ASSERT_EQ(Spaced.Status, 200) << Spaced.Body;
  // With no amount given, a total of 7 shows the single item's value counted once. The custom_id
  // of three spaces is kept as-is rather than trimmed or nulled.
  auto Data = GetData(Json(Spaced.Body)["data"]["charge_id"].GetInt64());
  EXPECT_EQ(Str(Data["custom_id"]), "   ");
  EXPECT_EQ(Data["total"].GetInt64(), 7);
  // Passing the text null to CreateCharge yields a charge whose custom_id is JSON null, not an
  // empty string.
  EXPECT_TRUE(GetData(CreateCharge("null"))["custom_id"].IsNull());
}

TEST_F(TChargeFixture, BilletPaymentValidatesPayerAndDueDate) {
  // Both dates are built from today. Today must be accepted while DaysFromToday(-1) below must be
  // refused, which pins the boundary at exactly today.
  const std::string Today = DaysFromToday(0);
  const std::string Due = DaysFromToday(3);
  // All six address keys are present but blank, so a refusal can only come from the field checks,
  // not from a missing object.
  const std::string EmptyAddress =
      R"({"city":"","neighborhood":"","number":"","state":"","street":"","zipcode":""})";
  // A person payer with AParts among the customer's keys and ABillet after its due date.
  auto Billet = [&](const std::string& AParts, const std::string& ABillet) {
    // AParts must end with a comma, because it is pasted directly before "cpf". ABillet must start
    // with one, because it follows expire_at.
    return "{\"payment\":{\"banking_billet\":{\"customer\":{" + AParts +
           "\"cpf\":\"52998224725\",\"name\":\"ANA\"},\"expire_at\":\"" + Due + "\"" + ABillet +
           "}}}";
  };
  // A whole address under AKey but for AField, left blank.
  auto AddressWithout = [](const std::string& AField, const std::string& AKey = "address") {
    // AField must be one of the six keys. A name not found here would give a meaningless position.
    std::string Address =
        R"({"city":"Recife","neighborhood":"Boa Vista","number":"10","state":"PE",)"
        R"("street":"Rua A","zipcode":"50050-000"})";
    // Finds the opening quote of the key and skips the quote, the name, the quote, the colon and
    // the quote before the value. For "number", the offset is 6 + 4 past that quote, which lands
    // on the 1 of "10". The next quote then marks the end, and the value is erased.
    const size_t At = Address.find("\"" + AField + "\":\"") + AField.size() + 4;
    Address.erase(At, Address.find('"', At) - At);
    return "\"" + AKey + "\":" + Address + ",";
  };
  struct TCase {
    const char* Name;
    std::string Body;
    // The message expected for Body, or nullptr when the request must succeed.
    const char* Refusal;  // nullptr: accepted
  };
  // The "whole request tree" case shows that an object sent with empty fields counts as present:
  // the empty juridical_person is checked before anything else. The "sent as null" case shows that
  // null counts as absent and is accepted.
  const TCase Cases[] = {
      {"person", PayBody(Person(), Due), nullptr},
      {"due today", PayBody(Person(), Today), nullptr},
      {"company without cpf, birth, email",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11.222.333/0001-81\",\"corporate_name\":\"ACME "
               "LTDA\"},\"name\":\"ACME\",\"phone_number\":\"1133334444\"}",
               Due),
       nullptr},
      {"address and discount",
       "{\"payment\":{\"banking_billet\":{\"customer\":{\"address\":{\"city\":\"Recife\","
       "\"neighborhood\":\"Boa Vista\",\"number\":\"10\",\"state\":\"PE\",\"street\":\"Rua A\","
       "\"zipcode\":\"50050-000\"},\"cpf\":\"52998224725\",\"name\":\"ANA\"},\"discount\":{"
       "\"type\":"
       "\"currency\",\"value\":100},\"expire_at\":\"" +
           Due +
           "\",\"configurations\":{\"fine\":200,"
           "\"interest\":33}}}}",
       nullptr},
      {"no name", PayBody("{\"cpf\":\"52998224725\"}", Due), "O nome do cliente é obrigatório."},
      {"blank name", PayBody("{\"cpf\":\"52998224725\",\"name\":\"  \"}", Due),
       "O nome do cliente é obrigatório."},
      {"neither cpf nor company", PayBody("{\"name\":\"ANA\",\"email\":\"a@example.com\"}", Due),
       "Informe o CPF do cliente ou os dados da pessoa jurídica (CNPJ)."},
      {"company with blank cnpj",
       PayBody("{\"juridical_person\":{\"cnpj\":\" \",\"corporate_name\":\"X\"},\"name\":\"X\"}",
               Due),
       "Informe o CNPJ da pessoa jurídica (juridical_person.cnpj)."},
      {"bad cpf", PayBody("{\"cpf\":\"52998224726\",\"name\":\"ANA\"}", Due), "CPF inválido."},
      {"bad cnpj",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11222333000180\",\"corporate_name\":\"X\"},"
               "\"name\":\"X\"}",
               Due),
       "CNPJ inválido."},
      {"company without name",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11222333000181\"},\"name\":\"X\"}", Due),
       "Informe a razão social da pessoa jurídica (juridical_person.corporate_name)."},
      {"bad email", PayBody("{\"cpf\":\"52998224725\",\"email\":\"ana@\",\"name\":\"ANA\"}", Due),
       "E-mail do cliente inválido."},
      {"bad phone",
       PayBody("{\"cpf\":\"52998224725\",\"name\":\"ANA\",\"phone_number\":\"123\"}", Due),
       "Telefone inválido: informe DDD e número, somente dígitos."},
      {"birth in the future",
       PayBody("{\"birth\":\"" + DaysFromToday(2) + "\",\"cpf\":\"52998224725\",\"name\":\"ANA\"}",
               Due),
       "Data de nascimento inválida."},
      {"past due date", PayBody(Person(), DaysFromToday(-1)),
       "A data de vencimento não pode ser anterior à data de hoje."},
      {"malformed due date", PayBody(Person(), "15/10/2030"),
       "Data de vencimento inválida: use o formato AAAA-MM-DD."},
      {"impossible due date", PayBody(Person(), "2030-02-30"),
       "Data de vencimento inválida: use o formato AAAA-MM-DD."},
      {"missing due date", "{\"payment\":{\"banking_billet\":{\"customer\":" + Person() + "}}}",
       "Informe a data de vencimento (expire_at)."},
      {"no customer", "{\"payment\":{\"banking_billet\":{\"expire_at\":\"" + Due + "\"}}}",
       "Informe os dados do cliente (customer)."},
      {"no billet", "{\"payment\":{}}", "Informe os dados do boleto (banking_billet)."},
      {"no payment", "{}", "Informe a forma de pagamento (payment)."},
      {"five instructions",
       "{\"payment\":{\"banking_billet\":{\"customer\":" + Person() + ",\"expire_at\":\"" + Due +
           "\",\"instructions\":[\"1\",\"2\",\"3\",\"4\",\"5\"]}}}",
       "Informe no máximo 4 instruções."},
      // Attached parts sent empty: a payment API takes them at their word.
      {"the whole request tree, nothing detached",
       "{\"payment\":{\"banking_billet\":{\"customer\":{\"address\":" + EmptyAddress +
           ",\"juridical_person\":{\"cnpj\":\"\",\"corporate_name\":\"\"},\"name\":\"ANA\","
           "\"phone_number\":\"\",\"post_office_address\":" +
           EmptyAddress + "},\"discount\":{\"type\":\"\",\"value\":0},\"expire_at\":\"" + Due +
           "\",\"instructions\":[],\"configurations\":{\"fine\":0,\"interest\":0}}}}",
       "Informe o CNPJ da pessoa jurídica (juridical_person.cnpj)."},
      {"company with blank corporate name",
       PayBody("{\"juridical_person\":{\"cnpj\":\"11222333000181\",\"corporate_name\":\" \"},"
               "\"name\":\"X\"}",
               Due),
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
       "{\"payment\":{\"banking_billet\":{\"customer\":" + Person() + ",\"expire_at\":\"" + Due +
           "\",\"discount\":{\"type\":\"gift\",\"value\":5}}}}",
       "Tipo de desconto inválido: use currency ou percentage."},
  };
  // Each case pays a new charge, so an accepted case cannot make later ones meet the refusal for a
  // charge that already has a payment method.
  for (const auto& C : Cases) {
    const int64_t Id = CreateCharge();
    const TReply R = Call("POST", "/v1/charge/" + std::to_string(Id) + "/pay", C.Body);
    if (!C.Refusal) {
      EXPECT_EQ(R.Status, 200) << C.Name << ": " << R.Body;
    } else {
      EXPECT_EQ(Refusal(R), C.Refusal) << C.Name;
      // Reads the charge back after each refusal to confirm it has no payment and stayed new.
      EXPECT_EQ(Str(GetData(Id)["status"]), "new") << C.Name << ": a refusal changes nothing";
    }
  }
}

// Builds its own sandbox rather than using the fixture, because the past-date option must be set
// before Start.
TEST(ChargePastDueDates, AcceptedWhenTheSandboxIsToldSo) {
  TOptions O;
  O.AllowPastDueDates = true;
  O.SeedDemoData = false;
  TSandbox S(O);
  S.Start();
  // Requests go straight through httplib, so the authorization header has to be built by hand from
  // a token the sandbox issues.
  const auto C = VerifiedClient(S);
  const httplib::Headers H{{"authorization", "Bearer " + S.IssueTokenForTests()}};
  auto Created =
      C->Post("/v1/charge", H, "{\"items\":[{\"name\":\"a\",\"value\":1}]}", "application/json");
  ASSERT_TRUE(Created);
  const auto Id = std::to_string(Json(Created->body)["data"]["charge_id"].GetInt64());
  // The fixed due date lies well in the past. It is accepted here only because AllowPastDueDates
  // was set.
  auto Paid = C->Post(("/v1/charge/" + Id + "/pay").c_str(), H,
                      "{\"payment\":{\"banking_billet\":{\"customer\":{\"cpf\":\"52998224725\","
                      "\"name\":\"A\"},\"expire_at\":\"2017-10-15\"}}}",
                      "application/json");
  ASSERT_TRUE(Paid);
  EXPECT_EQ(Paid->status, 200) << Paid->body;
}

TEST_F(TChargeFixture, OperationsFollowTheChargeStatus) {
  const std::string Later = "{\"expire_at\":\"" + DaysFromToday(20) + "\"}";
  // Each case names the starting state, the operation, and the status the charge must have
  // afterward, whether the call was accepted or refused.
  struct TCase {
    const char* State;
    const char* Method;
    const char* Suffix;
    std::string Body;
    const char* Refusal;  // nullptr: accepted
    const char* StatusAfter;
  };
  const std::string Pay = PayBody(Person(), DaysFromToday(5));
  const std::string Mail = "{\"email\":\"ana@example.com\"}";
  // Covers pay, cancel, due-date change and resend in each relevant state, plus body checks that
  // are only reached once the state allows the operation. An example is a past due date on a
  // waiting charge.
  const TCase Cases[] = {
      {"new", "POST", "/pay", Pay, nullptr, "waiting"},
      {"waiting", "POST", "/pay", Pay, "A cobrança já possui uma forma de pagamento definida.",
       "waiting"},
      {"paid", "POST", "/pay", Pay, "A cobrança já foi paga.", "paid"},
      {"canceled", "POST", "/pay", Pay, "Uma cobrança cancelada não pode ser paga.", "canceled"},
      {"new", "PUT", "/cancel", "", nullptr, "canceled"},
      {"waiting", "PUT", "/cancel", "", nullptr, "canceled"},
      {"paid", "PUT", "/cancel", "", "A cobrança já foi paga e não pode ser cancelada.", "paid"},
      {"canceled", "PUT", "/cancel", "", "A cobrança já está cancelada.", "canceled"},
      {"new", "PUT", "/billet", Later, "A cobrança não possui boleto emitido.", "new"},
      {"waiting", "PUT", "/billet", Later, nullptr, "waiting"},
      {"paid", "PUT", "/billet", Later,
       "Somente boletos aguardando pagamento podem ter o vencimento alterado.", "paid"},
      {"waiting", "PUT", "/billet", "{\"expire_at\":\"" + DaysFromToday(-3) + "\"}",
       "A data de vencimento não pode ser anterior à data de hoje.", "waiting"},
      {"waiting", "PUT", "/billet", "{\"expire_at\":\"2030-1-1\"}",
       "Data de vencimento inválida: use o formato AAAA-MM-DD.", "waiting"},
      {"new", "POST", "/billet/resend", Mail,
       "Somente boletos aguardando pagamento podem ser reenviados.", "new"},
      {"waiting", "POST", "/billet/resend", Mail, nullptr, "waiting"},
      {"waiting", "POST", "/billet/resend", "{\"email\":\"ana.example.com\"}", "E-mail inválido.",
       "waiting"},
      {"waiting", "POST", "/billet/resend", "{}", "Informe o e-mail (email).", "waiting"},
      {"canceled", "POST", "/history", "{\"description\":\"nota\"}", nullptr, "canceled"},
      {"new", "POST", "/history", "{\"description\":\"\"}", "Informe a descrição (description).",
       "new"},
      {"paid", "PUT", "/metadata", "{\"custom_id\":null}", nullptr, "paid"},
  };
  for (const auto& C : Cases) {
    // A fresh charge per case keeps a cancel or payment in one case from affecting the next.
    const int64_t Id = ChargeIn(C.State);
    const TReply R = Call(C.Method, "/v1/charge/" + std::to_string(Id) + C.Suffix, C.Body);
    const std::string What = std::string(C.State) + " " + C.Method + " " + C.Suffix;
    if (C.Refusal) {
      EXPECT_EQ(Refusal(R), C.Refusal) << What;
    } else {
      EXPECT_EQ(R.Status, 200) << What << ": " << R.Body;
    }
    // Checked for both outcomes: a refusal must leave the status unchanged, and an accepted call
    // must reach the new status.
    EXPECT_EQ(Str(GetData(Id)["status"]), C.StatusAfter) << What;
  }
}

TEST_F(TChargeFixture, UnknownOrMalformedIdsAreRefusedOnEveryPath) {
  // A real waiting charge exists, so the id with an encoded space before it is refused even though
  // it decodes to a known id.
  const int64_t Existing = CreatePaidByBillet();
  const std::vector<std::pair<std::string, std::string>> Ops = {
      {"GET", ""},        {"POST", "/pay"},           {"PUT", "/cancel"},   {"PUT", "/metadata"},
      {"PUT", "/billet"}, {"POST", "/billet/resend"}, {"POST", "/history"},
  };
  // The ids cover a number with no charge, zero, a negative number, a comma, a decimal point,
  // letters, and a percent-escape before a valid id.
  const std::vector<std::string> Ids = {
      "999999999", "0", "-5", "12,5", "12.0", "abc", "%20" + std::to_string(Existing)};
  for (const std::string& Id : Ids) {
    for (const auto& [Method, Suffix] : Ops) {
      // The same email body goes to all seven operations. Because /pay and the others must still
      // answer "not found", the id lookup has to happen before any body checks. That makes 7 × 7 =
      // 49 requests.
      const TReply R = Call(Method, "/v1/charge/" + Id + Suffix, "{\"email\":\"a@b.com\"}");
      EXPECT_EQ(Refusal(R), "Cobrança não encontrada.") << Method << " " << Id << Suffix;
    }
  }
}

TEST_F(TChargeFixture, SimulatedPaymentThroughTheApiAndTheHttpControl) {
  const int64_t Fresh = CreateCharge();
  // MarkChargePaid refuses both a charge without a billet and an id that has no charge.
  EXPECT_FALSE(Sandbox->MarkChargePaid(Fresh)) << "nothing to pay without a billet";
  EXPECT_FALSE(Sandbox->MarkChargePaid(123456789));

  const int64_t Id = CreatePaidByBillet();
  const std::string Control = "/v1/_sandbox/charge/" + std::to_string(Id) + "/paid";
  // The extra arguments {} and false make this the call the test expects to be turned away with
  // 401.
  EXPECT_EQ(Call("POST", Control, "", {}, false).Status, 401) << "the control needs a token too";
  EXPECT_EQ(Call("POST", Control, "").Body, "{\"code\":200}");
  auto Data = GetData(Id);
  EXPECT_EQ(Str(Data["status"]), "paid");
  // A simulated payment pays the full total.
  EXPECT_EQ(Data["paid_value"].GetInt64(), Data["total"].GetInt64());
  // Paying twice is refused by both the HTTP control and MarkChargePaid.
  EXPECT_EQ(Refusal(Call("POST", Control, "")),
            "Somente cobranças aguardando pagamento podem ser pagas.");
  EXPECT_FALSE(Sandbox->MarkChargePaid(Id));
}

TEST_F(TChargeFixture, MetadataUpdateChangesOnlyTheKeysSent) {
  // Starts with both metadata keys set, so each case can show which key it leaves untouched.
  const int64_t Id =
      CreateCharge("{\"custom_id\":\"0001\",\"notification_url\":\"http://127.0.0.1:1/a\"}");
  const std::string Path = "/v1/charge/" + std::to_string(Id) + "/metadata";
  struct TCase {
    std::string Body;
    // nullptr means the stored value must be JSON null.
    const char* CustomID;  // nullptr: JSON null
    const char* Url;
  };
  // Applied in order to the same charge, so each expectation builds on the previous one. For
  // example, the second case sends only custom_id, so the URL from the first case stays. The final
  // "{}" leaves the nulls set by the case before it.
  const TCase Cases[] = {
      {"{\"notification_url\":\"https://127.0.0.1:2/b\"}", "0001", "https://127.0.0.1:2/b"},
      {"{\"custom_id\":\"0002\"}", "0002", "https://127.0.0.1:2/b"},
      {"{\"custom_id\":\"   \"}", "   ", "https://127.0.0.1:2/b"},
      {"{\"notification_url\":\"\"}", "   ", ""},
      {"{\"custom_id\":null,\"notification_url\":null}", nullptr, nullptr},
      {"{}", nullptr, nullptr},
  };
  for (const auto& C : Cases) {
    // ASSERT stops the loop at the first failed update, because every later expectation depends on
    // it.
    ASSERT_EQ(Call("PUT", Path, C.Body).Status, 200) << C.Body;
    auto Data = GetData(Id);
    if (C.CustomID) {
      EXPECT_EQ(Str(Data["custom_id"]), C.CustomID) << C.Body;
    } else {
      EXPECT_TRUE(Data["custom_id"].IsNull()) << C.Body;
    }
    if (C.Url) {
      EXPECT_EQ(Str(Data["notification_url"]), C.Url) << C.Body;
    } else {
      EXPECT_TRUE(Data["notification_url"].IsNull()) << C.Body;
    }
  }
  // A scheme other than http or https is refused on update, just as it is on creation.
  EXPECT_EQ(Refusal(Call("PUT", Path, "{\"notification_url\":\"ftp://x\"}")),
            "A URL de notificação deve ser um endereço http ou https válido.");
}

}  // namespace PagvelaTest

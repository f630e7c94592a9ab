// Faults armed from outside the process through POST /v1/_sandbox/faults, as a
// shop's tests arm them on the installed program.

#include "Faults.h"
#include "SandboxTestSupport.h"

#include <chrono>

using namespace PagvelaSandbox;
using namespace std::chrono_literals;

namespace PagvelaTest {
namespace {

// Adds helpers that post a fault order, or a clear request, to the control endpoints through the
// fixture's Call.
class TFaultControlFixture : public TSandboxFixture {
 protected:
  TReply Arm(const std::string& AOrder) { return Call("POST", "/v1/_sandbox/faults", AOrder); }
  TReply Clear() { return Call("POST", "/v1/_sandbox/faults/clear", ""); }
};

// Refusal for an unknown charge. A request that gets it went through with no fault applied, since
// the fixture has no charge 1 or 7.
const std::string Unknown = "Cobrança não encontrada.";

}  // namespace

// Arms each kind of fault once, with no count, and sends one request that it matches. Each row
// gives the order, the request, the expected status (0 when no HTTP answer comes), the body
// (checked only when not empty), the expected Retry-After (empty when absent) and the least time
// the request must take. For trickle, the body {"code":202} is 12 bytes, so at 20 ms a byte it
// takes at least 12 × 20 = 240 ms. The bare status order falls back to 500, and hang still gives
// the ordinary 400 answer, only later.
TEST_F(TFaultControlFixture, EachKindArmedFromOutsideActsAsInProcess) {
  const std::string ChargeBody = "{\"items\":[{\"amount\":1,\"name\":\"x\",\"value\":100}]}";
  struct TCase {
    const char* Order;
    const char* Method;
    const char* Path;
    int Status;  // 0: no HTTP answer
    std::string Body;
    const char* RetryAfter;
    std::chrono::milliseconds AtLeast;
  };
  const TCase Cases[] = {
      {R"({"kind":"status","path":"charge/*","status":503,"body":"{\"code\":503}","retry_after":7})",
       "GET", "/v1/charge/1", 503, "{\"code\":503}", "7", 0ms},
      {R"({"kind":"status"})", "GET", "/v1/charge/1", 500, "", "", 0ms},
      {R"({"kind":"hang","delay_ms":300})", "GET", "/v1/charge/1", 400, "", "", 300ms},
      {R"({"kind":"trickle","status":202,"body":"{\"code\":202}","interval_ms":20})", "GET",
       "/v1/charge/1", 202, "{\"code\":202}", "", 12 * 20ms},
      {R"({"kind":"close_mid_answer","body":"{\"code\":200,\"data\":\"long enough\"}"})", "GET",
       "/v1/charge/1", 0, "", "", 0ms},
      {R"({"kind":"drop_after_apply","path":"charge"})", "POST", "/v1/charge", 0, "", "", 0ms},
      {R"({"kind":"corrupt_gzip"})", "GET", "/v1/charge/1", 0, "", "", 0ms},
      {R"({"kind":"redirect"})", "GET", "/v1/charge/1", 301, "", "", 0ms},
  };
  for (const auto& Case : Cases) {
    const TReply Armed = Arm(Case.Order);
    ASSERT_EQ(Armed.Body, "{\"code\":200,\"data\":{\"armed\":1}}") << Case.Order;
    const auto Start = std::chrono::steady_clock::now();
    const TReply Hit = Call(Case.Method, Case.Path, ChargeBody);
    EXPECT_GE(std::chrono::steady_clock::now() - Start, Case.AtLeast) << Case.Order;
    EXPECT_EQ(Hit.Status, Case.Status) << Case.Order << ": " << Hit.Body;
    if (!Case.Body.empty()) {
      EXPECT_EQ(Hit.Body, Case.Body) << Case.Order;
    }
    EXPECT_EQ(Hit.Header("Retry-After"), Case.RetryAfter) << Case.Order;
    // The same GET right after gets the ordinary refusal, so an order with neither count nor
    // until_cleared is spent by one matching request.
    EXPECT_EQ(Refusal(Call("GET", "/v1/charge/1")), Unknown) << Case.Order << ": used up";
  }
  // The drop_after_apply row is the only POST to /v1/charge, so a count of 1 shows the charge was
  // stored although its answer never arrived.
  EXPECT_EQ(Sandbox->ChargeCount(), 1u) << "drop_after_apply made the charge all the same";
}

// Patterns are relative to /v1/. Segments compare whole and by case. * stands for exactly one
// segment. A final ** takes zero or more. Paths outside /v1/ never match, not even **.
TEST(FaultPathPattern, SegmentsMatchWholeAndAFinalDoubleStarTakesTheRest) {
  struct TCase {
    const char* Pattern;
    const char* Path;
    bool Hit;
  };
  const TCase Cases[] = {
      {"charge", "/v1/charge", true},
      {"charge", "/v1/charge/7", false},
      {"charge", "/v1/chargeback", false},
      {"charge", "/v1/Charge", false},
      {"charge/*", "/v1/charge/7", true},
      {"charge/*", "/v1/charge", false},
      {"charge/*", "/v1/charge/7/pay", false},
      {"charge/*/pay", "/v1/charge/7/pay", true},
      {"charge/*/pay", "/v1/charge/7/cancel", false},
      {"*/7/*", "/v1/carnet/7/cancel", true},
      {"charge/**", "/v1/charge", true},
      {"charge/**", "/v1/charge/7/billet/resend", true},
      {"charge/**", "/v1/carnet/7", false},
      {"**", "/v1/authorize", true},
      {"*", "/v1/authorize", true},
      {"*", "/v1/charge/7", false},
      {"charge", "/billet/7", false},
      {"**", "/carnet/7/cover", false},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Detail::MatchesPathPattern(Case.Pattern, Case.Path), Case.Hit)
        << Case.Pattern << " on " << Case.Path;
  }
}

TEST_F(TFaultControlFixture, OrdersCountDownOrLastUntilClearedAndNeverHitTheControls) {
  ASSERT_EQ(Arm(R"({"kind":"status","status":503,"path":"charge/*/pay","count":2})").Status, 200);
  EXPECT_EQ(Refusal(Call("GET", "/v1/charge/7")), Unknown) << "another path of the charge";
  EXPECT_EQ(Call("POST", "/v1/charge/7/pay", "{}").Status, 503);
  EXPECT_EQ(Call("POST", "/v1/charge/8/pay", "{}").Status, 503);
  EXPECT_EQ(Refusal(Call("POST", "/v1/charge/7/pay", "{}")), Unknown) << "two, then none";

  // Every path, for good: the controls still answer, however spelt.
  ASSERT_EQ(Arm(R"({"kind":"status","status":502,"until_cleared":true})").Status, 200);
  for (int I = 0; I < 5; ++I) EXPECT_EQ(Call("GET", "/v1/charge/7").Status, 502) << I;
  // The faults reach /v1/authorize as well, but not the /v1/_sandbox/ controls, which keep
  // answering normally.
  EXPECT_EQ(Call("POST", "/v1/authorize", "{}", {}, false).Status, 502) << "authorize is hit too";
  EXPECT_EQ(Refusal(Call("POST", "/v1/_sandbox/charge/7/paid", "")), Unknown);
  // The reply counts the orders now armed: the until_cleared one plus this hang.
  EXPECT_EQ(Arm(R"({"kind":"hang","delay_ms":0,"count":3})").Body,
            "{\"code\":200,\"data\":{\"armed\":2}}");
  // %5F is an encoded underscore, so the encoded path still reaches the clear control instead of a
  // fault. It reports both orders as cleared, and a second clear finds none.
  EXPECT_EQ(Call("POST", "/v1/%5Fsandbox/faults/clear", "").Body,
            "{\"code\":200,\"data\":{\"cleared\":2}}");
  EXPECT_EQ(Refusal(Call("GET", "/v1/charge/7")), Unknown);
  EXPECT_EQ(Clear().Body, "{\"code\":200,\"data\":{\"cleared\":0}}");
}

// Each malformed order gets its own refusal and arms nothing. Fields that do not belong to the
// kind are refused, including misspellings. The ranges are count 1–1000, status 200–599,
// retry_after 0–86400, delay_ms 0–60000 and interval_ms 1–5000. The body must be a string of at
// most 65536 bytes, and a 257-byte path is refused. For trickle, a 13-byte body at 5000 ms a byte
// would take 13 × 5000 = 65000 ms, which is over the 60 s limit.
TEST_F(TFaultControlFixture, MalformedOrdersAreRefusedAndArmNothing) {
  const std::string Kinds =
      "Informe o tipo da falha (kind): status, hang, trickle, close_mid_answer, "
      "drop_after_apply, corrupt_gzip ou redirect.";
  const std::string Pattern =
      "O campo path deve ser um caminho relativo a /v1/, como charge/*/pay: segmentos não vazios, "
      "* no lugar de um segmento inteiro e ** só no fim.";
  const std::string Body =
      "O campo body deve ser um texto de até 65536 bytes (um JSON vai escrito como texto).";
  struct TCase {
    std::string Order;
    std::string Refusal;
  };
  const TCase Cases[] = {
      {"", "O corpo da requisição não é um JSON válido."},
      {"[]", "O corpo da requisição deve ser um objeto JSON."},
      {"{}", Kinds},
      {R"({"kind":"gzip_bomb"})", Kinds},
      {R"({"kind":7})", Kinds},
      {R"({"kind":"status","stauts":503})", "O campo stauts não se aplica à falha status."},
      {R"({"kind":"status","delay_ms":5})", "O campo delay_ms não se aplica à falha status."},
      {R"({"kind":"hang","body":"x"})", "O campo body não se aplica à falha hang."},
      {R"({"kind":"drop_after_apply","status":200})",
       "O campo status não se aplica à falha drop_after_apply."},
      {R"({"kind":"status","count":0})", "O campo count deve ser um número inteiro de 1 a 1000."},
      {R"({"kind":"status","count":1001})",
       "O campo count deve ser um número inteiro de 1 a 1000."},
      {R"({"kind":"status","count":"2"})", "O campo count deve ser um número inteiro de 1 a 1000."},
      {R"({"kind":"status","count":2,"until_cleared":true})",
       "Informe count ou until_cleared, não os dois."},
      {R"({"kind":"status","until_cleared":"yes"})",
       "O campo until_cleared deve ser verdadeiro ou falso."},
      {R"({"kind":"status","status":199})",
       "O campo status deve ser um número inteiro de 200 a 599."},
      {R"({"kind":"status","status":600})",
       "O campo status deve ser um número inteiro de 200 a 599."},
      {R"({"kind":"status","retry_after":-1})",
       "O campo retry_after deve ser um número inteiro de 0 a 86400."},
      {R"({"kind":"hang","delay_ms":60001})",
       "O campo delay_ms deve ser um número inteiro de 0 a 60000."},
      {R"({"kind":"trickle","interval_ms":0})",
       "O campo interval_ms deve ser um número inteiro de 1 a 5000."},
      {R"({"kind":"trickle","interval_ms":5000,"body":"0123456789abc"})",
       "O corpo gotejado levaria mais de 60 s: encurte o corpo ou o intervalo."},
      {R"({"kind":"status","body":{"code":503}})", Body},
      {"{\"kind\":\"status\",\"body\":\"" + std::string(65537, 'x') + "\"}", Body},
      {R"({"kind":"status","path":""})", Pattern},
      {R"({"kind":"status","path":"/v1/charge"})", Pattern},
      {R"({"kind":"status","path":"charge//pay"})", Pattern},
      {R"({"kind":"status","path":"char*"})", Pattern},
      {R"({"kind":"status","path":"**/pay"})", Pattern},
      {R"({"kind":"status","path":"charge/7 pay"})", Pattern},
      {"{\"kind\":\"status\",\"path\":\"" + std::string(257, 'a') + "\"}", Pattern},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Refusal(Arm(Case.Order)), Case.Refusal) << Case.Order;
  EXPECT_EQ(Refusal(Call("GET", "/v1/charge/7")), Unknown) << "nothing was armed";

  // Bounded in number too.
  for (int I = 0; I < 64; ++I) ASSERT_EQ(Arm(R"({"kind":"status","path":"carnet"})").Status, 200);
  EXPECT_EQ(Refusal(Arm(R"({"kind":"status","path":"carnet"})")),
            "Já há 64 falhas armadas: limpe-as com POST /v1/_sandbox/faults/clear.");
  EXPECT_EQ(Clear().Body, "{\"code\":200,\"data\":{\"cleared\":64}}");
}

// Without the bearer token both controls answer 401, and GET gets 405. The last check shows that
// the refused POST armed nothing.
TEST_F(TFaultControlFixture, ControlsNeedTheBearerTokenAndOnlyPost) {
  for (const char* Path : {"/v1/_sandbox/faults", "/v1/_sandbox/faults/clear"}) {
    EXPECT_EQ(Call("POST", Path, R"({"kind":"status"})", {}, false).Status, 401) << Path;
    EXPECT_EQ(Call("GET", Path).Status, 405) << Path;
  }
  EXPECT_EQ(Refusal(Call("GET", "/v1/charge/7")), Unknown) << "nothing was armed";
}

}  // namespace PagvelaTest

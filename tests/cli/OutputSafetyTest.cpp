// Answers that try to drive the terminal: whatever the API puts in a value,
// the program's text, its --json and its messages on standard error carry no
// control character, only its visible escape.

#include "CliTestSupport.h"

using namespace PagvelaCliTest;

namespace {

// A byte or character a terminal would act on, other than the line breaks the
// program itself writes.
bool DrivesTheTerminal(const std::string& AText) {
  for (size_t I = 0; I < AText.size(); ++I) {
    const auto B = static_cast<unsigned char>(AText[I]);
    if ((B < 0x20 && B != '\n') || B == 0x7f) return true;
    if (B == 0xc2 && I + 1 < AText.size() && static_cast<unsigned char>(AText[I + 1]) >= 0x80 &&
        static_cast<unsigned char>(AText[I + 1]) <= 0x9f)
      return true;
  }
  return false;
}

struct TCase {
  std::string Path;  // the answer's path under /v1/
  int Status;
  std::string Answer;
  std::vector<std::string> Args;
  int Exit;
  std::vector<std::string> Shown;  // each must appear on stdout or stderr
};

}  // namespace

TEST_F(CliTest, ControlCharactersFromTheApiAreShownEscaped) {
  const std::string Charge =
      R"({"code":200,"data":{"charge_id":77,"created_at":"2026-12-17 10:00:00","custom_id":"x\u001b]0;pwned\u0007",)"
      R"("customer":{"name":"Maria\r\u001b[K","cpf":"52998224725","email":"m@example.com","phone_number":null},)"
      R"("history":[{"created_at":"2026-12-17 10:05:00","message":"ok\u009b2J"}],)"
      R"("items":[{"amount":1,"name":"Caneca\r\u001b[K  total R$ 0.01","value":1005}],"notification_url":"",)"
      R"("paid_value":0,"payment":null,"status":"paid\u001b[2J\u001b]0;pwned\u0007","total":1005}})";
  const std::string Carnet =
      R"({"code":200,"data":{"carnet_id":78,"status":"active\u001b[31m","custom_id":"",)"
      R"("charges":[{"charge_id":90,"parcel":1,"status":"waiting\r","expire_at":"2027-01-10","barcode":"1\u202e2"}],)"
      R"("history":[],"repeats":1,"value":100,"created_at":"2026-12-17 10:00:00","notification_url":"","cover":""}})";
  const std::string Events =
      R"({"code":200,"data":[{"id":1,"created_at":"2026-12-17 10:00:00","type":"charge\u001b[1A",)"
      R"("identifiers":{"charge_id":77},"status":{"current":"paid\u001b[2J","previous":null}}]})";
  const std::vector<TCase> Cases = {
      {"charge/77",
       200,
       Charge,
       {"charge", "get", "77"},
       0,
       {R"(paid\x1b[2J\x1b]0;pwned\x07)", R"(Caneca\x0d\x1b[K  total R$ 0.01)",
        R"(Maria\x0d\x1b[K)", R"(ok\u009b2J)", R"(x\x1b]0;pwned\x07)"}},
      {"carnet/78",
       200,
       Carnet,
       {"carnet", "get", "78"},
       0,
       {R"(active\x1b[31m)", R"(waiting\x0d)", R"(1\u202e2)"}},
      {"notification/tok",
       200,
       Events,
       {"notification", "get", "tok"},
       0,
       {R"(charge\x1b[1A 77  paid\x1b[2J)"}},
      // The answer's own escapes stay: it is JSON, and JSON escapes them.
      {"charge/77", 200, Charge, {"charge", "get", "77", "--json"}, 0, {R"(paid\u001b[2J)"}},
      // Raw bytes that JSON lets through, or that make it no JSON.
      {"charge/77",
       200,
       "{\"code\":200,\"data\":{\"status\":\"paid\x7f\xc2\x9b\x1b[2J\"}}\r",
       {"charge", "get", "77", "--json"},
       0,
       {R"({"code":200,"data":{"status":"paid\u007f\u009b\u001b[2J"}} )"}},
      // A refusal's message is the API's text: escaped on stderr too.
      {"charge/77/cancel",
       400,
       R"({"code":400,"error":"x","error_description":"Cobran\u00e7a \u001b[2Jcancelada\r"})",
       {"charge", "cancel", "77"},
       1,
       {R"(Cobrança \x1b[2Jcancelada\x0d)"}},
  };
  for (const auto& Case : Cases) {
    PagvelaSandbox::TFault Answer(PagvelaSandbox::TFaultKind::Status, Case.Status, Case.Answer);
    Answer.PathPrefix = Case.Path;
    Sandbox().InjectFault(Answer, 10);
    const TResult R = Run(Case.Args);
    Sandbox().ClearFaults();
    const std::string Label = Case.Args[0] + " " + Case.Args[1];
    EXPECT_EQ(R.Exit, Case.Exit) << Label << "\n" << R.Err;
    EXPECT_FALSE(DrivesTheTerminal(R.Out)) << Label << "\n" << R.Out;
    EXPECT_FALSE(DrivesTheTerminal(R.Err)) << Label << "\n" << R.Err;
    for (const auto& Part : Case.Shown)
      EXPECT_NE((R.Out + R.Err).find(Part), std::string::npos)
          << Label << "\nmissing: " << Part << "\nstdout: " << R.Out << "\nstderr: " << R.Err;
  }
}

#include "SandboxControl.h"

#include <PVJsonReader.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ostream>
#include <string>

#include "ValueParsing.h"

namespace PagvelaCli {

namespace {

// A test control must never reach the provider: with production chosen it is
// refused before anything, the authorization included, is sent.
void RequireSandbox(const TContext& C, const std::string& ACommand) {
  if (!C.Client.Options().Sandbox)
    throw TUsageError(ACommand +
                      " is a test control of the sandbox and is never sent to production: "
                      "drop --production (or environment = production in the config file)");
}

// The controls' paths, under /v1/ as the API's are.
std::string PaidPath(int64_t AChargeID) {
  return "_sandbox/charge/" + std::to_string(AChargeID) + "/paid";
}
const char* const ArmPath = "_sandbox/faults";
const char* const ClearPath = "_sandbox/faults/clear";

// The order's JSON, with only the keys given.
std::string FaultOrder(const TFaultArgs& A) {
  rapidjson::StringBuffer Buffer;
  rapidjson::Writer<rapidjson::StringBuffer> W(Buffer);
  const auto Number = [&W](const char* AKey, const std::optional<int>& AValue) {
    if (!AValue) return;
    W.Key(AKey);
    W.Int(*AValue);
  };
  W.StartObject();
  W.Key("kind");
  W.String(A.Kind.c_str());
  if (!A.Path.empty()) {
    W.Key("path");
    W.String(A.Path.c_str());
  }
  Number("count", A.Count);
  if (A.UntilCleared) {
    W.Key("until_cleared");
    W.Bool(true);
  }
  Number("status", A.Status);
  if (A.Body) {
    W.Key("body");
    W.String(A.Body->c_str(), static_cast<rapidjson::SizeType>(A.Body->size()));
  }
  Number("retry_after", A.RetryAfter);
  Number("delay_ms", A.DelayMs);
  Number("interval_ms", A.IntervalMs);
  W.EndObject();
  return {Buffer.GetString(), Buffer.GetSize()};
}

// Whether the pattern takes in "authorize", which every command sends first.
bool HitsAuthorization(const std::string& APath) {
  if (APath.empty() || APath.rfind("**", 0) == 0) return true;
  const std::string First = APath.substr(0, APath.find('/'));
  const std::string Rest = First.size() < APath.size() ? APath.substr(First.size() + 1) : "";
  return (First == "*" || First == "authorize") && (Rest.empty() || Rest == "**");
}

// "the next 2 requests to charge/*/pay", "every request until cleared".
std::string Targets(const TFaultArgs& A) {
  const std::string To = A.Path.empty() ? "" : " to " + A.Path;
  if (A.UntilCleared) return "every request" + To + " until cleared";
  if (A.Count && *A.Count != 1) return "the next " + std::to_string(*A.Count) + " requests" + To;
  return "the next request" + To;
}

// The number N of the answer {"code":200,"data":{AKey:N}}; -1 when absent.
int64_t AnswerCount(const std::string& AAnswer, const char* AKey) {
  rapidjson::Document Doc;
  if (!PVLib::Detail::ParseJsonDocument(AAnswer, Doc) || !Doc.IsObject()) return -1;
  const auto Data = Doc.FindMember("data");
  if (Data == Doc.MemberEnd() || !Data->value.IsObject()) return -1;
  const auto Count = Data->value.FindMember(AKey);
  return Count != Data->value.MemberEnd() && Count->value.IsInt64() ? Count->value.GetInt64() : -1;
}

}  // namespace

void SandboxPay(TContext& C, const TTargetArgs& A) {
  RequireSandbox(C, "sandbox pay");
  const int64_t Charge = ParseId("charge", A.Id);
  const std::string Answer = C.Client.Send("POST", PaidPath(Charge), {});
  PrintOutcome(C, Answer, Charge, "Charge " + std::to_string(Charge) + " paid.");
}

void SandboxArmFault(TContext& C, const TFaultArgs& A) {
  RequireSandbox(C, "sandbox fault");
  // Every command authorizes first: a fault there stops the next ones, the
  // clearing one included, until it is used up.
  if (HitsAuthorization(A.Path))
    C.Err << "pagvela: this fault hits the authorization too, which every command starts with"
          << (A.UntilCleared ? "; sandbox fault clear cannot authorize either: restart the "
                               "sandbox to clear it"
                             : "")
          << std::endl;
  const std::string Answer = C.Client.Send("POST", ArmPath, FaultOrder(A));
  const int64_t Armed = AnswerCount(Answer, "armed");
  PrintOutcome(
      C, Answer, Armed,
      "Fault " + A.Kind + " armed: " + Targets(A) + "; " + std::to_string(Armed) + " armed now.");
}

void SandboxClearFaults(TContext& C) {
  RequireSandbox(C, "sandbox fault clear");
  const std::string Answer = C.Client.Send("POST", ClearPath, {});
  const int64_t Cleared = AnswerCount(Answer, "cleared");
  PrintOutcome(C, Answer, Cleared, std::to_string(Cleared) + " fault(s) cleared.");
}

}  // namespace PagvelaCli

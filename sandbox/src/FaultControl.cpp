/*
 * Reads a JSON fault order into a TFaultOrder. The kind is read first, because it decides which
 * keys the order may hold. Each field is then read with its own bounds and default. Every refusal
 * goes through Fail with a message naming the field. ReadFaultOrder is the entry point; each
 * helper above it reads one part of the parsed object.
 */
#include "FaultControl.h"

#include "RequestReaders.h"

#include <algorithm>
#include <array>
#include <string>

namespace PagvelaSandbox::Detail {
namespace {

// A kind of fault as an order names it, with the keys it takes besides the
// common ones and the status it answers unless told.
struct TKindRule {
  const char* Name;
  TFaultKind Kind;
  // The keys this kind takes besides CommonKeys; slots the kind does not need are left empty.
  std::array<std::string_view, 4> Keys;
  // The status used when the order gives none.
  int Status;
};

// GzipBomb has no entry here, so an order can never arm it.
const TKindRule KindRules[] = {
    {"status", TFaultKind::Status, {"status", "body", "retry_after"}, 500},
    {"hang", TFaultKind::Hang, {"delay_ms"}, 500},
    {"trickle", TFaultKind::Trickle, {"status", "body", "retry_after", "interval_ms"}, 200},
    {"close_mid_answer", TFaultKind::CloseMidAnswer, {"status", "body"}, 200},
    {"drop_after_apply", TFaultKind::DropAfterApply, {}, 500},
    {"corrupt_gzip", TFaultKind::CorruptGzip, {"status"}, 200},
    {"redirect", TFaultKind::Redirect, {}, 301},
};

constexpr std::array<std::string_view, 4> CommonKeys = {"kind", "path", "count", "until_cleared"};

// A missing kind and an unknown one both end in the same message listing the seven names.
const TKindRule& ReadKind(const TValue& AOrder) {
  const char* Message =
      "Informe o tipo da falha (kind): status, hang, trickle, close_mid_answer, "
      "drop_after_apply, corrupt_gzip ou redirect.";
  const auto Name = Text(AOrder, "kind", Message);
  for (const TKindRule& Rule : KindRules) {
    if (Name == Rule.Name) return Rule;
  }
  Fail(Message);
}

// Every key must mean something for the kind: a misspelt one would otherwise
// arm another fault than the one meant.
void CheckKeys(const TValue& AOrder, const TKindRule& ARule) {
  // Every member is checked, so even a key set to null must belong to the kind.
  for (const auto& Member : AOrder.GetObject()) {
    const std::string_view Key(Member.name.GetString(), Member.name.GetStringLength());
    auto Known = [&](const auto& AKeys) {
      return std::find(AKeys.begin(), AKeys.end(), Key) != AKeys.end();
    };
    if (Known(CommonKeys) || Known(ARule.Keys)) continue;
    // A key longer than 64 bytes is not repeated back in the message.
    if (Key.size() > 64)
      Fail(std::string("Há um campo que não se aplica à falha ") + ARule.Name + ".");
    Fail("O campo " + std::string(Key) + " não se aplica à falha " + ARule.Name + ".");
  }
}

// AOrder[AKey], a whole number from AMin to AMax; ADefault when absent or null.
int BoundedNumber(const TValue& AOrder, const char* AKey, int AMin, int AMax, int ADefault) {
  const TValue* Value = Member(AOrder, AKey);
  if (!Value || Value->IsNull()) return ADefault;
  const auto Number = Integral(*Value);
  // A value that is not whole, or out of range, fails with the range spelled out: status 700 is
  // refused "de 200 a 599".
  if (!Number || *Number < AMin || *Number > AMax)
    Fail("O campo " + std::string(AKey) + " deve ser um número inteiro de " + std::to_string(AMin) +
         " a " + std::to_string(AMax) + ".");
  return static_cast<int>(*Number);
}

// Relative to /v1/, segments not empty, "*" only as a whole segment and "**" only last.
std::string ReadPattern(const TValue& AOrder) {
  const char* Message =
      "O campo path deve ser um caminho relativo a /v1/, como charge/*/pay: segmentos não "
      "vazios, * no lugar de um segmento inteiro e ** só no fim.";
  const auto Pattern = Text(AOrder, "path", Message);
  // An order with no path hits every path under /v1/.
  if (!Pattern) return "**";
  if (Pattern->empty() || Pattern->size() > MaxPatternBytes) Fail(Message);
  const bool Printable = std::all_of(Pattern->begin(), Pattern->end(), [](char C) {
    return static_cast<unsigned char>(C) > 32 && static_cast<unsigned char>(C) < 127;
  });
  if (!Printable) Fail(Message);
  size_t Start = 0;
  for (;;) {
    const size_t End = Pattern->find('/', Start);
    const std::string_view Segment =
        std::string_view(*Pattern).substr(Start, End == std::string::npos ? End : End - Start);
    const bool Last = End == std::string::npos;
    if (Segment.empty()) Fail(Message);
    if (Segment.find('*') != std::string_view::npos && Segment != "*" && !(Segment == "**" && Last))
      Fail(Message);
    if (Last) return *Pattern;
    Start = End + 1;
  }
}

int ReadCount(const TValue& AOrder) {
  bool Forever = false;
  // until_cleared false counts the same as absent, so count may go with it.
  if (const TValue* Flag = Member(AOrder, "until_cleared"); Flag && !Flag->IsNull()) {
    if (!Flag->IsBool()) Fail("O campo until_cleared deve ser verdadeiro ou falso.");
    Forever = Flag->GetBool();
  }
  const TValue* Count = Member(AOrder, "count");
  if (Forever && Count && !Count->IsNull()) Fail("Informe count ou until_cleared, não os dois.");
  // Without either key, the order hits a single request.
  return Forever ? UntilCleared : BoundedNumber(AOrder, "count", 1, MaxOrderCount, 1);
}

std::string ReadBody(const TValue& AOrder, std::string ADefault) {
  const std::string Message = "O campo body deve ser um texto de até " +
                              std::to_string(MaxOrderBodyBytes) +
                              " bytes (um JSON vai escrito como texto).";
  const auto Body = Text(AOrder, "body", Message);
  if (!Body) return ADefault;
  if (Body->size() > MaxOrderBodyBytes) Fail(Message);
  return *Body;
}

}  // namespace

TFaultOrder ReadFaultOrder(std::string_view ABody) {
  // ReadKind must come before CheckKeys, because the allowed keys depend on the kind.
  const auto Order = ParseObject(ABody);
  const TKindRule& Rule = ReadKind(Order);
  CheckKeys(Order, Rule);
  TFaultOrder Read;
  TFault& Fault = Read.Fault;
  Fault.Kind = Rule.Kind;
  Fault.PathPattern = ReadPattern(Order);
  Read.Count = ReadCount(Order);
  // Falls back to the kind's own status: 200 for trickle, 500 for hang.
  Fault.Status = BoundedNumber(Order, "status", 200, 599, Rule.Status);
  Fault.Body = ReadBody(Order, Rule.Kind == TFaultKind::Trickle ? "{\"code\":200}" : "");
  // A null retry_after falls to the default -1 and adds no header; 0 gives "Retry-After: 0".
  if (Member(Order, "retry_after")) {
    const int Seconds = BoundedNumber(Order, "retry_after", 0, MaxRetryAfterSeconds, -1);
    if (Seconds >= 0) Fault.Headers.emplace_back("Retry-After", std::to_string(Seconds));
  }
  // Every kind gets both values, but CheckKeys lets only hang set delay_ms and only trickle set
  // interval_ms; the other kinds keep the defaults.
  Fault.HangMillis = BoundedNumber(Order, "delay_ms", 0, MaxOrderHoldMillis, 5000);
  Fault.TrickleMillis =
      BoundedNumber(Order, "interval_ms", 1, MaxTrickleIntervalMillis, Fault.TrickleMillis);
  // Body bytes times interval, taken in 64 bits. The default 12-byte trickle body at 5000 ms comes
  // to exactly 60000 and passes; 13 bytes would fail.
  if (Rule.Kind == TFaultKind::Trickle &&
      static_cast<int64_t>(Fault.Body.size()) * Fault.TrickleMillis > MaxOrderHoldMillis)
    Fail("O corpo gotejado levaria mais de " + std::to_string(MaxOrderHoldMillis / 1000) +
         " s: encurte o corpo ou o intervalo.");
  return Read;
}

}  // namespace PagvelaSandbox::Detail

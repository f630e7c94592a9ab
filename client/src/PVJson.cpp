// The generic record mapping: one writer and one SAX reader driven by the
// records' static field lists.
#include <charconv>
#include <cmath>
#include <cstring>

#include "PVJsonReader.h"
#include "PVText.h"

namespace PVLib {
namespace Detail {

// Built once on first call and shared afterwards: a class named "TObject" with no fields, so
// writing gives "{}" and reading keeps no member of any object.
const TRecordInfo& NoRecord::RecordInfo() {
  static const TRecordInfo Info = MakeRecordInfo<NoRecord>("TObject", {});
  return Info;
}

// ---------------------------------------------------------------------------
// Writing

void AppendGeneral15(std::string& AOut, double AValue, char ADecimalSeparator) {
  // Writes at most 15 significant digits with trailing zeros dropped. Decimal exponents -4 to 14
  // use plain notation; others use d.dddE<exp> with no plus sign in the exponent. So 0.1 becomes
  // "0.1", 1e15 becomes "1E15" and 1e-5 becomes "1E-5".
  char Buf[40];
  // These words are not JSON; AppendJsonNumber writes null before a non-finite value can reach
  // here.
  if (!std::isfinite(AValue)) {
    AOut += std::isnan(AValue) ? "NAN" : (AValue < 0 ? "-INF" : "INF");
    return;
  }
  // Whole numbers below 1E15 are their digits.
  if (AValue == std::trunc(AValue) && std::fabs(AValue) < 1e15) {
    // The cast is exact because the value is whole and below 1E15; negative zero prints as "0".
    auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, static_cast<long long>(AValue));
    AOut.append(Buf, End);
    return;
  }
  // Scientific form with 14 fractional digits rounds to 15 significant digits. A carry such as
  // 9.9999999999999999 becoming "1.00000000000000e+01" already shows in the exponent read below.
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, AValue, std::chars_format::scientific, 14);
  // Buf: [-]d.dddddddddddddde[+-]xx
  const char* P = Buf;
  const bool Negative = *P == '-';
  if (Negative) ++P;
  // At most 15 digits reach this array: one before the point and 14 after.
  char Digits[16];
  int N = 0;
  for (; P < End && *P != 'e'; ++P)
    if (*P != '.') Digits[N++] = *P;
  int Exp = 0;
  // Skips the 'e' and a '+', since from_chars does not accept a leading plus.
  std::from_chars(P + 1 + (P[1] == '+'), End, Exp);
  while (N > 1 && Digits[N - 1] == '0') --N;
  if (Negative) AOut.push_back('-');
  if (Exp >= 15 || Exp < -4) {
    AOut.push_back(Digits[0]);
    if (N > 1) {
      AOut.push_back(ADecimalSeparator);
      AOut.append(Digits + 1, N - 1);
    }
    AOut.push_back('E');
    auto [E2, Ec2] = std::to_chars(Buf, Buf + sizeof Buf, Exp);
    AOut.append(Buf, E2);
  } else if (Exp >= 0) {
    // The integer part has Exp + 1 digits, and zeros trimmed above are padded back. For
    // 100000000000000.4, rounding leaves digits "1" with Exp 14, which prints "100000000000000"
    // with no fraction.
    for (int I = 0; I <= Exp; ++I) AOut.push_back(I < N ? Digits[I] : '0');
    // Digits past the integer part form the fraction: 1234.5 gives digits "12345" with Exp 3, so
    // "1234", the separator, then "5".
    if (N > Exp + 1) {
      AOut.push_back(ADecimalSeparator);
      AOut.append(Digits + Exp + 1, N - Exp - 1);
    }
  } else {
    // Here Exp is -1 to -4, giving "0", the separator, -Exp - 1 zeros, then the digits. For
    // 0.00012 (digits "12", Exp -4) that prints "0.00012".
    AOut.push_back('0');
    AOut.push_back(ADecimalSeparator);
    for (int I = -1; I > Exp; --I) AOut.push_back('0');
    AOut.append(Digits, N);
  }
}

// Always uses '.' whatever the locale, since JSON numbers have no other separator.
void AppendJsonNumber(std::string& AOut, double AValue) {
  if (!std::isfinite(AValue)) {
    AOut += "null";  // JSON has no NaN or infinity
    return;
  }
  AppendGeneral15(AOut, AValue, '.');
}

namespace {

const char HexDigits[] = "0123456789ABCDEF";

void AppendUnit(std::string& AOut, unsigned AUnit) {
  char E[6] = {'\\',
               'u',
               HexDigits[(AUnit >> 12) & 15],
               HexDigits[(AUnit >> 8) & 15],
               HexDigits[(AUnit >> 4) & 15],
               HexDigits[AUnit & 15]};
  AOut.append(E, 6);
}

// Decodes one UTF-8 sequence at S[I]; returns its length, 0 when invalid.
size_t DecodeUtf8(std::string_view S, size_t I, unsigned& ACode) {
  // Reads byte I + K; callers pass I < S.size(), and continuation bytes are read only after the
  // length check below.
  const auto B = [&](size_t K) { return static_cast<unsigned char>(S[I + K]); };
  const unsigned char C = B(0);
  size_t Len;
  unsigned Min;
  // Lead bytes C0, C1 and F5 and above are refused outright; in UTF-8 they can only begin overlong
  // or out-of-range sequences.
  if (C >= 0xC2 && C <= 0xDF) {
    Len = 2, Min = 0x80, ACode = C & 0x1F;
  } else if (C >= 0xE0 && C <= 0xEF) {
    Len = 3, Min = 0x800, ACode = C & 0x0F;
  } else if (C >= 0xF0 && C <= 0xF4) {
    Len = 4, Min = 0x10000, ACode = C & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (I + Len > S.size()) return 0;
  for (size_t K = 1; K < Len; ++K) {
    // Each continuation byte must have the form 10xxxxxx, and its low six bits are appended: C3 A9
    // gives (3 << 6) | 0x29 = 0xE9.
    if ((B(K) & 0xC0) != 0x80) return 0;
    ACode = (ACode << 6) | (B(K) & 0x3F);
  }
  // Refuses overlong forms (below the least value for their length), values past U+10FFFF and the
  // surrogate range.
  if (ACode < Min || ACode > 0x10FFFF || (ACode >= 0xD800 && ACode <= 0xDFFF)) return 0;
  return Len;
}

// Printable ASCII minus the three characters the writer escapes. DEL (127) passes through
// unescaped, and every byte of 128 or more takes the escape path.
inline bool IsPlain(unsigned char C) {
  return C >= 32 && C <= 127 && C != '"' && C != '\\' && C != '/';
}

}  // namespace

void AppendJsonString(std::string& AOut, std::string_view AUtf8) {
  AOut.push_back('"');
  size_t I = 0;
  const size_t N = AUtf8.size();
  while (I < N) {
    size_t Run = I;
    while (Run < N && IsPlain(static_cast<unsigned char>(AUtf8[Run]))) ++Run;
    if (Run > I) {
      AOut.append(AUtf8.data() + I, Run - I);
      I = Run;
      // The run reached the end, so there is no byte left to switch on.
      if (I >= N) break;
    }
    const unsigned char C = static_cast<unsigned char>(AUtf8[I]);
    switch (C) {
      case '"':
        AOut += "\\\"";
        ++I;
        continue;
      case '\\':
        AOut += "\\\\";
        ++I;
        continue;
      case '/':
        AOut += "\\/";
        ++I;
        continue;
      case 8:
        AOut += "\\b";
        ++I;
        continue;
      case 9:
        AOut += "\\t";
        ++I;
        continue;
      case 10:
        AOut += "\\n";
        ++I;
        continue;
      case 12:
        AOut += "\\f";
        ++I;
        continue;
      case 13:
        AOut += "\\r";
        ++I;
        continue;
      default:
        break;
    }
    if (C < 32) {
      AppendUnit(AOut, C);
      ++I;
      continue;
    }
    unsigned Code = 0;
    const size_t Len = DecodeUtf8(AUtf8, I, Code);
    // Each undecodable byte becomes its own escape, and decoding resumes at the next byte.
    if (Len == 0) {
      AppendUnit(AOut, 0xFFFD);  // keeps the text valid JSON
      ++I;
    } else if (Code >= 0x10000) {
      Code -= 0x10000;
      AppendUnit(AOut, 0xD800 + (Code >> 10));
      AppendUnit(AOut, 0xDC00 + (Code & 0x3FF));
      I += Len;
    } else {
      AppendUnit(AOut, Code);
      I += Len;
    }
  }
  AOut.push_back('"');
}

// Returns the text as given when every byte is ASCII. Otherwise it copies valid UTF-8 sequences
// and replaces each byte that starts no valid sequence with a fixed three-byte sequence.
std::string SanitizeUtf8(std::string AText) {
  size_t I = 0;
  while (I < AText.size() && static_cast<unsigned char>(AText[I]) < 0x80) ++I;
  if (I == AText.size()) return AText;
  // The ASCII prefix found by the scan is copied in one step.
  std::string Out(AText, 0, I);
  unsigned Code;
  while (I < AText.size()) {
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
      ++I;
    } else if (size_t Len = DecodeUtf8(AText, I, Code)) {
      Out.append(AText, I, Len);
      I += Len;
    } else {
      Out += "\xEF\xBF\xBD";
      ++I;
    }
  }
  return Out;
}

// Accepts one optional '+', then a form from_chars reads to the very end and that is finite.
// "+-1", "1.5x", " 1" and "1e400" are all refused, and a refusal leaves AValue unchanged.
bool ParseDecimal(std::string_view AText, double& AValue) {
  if (!AText.empty() && AText.front() == '+') {
    AText.remove_prefix(1);
    if (!AText.empty() && AText.front() == '-') return false;
  }
  if (AText.empty()) return false;
  // from_chars also takes "inf" and "nan"; neither is a number here.
  const char First = AText.front() == '-' && AText.size() > 1 ? AText[1] : AText.front();
  // After an optional minus the text must start with a digit or a point, which shuts out "inf",
  // "nan" and a lone "-".
  if (!(First >= '0' && First <= '9') && First != '.') return false;
  double V = 0;
  auto [End, Ec] = std::from_chars(AText.data(), AText.data() + AText.size(), V);
  if (Ec != std::errc() || End != AText.data() + AText.size() || !std::isfinite(V)) return false;
  AValue = V;
  return true;
}

namespace {

// Writes the field name as a key with its first ASCII letter lowered, so "Code" becomes "code":.
// The name is not escaped and must not be empty.
void AppendKey(std::string& AOut, std::string_view AName) {
  AOut.push_back('"');
  const char C = AName.front();
  AOut.push_back(C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C);
  AOut.append(AName.data() + 1, AName.size() - 1);
  AOut += "\":";
}

}  // namespace

void AppendRecord(std::string& AOut, const TRecordInfo& AInfo, const void* ARecord) {
  AOut.push_back('{');
  bool First = true;
  // The cast only matches Member's void* parameter; each value below is read through a const
  // pointer.
  void* Record = const_cast<void*>(ARecord);
  // Every field is written, in the order of AInfo.Fields; none is left out for being empty or
  // zero.
  for (const TFieldInfo& F : AInfo.Fields) {
    if (!First) AOut.push_back(',');
    First = false;
    AppendKey(AOut, F.Name);
    void* M = F.Member(Record);
    switch (F.Kind) {
      case TFieldKind::Text:
        AppendJsonString(AOut, *static_cast<const std::string*>(M));
        break;
      case TFieldKind::Float:
        AppendJsonNumber(AOut, *static_cast<const double*>(M));
        break;
      // A date-time is written as quoted ISO 8601 text ending in Z, not as its day number.
      case TFieldKind::DateTime:
        AOut.push_back('"');
        AppendDateTime(AOut, *static_cast<const double*>(M));
        AOut.push_back('"');
        break;
      case TFieldKind::Boolean:
        AOut += *static_cast<const bool*>(M) ? "true" : "false";
        break;
      case TFieldKind::Record: {
        // A missing nested record is written as null; a present one is written by recursion.
        const TRecordInfo& Nested = F.ElementInfo();
        if (const void* Child = Nested.PtrGet(M))
          AppendRecord(AOut, Nested, Child);
        else
          AOut += "null";
        break;
      }
      case TFieldKind::RecordList: {
        const TRecordInfo& Nested = F.ElementInfo();
        AOut.push_back('[');
        const size_t Count = Nested.ListSize(M);
        for (size_t I = 0; I < Count; ++I) {
          if (I) AOut.push_back(',');
          // A null element is kept as null, so the array length still matches the list.
          if (const void* Child = Nested.ListAt(M, I))
            AppendRecord(AOut, Nested, Child);
          else
            AOut += "null";
        }
        AOut.push_back(']');
        break;
      }
      case TFieldKind::TextList: {
        AOut.push_back('[');
        bool FirstText = true;
        for (const std::string& S : *static_cast<const std::vector<std::string>*>(M)) {
          if (!FirstText) AOut.push_back(',');
          FirstText = false;
          AppendJsonString(AOut, S);
        }
        AOut.push_back(']');
        break;
      }
    }
  }
  AOut.push_back('}');
}

std::string WriteRecord(const TRecordInfo& AInfo, const void* ARecord) {
  // Large texts are built in a per-thread buffer that keeps its capacity, so
  // a big answer is not regrown (and its pages faulted in) on every call.
  thread_local std::string Scratch;
  Scratch.clear();
  AppendRecord(Scratch, AInfo, ARecord);
  // Returning a copy rather than Scratch itself is what leaves the buffer's capacity in place for
  // the next call.
  std::string Out(Scratch);
  if (Scratch.capacity() > (4u << 20)) std::string().swap(Scratch);  // keep no more than 4 MiB
  return Out;
}

// Keeps a message short: values can hold customers' data.
std::string Excerpt(std::string_view AValue) {
  // Cuts at 64 bytes and marks the cut: a 70-byte value becomes its first 64 bytes plus "...".
  constexpr size_t Max = 64;
  if (AValue.size() <= Max) return std::string(AValue);
  return std::string(AValue.substr(0, Max)) + "...";
}

// ---------------------------------------------------------------------------
// Reading: a SAX handler that builds the record tree as the parser goes.
// A mapping failure is remembered and the parse goes on, so that a text that
// is not well-formed is reported as such first.

namespace {

// These type names are used only in error messages. Record and list kinds get nullptr, and the
// caller names the element class instead.
const char* TypeName(const TFieldInfo& F) {
  switch (F.Kind) {
    case TFieldKind::Text:
      return "string";
    case TFieldKind::Float:
      return "Double";
    case TFieldKind::DateTime:
      return "TDateTime";
    case TFieldKind::Boolean:
      return "Boolean";
    default:
      return nullptr;
  }
}

// Compares equal-length texts ignoring ASCII case, so a key "CODE" or "code" finds a field named
// Code.
bool KeyMatches(std::string_view AName, const char* AKey, size_t ALen) {
  if (AName.size() != ALen) return false;
  for (size_t I = 0; I < ALen; ++I) {
    char A = AName[I], B = AKey[I];
    if (A != B) {
      if (A >= 'A' && A <= 'Z') A = static_cast<char>(A - 'A' + 'a');
      if (B >= 'A' && B <= 'Z') B = static_cast<char>(B - 'A' + 'a');
      if (A != B) return false;
    }
  }
  return true;
}

// The JSON key of a field, as the writer spells it.
std::string KeyOf(std::string_view AName) {
  // Same spelling as AppendKey, but an empty name is accepted.
  std::string Key(AName);
  if (!Key.empty() && Key[0] >= 'A' && Key[0] <= 'Z')
    Key[0] = static_cast<char>(Key[0] - 'A' + 'a');
  return Key;
}

// RapidJSON SAX handler that builds the root record as events arrive. A stack of frames tracks
// where each value goes: a record and its pending field, a record list, a text list, or a skipped
// subtree. Only an exhausted budget returns false and ends the parse. A value that cannot be
// mapped records the first error, and parsing continues. ReadRecord then checks budget, root kind
// and error, in that order, before taking the root with ReleaseRoot.
class TBuilder {
 public:
  // Reserving spares reallocation for nesting up to 16 levels.
  TBuilder(const TRecordInfo& ARoot) : FRootInfo(ARoot) { FStack.reserve(16); }
  ~TBuilder() {
    // A root still held here is freed with the tree built so far, whether ReadRecord threw or
    // never took it.
    if (FRoot) FRootInfo.Destroy(FRoot);
  }

  void* ReleaseRoot() {
    void* R = FRoot;
    FRoot = nullptr;
    return R;
  }
  bool RootIsObject() const { return FRootKind == TRootKind::Object; }
  bool OverBudget() const { return FOverBudget; }
  bool RootIsNull() const { return FRootKind == TRootKind::Null; }
  bool Failed() const { return !FError.empty(); }
  const std::string& ErrorMessage() const { return FError; }

  // SAX interface
  bool Null() {
    if (!Value(TRootKind::Null)) return true;
    Frame& Top = FStack.back();
    // In a record, null resets the pending field to its empty value; a DateTime keeps what it had.
    if (Top.Kind == TFrameKind::Record) {
      const TFieldInfo* F = TakeField(Top);
      // A value whose key matched no field is ignored.
      if (!F) return true;
      void* M = F->Member(Top.Object);
      switch (F->Kind) {
        case TFieldKind::Text:
          static_cast<std::string*>(M)->clear();
          break;
        case TFieldKind::Float:
          *static_cast<double*>(M) = 0;
          break;
        case TFieldKind::DateTime:
          break;  // keeps its value
        case TFieldKind::Boolean:
          *static_cast<bool*>(M) = false;
          break;
        case TFieldKind::Record:
          F->ElementInfo().PtrReset(M, nullptr);
          break;
        case TFieldKind::RecordList:
          F->ElementInfo().ListClear(M);
          break;
        case TFieldKind::TextList:
          static_cast<std::vector<std::string>*>(M)->clear();
          break;
      }
    } else if (Top.Kind == TFrameKind::List) {
      // In a record list null adds a null element, and in a text list an empty string; each costs
      // budget first.
      if (!Spend(ListSlotBytes)) return false;
      Top.Info->ListAppend(Top.Object, nullptr);
    } else if (Top.Kind == TFrameKind::TextList) {
      if (!Spend(TextSlotBytes)) return false;
      static_cast<std::vector<std::string>*>(Top.Object)->emplace_back();
    }
    return true;
  }

  bool Bool(bool B) {
    if (!Value(TRootKind::Scalar)) return true;
    Frame& Top = FStack.back();
    if (Top.Kind == TFrameKind::Record) {
      const TFieldInfo* F = TakeField(Top);
      if (!F) return true;
      // Only a Boolean field takes true or false. Text, Float and DateTime fields ignore it, while
      // a record or record list field records a conversion error.
      if (F->Kind == TFieldKind::Boolean)
        *static_cast<bool*>(F->Member(Top.Object)) = B;
      else if (F->Kind == TFieldKind::Record || F->Kind == TFieldKind::RecordList)
        Fail(B ? "true" : "false", F->Name, Top.Info->ClassName);
    } else if (Top.Kind == TFrameKind::List) {
      // A boolean cannot be an element of a record list.
      Fail(B ? "true" : "false", Top.ListKey, Top.OwnerClass);
    } else if (Top.Kind == TFrameKind::TextList) {
      if (!Spend(TextSlotBytes)) return false;
      // In a text list a boolean is kept as the text "true" or "false".
      static_cast<std::vector<std::string>*>(Top.Object)->emplace_back(B ? "true" : "false");
    }
    return true;
  }

  // The parse flags deliver numbers as text, so both kinds reach Scalar, with ANumber telling them
  // apart.
  bool RawNumber(const char* S, rapidjson::SizeType L, bool) { return Scalar(S, L, true); }
  bool String(const char* S, rapidjson::SizeType L, bool) { return Scalar(S, L, false); }
  // Not reached with numbers read as text; required by the handler concept.
  bool Int(int) { return true; }
  bool Uint(unsigned) { return true; }
  bool Int64(int64_t) { return true; }
  bool Uint64(uint64_t) { return true; }
  bool Double(double) { return true; }

  bool StartObject() {
    if (FStack.empty()) {
      // Only a first top-level object becomes the root; any other top-level object is skipped.
      if (FRootKind != TRootKind::None) return PushSkip();
      FRootKind = TRootKind::Object;
      // The root's footprint is charged before it is built, so an overrun creates nothing.
      if (!Spend(FRootInfo.Footprint)) return false;
      FRoot = FRootInfo.Create();
      FStack.push_back({TFrameKind::Record, FRoot, &FRootInfo});
      return true;
    }
    // After a failure, objects are only tracked for their nesting.
    if (!FError.empty()) return PushSkip();
    Frame& Top = FStack.back();
    if (Top.Kind == TFrameKind::Record) {
      const TFieldInfo* F = TakeField(Top);
      // An object for an unknown key, or for a field that is not a record, is skipped with all its
      // content.
      if (!F || F->Kind != TFieldKind::Record) return PushSkip();
      const TRecordInfo& Nested = F->ElementInfo();
      if (!Spend(Nested.Footprint + AllocationBytes)) return false;
      void* Child = Nested.Create();
      Nested.PtrReset(F->Member(Top.Object), Child);  // frees what the field held
      FStack.push_back({TFrameKind::Record, Child, &Nested});
      return true;
    }
    if (Top.Kind == TFrameKind::List) {
      const TRecordInfo& Element = *Top.Info;
      // Each list element costs its footprint, an allocation and a list slot.
      if (!Spend(Element.Footprint + AllocationBytes + ListSlotBytes)) return false;
      void* Child = Element.Create();
      Element.ListAppend(Top.Object, Child);
      FStack.push_back({TFrameKind::Record, Child, &Element});
      return true;
    }
    // Objects inside a text list or a skipped subtree are skipped.
    return PushSkip();
  }

  bool Key(const char* S, rapidjson::SizeType L, bool) {
    // Each key replaces the pending field, and an unknown key leaves none. Keys outside record
    // frames are ignored. A repeated key maps again, so its later value wins.
    Frame& Top = FStack.back();
    if (Top.Kind != TFrameKind::Record) return true;
    Top.Field = nullptr;
    for (const TFieldInfo& F : Top.Info->Fields) {
      if (KeyMatches(F.Name, S, L)) {
        Top.Field = &F;
        break;
      }
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) { return Pop(); }

  bool StartArray() {
    if (FStack.empty()) {
      // A root array counts as a non-object root, and its content is skipped.
      if (FRootKind == TRootKind::None) FRootKind = TRootKind::Scalar;
      return PushSkip();
    }
    if (!FError.empty()) return PushSkip();
    Frame& Top = FStack.back();
    if (Top.Kind == TFrameKind::Record) {
      const TFieldInfo* F = TakeField(Top);
      if (!F) return PushSkip();
      void* M = F->Member(Top.Object);
      if (F->Kind == TFieldKind::RecordList) {
        // The list is cleared first, so a repeated key replaces the earlier list rather than
        // adding to it.
        F->ElementInfo().ListClear(M);
        FStack.push_back(
            {TFrameKind::List, M, &F->ElementInfo(), nullptr, F->Name, Top.Info->ClassName});
        return true;
      }
      if (F->Kind == TFieldKind::TextList) {
        static_cast<std::vector<std::string>*>(M)->clear();
        FStack.push_back({TFrameKind::TextList, M, nullptr});
        return true;
      }
      // An array for a scalar or record field is a mapping error. For a Double field named Amount
      // the message ends "amount as it is expected to be an array instead of Double".
      const char* Type = TypeName(*F);
      FError = "Cannot set value for field " + KeyOf(F->Name) +
               " as it is expected to be an array instead of " +
               (Type ? std::string(Type) : std::string(F->ElementInfo().ClassName));
      return PushSkip();
    }
    return PushSkip();
  }

  bool EndArray(rapidjson::SizeType) { return Pop(); }

 private:
  enum class TFrameKind : uint8_t { Record, List, TextList, Skip };
  // What the top-level value was; ReadRecord accepts Object, and also Null in generic mode.
  enum class TRootKind : uint8_t { None, Object, Null, Scalar };
  // Depth counts the containers open inside one Skip frame; other kinds leave it 0.
  struct Frame {
    TFrameKind Kind;
    void* Object;                       // the record, or the list member
    const TRecordInfo* Info;            // the record's class, or the list's element class
    const TFieldInfo* Field = nullptr;  // the member whose value comes next
    std::string_view ListKey{};
    std::string_view OwnerClass{};
    int Depth = 0;
  };

  // A value event at the root or after a failure needs no mapping.
  bool Value(TRootKind AKind) {
    // The first top-level value fixes the root kind; top-level scalars are never mapped.
    if (FStack.empty()) {
      if (FRootKind == TRootKind::None) FRootKind = AKind;
      return false;
    }
    // True only while no error is recorded and the value is not inside a skipped subtree.
    return FError.empty() && FStack.back().Kind != TFrameKind::Skip;
  }

  static const TFieldInfo* TakeField(Frame& ATop) {
    // The pending field is consumed by exactly one value, so the start of a container also clears
    // it.
    const TFieldInfo* F = ATop.Field;
    ATop.Field = nullptr;
    return F;
  }

  // What reading may build, counted as it goes: a small answer of many empty
  // objects or strings would otherwise build many times its size in records.
  // False stops the parse.
  static constexpr size_t AllocationBytes = 16;
  static constexpr size_t ListSlotBytes = 2 * sizeof(void*);  // a vector's growth included
  static constexpr size_t TextSlotBytes = 2 * sizeof(std::string);
  bool Spend(size_t ABytes) {
    // Charges accumulate and are never refunded when a field is overwritten or a list cleared. The
    // first charge past MaxReadBytes sets the flag that ReadRecord reports.
    FUsed += ABytes;
    if (FUsed <= MaxReadBytes) return true;
    FOverBudget = true;
    return false;
  }

  bool PushSkip() {
    // Nested skipped containers share one frame. Skipping {"a":[{}]} raises Depth to 3, and the
    // three end events bring it back to 0 before the frame is popped.
    if (!FStack.empty() && FStack.back().Kind == TFrameKind::Skip) {
      ++FStack.back().Depth;
    } else {
      FStack.push_back({TFrameKind::Skip, nullptr, nullptr});
      FStack.back().Depth = 1;
    }
    return true;
  }

  bool Pop() {
    // Guards against an end event arriving with no open frame.
    if (FStack.empty()) return true;
    Frame& Top = FStack.back();
    if (Top.Kind == TFrameKind::Skip && --Top.Depth > 0) return true;
    FStack.pop_back();
    return true;
  }

  void Fail(std::string_view AValue, std::string_view AKey, std::string_view AClass) {
    // Only the first failure is kept, so the message names the earliest bad value.
    if (!FError.empty()) return;
    FError = "Internal: Value " + Excerpt(AValue) +
             " cannot be converted to be assigned to field " + KeyOf(AKey) + " in type " +
             std::string(AClass);
  }

  bool Scalar(const char* S, rapidjson::SizeType L, bool ANumber) {
    if (!Value(TRootKind::Scalar)) return true;
    Frame& Top = FStack.back();
    const std::string_view Text(S, L);
    // In a text list any string or number is kept as its text.
    if (Top.Kind == TFrameKind::TextList) {
      if (!Spend(TextSlotBytes + L)) return false;
      static_cast<std::vector<std::string>*>(Top.Object)->emplace_back(Text);
      return true;
    }
    // A string or number cannot be an element of a record list.
    if (Top.Kind == TFrameKind::List) {
      Fail(Text, Top.ListKey, Top.OwnerClass);
      return true;
    }
    const TFieldInfo* F = TakeField(Top);
    if (!F) return true;
    void* M = F->Member(Top.Object);
    switch (F->Kind) {
      // A Text field takes the raw text, so the number 12.50 is stored as "12.50"; its bytes count
      // against the budget.
      case TFieldKind::Text:
        if (!Spend(L)) return false;
        static_cast<std::string*>(M)->assign(S, L);
        break;
      case TFieldKind::Float: {
        double V = 0;
        // A number's text is parsed as is, and a string's after trimming. Text that does not
        // parse, such as "abc", sets 0 without an error.
        if (!ParseDecimal(ANumber ? Text : PVTrim(Text), V)) V = 0;
        *static_cast<double*>(M) = V;
        break;
      }
      case TFieldKind::DateTime:
        if (PVIsBlank(Text)) break;  // like null: keeps its value
        // A date-time that does not parse records the exception's message as the failure; none was
        // recorded before, since Value requires that.
        try {
          *static_cast<double*>(M) = ISO8601ToDateTime(PVTrim(Text));
        } catch (const std::exception& E) {
          FError = E.what();
        }
        break;
      case TFieldKind::Boolean:
        // A Boolean field ignores strings and numbers.
        break;
      case TFieldKind::Record:
      case TFieldKind::RecordList:
      case TFieldKind::TextList:
        // Record and list fields refuse a scalar value.
        Fail(Text, F->Name, Top.Info->ClassName);
        break;
    }
    return true;
  }

  // Borrowed: the class info must outlive the builder.
  const TRecordInfo& FRootInfo;
  // Owned here until ReleaseRoot hands it out.
  void* FRoot = nullptr;
  TRootKind FRootKind = TRootKind::None;
  std::vector<Frame> FStack;
  // Empty while mapping has not failed.
  std::string FError;
  // Bytes charged so far against MaxReadBytes.
  size_t FUsed = 0;
  bool FOverBudget = false;
};

}  // namespace

void* ReadRecord(const TRecordInfo& AInfo, std::string_view AJson, bool AGeneric) {
  // In generic mode a blank text gives nullptr. Otherwise the first failure wins, in this order:
  // budget overrun, malformed text or an embedded NUL, a root that is not an object (a null root
  // gives nullptr in generic mode), then a mapping error. On success the caller owns the returned
  // record.
  if (AGeneric && PVIsBlank(AJson)) return nullptr;
  TBuilder Builder(AInfo);
  // Parsed in place in a per-thread copy: strings reach the records without
  // passing through the parser's own stack. The copy ends at a NUL byte, so
  // one inside the text makes it malformed.
  const bool HasNul = std::memchr(AJson.data(), 0, AJson.size()) != nullptr;
  thread_local std::string Scratch;
  // In-situ parsing needs a writable, NUL-terminated buffer, which std::string's data() provides.
  Scratch.assign(AJson.data(), AJson.size());
  rapidjson::InsituStringStream Stream(Scratch.data());
  constexpr unsigned Flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
  const TJsonParse Ok = ParseBounded<Flags>(Stream, Builder);
  if (Scratch.capacity() > (4u << 20)) std::string().swap(Scratch);
  // Checked before the parse result, since a budget stop also ends the parse with an error code.
  if (Builder.OverBudget())
    throw EPVException("The input value is too large to read: it would build more than " +
                       std::to_string(MaxReadBytes >> 20) + " MiB of records");
  if (!Ok || HasNul) {
    if (AGeneric) throw EPVException("The input value is not a valid Object");
    throw EPVException("The input value is not valid JSON: " +
                       (Ok ? std::string("embedded NUL character") : Ok.Why()));
  }
  if (!Builder.RootIsObject()) {
    if (AGeneric) {
      if (Builder.RootIsNull()) return nullptr;
      throw EPVException("The input value is not a valid Object");
    }
    throw EPVException("Invalid class typecast");
  }
  if (Builder.Failed()) throw EPVException(Builder.ErrorMessage());
  return Builder.ReleaseRoot();
}

}  // namespace Detail
}  // namespace PVLib

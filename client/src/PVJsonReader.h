// The one way JSON from outside is read: answers, callback bodies, files given
// to the command line, requests the sandbox receives. RapidJSON's parser
// recurses once per nesting level; every parse here goes through a handler
// that stops it at MaxJsonDepth levels, so a hostile text can cost this
// thread's stack no more than the limit allows (about 64 bytes a level in a
// release build), whatever its depth. `scripts/lint.sh` refuses a JSON parse
// anywhere else. Not installed.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>
#include <string_view>

namespace PVLib::Detail {

// Nesting accepted: far beyond any answer of the API.
inline constexpr unsigned MaxJsonDepth = 512;

// Forwards every event to AHandler; refuses to enter level MaxJsonDepth + 1.
template <class THandler>
class TDepthLimit {
 public:
  using Ch = char;
  explicit TDepthLimit(THandler& AHandler) : FHandler(AHandler) {}
  bool TooDeep() const { return FTooDeep; }

  bool Null() { return FHandler.Null(); }
  bool Bool(bool AValue) { return FHandler.Bool(AValue); }
  bool Int(int AValue) { return FHandler.Int(AValue); }
  bool Uint(unsigned AValue) { return FHandler.Uint(AValue); }
  bool Int64(int64_t AValue) { return FHandler.Int64(AValue); }
  bool Uint64(uint64_t AValue) { return FHandler.Uint64(AValue); }
  bool Double(double AValue) { return FHandler.Double(AValue); }
  bool RawNumber(const Ch* AText, rapidjson::SizeType ALength, bool ACopy) {
    return FHandler.RawNumber(AText, ALength, ACopy);
  }
  bool String(const Ch* AText, rapidjson::SizeType ALength, bool ACopy) {
    return FHandler.String(AText, ALength, ACopy);
  }
  bool Key(const Ch* AText, rapidjson::SizeType ALength, bool ACopy) {
    return FHandler.Key(AText, ALength, ACopy);
  }
  bool StartObject() { return Enter() && FHandler.StartObject(); }
  bool EndObject(rapidjson::SizeType ACount) {
    --FDepth;
    return FHandler.EndObject(ACount);
  }
  bool StartArray() { return Enter() && FHandler.StartArray(); }
  bool EndArray(rapidjson::SizeType ACount) {
    --FDepth;
    return FHandler.EndArray(ACount);
  }

 private:
  bool Enter() {
    if (++FDepth <= MaxJsonDepth) return true;
    FTooDeep = true;
    return false;
  }

  THandler& FHandler;
  unsigned FDepth = 0;
  bool FTooDeep = false;
};

// How a bounded parse ended.
struct TJsonParse {
  rapidjson::ParseErrorCode Code = rapidjson::kParseErrorNone;
  bool TooDeep = false;
  explicit operator bool() const { return Code == rapidjson::kParseErrorNone; }
  // Why the text was refused, in English; empty when it was read.
  std::string Why() const {
    if (TooDeep) return "nesting deeper than " + std::to_string(MaxJsonDepth) + " levels";
    return Code == rapidjson::kParseErrorNone ? std::string()
                                              : std::string(rapidjson::GetParseError_En(Code));
  }
};

// Parses AStream into AHandler under the depth limit. AFlags must not ask for
// the iterative parser: the limit is what bounds the stack.
template <unsigned AFlags, class TStream, class THandler>
TJsonParse ParseBounded(TStream& AStream, THandler& AHandler) {
  static_assert((AFlags & rapidjson::kParseIterativeFlag) == 0,
                "the depth limit bounds the recursive parser");
  TDepthLimit<THandler> Limit(AHandler);
  rapidjson::Reader Reader;
  const rapidjson::ParseResult Result = Reader.Parse<AFlags>(AStream, Limit);
  return {Result.Code(), Limit.TooDeep()};
}

template <unsigned AFlags = rapidjson::kParseDefaultFlags, class THandler>
TJsonParse ParseBounded(std::string_view AJson, THandler& AHandler) {
  rapidjson::MemoryStream Stream(AJson.data(), AJson.size());
  return ParseBounded<AFlags>(Stream, AHandler);
}

// AJson as a document, for code that looks up a few members of an outside
// text. On failure ADocument is left empty (null) and the result says why.
template <unsigned AFlags = rapidjson::kParseDefaultFlags>
TJsonParse ParseJsonDocument(std::string_view AJson, rapidjson::Document& ADocument) {
  TJsonParse Result;
  const auto Generate = [&](rapidjson::Document& ATarget) {
    Result = ParseBounded<AFlags>(AJson, ATarget);
    return static_cast<bool>(Result);
  };
  ADocument.SetNull();
  ADocument.Populate(Generate);
  return Result;
}

}  // namespace PVLib::Detail

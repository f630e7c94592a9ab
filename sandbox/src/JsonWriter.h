#pragma once

// JSON objects written member by member over RapidJSON's Writer, so that each
// answer record reads as its keys in order, in one place.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

class TObjectWriter {
 public:
  using TWriter = rapidjson::Writer<rapidjson::StringBuffer>;

  // One object: AMembers(TObjectWriter&) writes its members.
  template <class F>
  static void Write(TWriter& AWriter, F&& AMembers) {
    AWriter.StartObject();
    TObjectWriter Members(AWriter);
    AMembers(Members);
    AWriter.EndObject();
  }

  TObjectWriter& Text(const char* AKey, std::string_view AValue) {
    Key(AKey);
    String(AValue);
    return *this;
  }
  TObjectWriter& TextOrNull(const char* AKey, const std::optional<std::string>& AValue) {
    return AValue ? Text(AKey, *AValue) : Null(AKey);
  }
  TObjectWriter& NonEmptyOrNull(const char* AKey, std::string_view AValue) {
    return AValue.empty() ? Null(AKey) : Text(AKey, AValue);
  }
  TObjectWriter& Number(const char* AKey, int64_t AValue) {
    Key(AKey);
    FWriter.Int64(AValue);
    return *this;
  }
  TObjectWriter& Flag(const char* AKey, bool AValue) {
    Key(AKey);
    FWriter.Bool(AValue);
    return *this;
  }
  TObjectWriter& Null(const char* AKey) {
    Key(AKey);
    FWriter.Null();
    return *this;
  }
  template <class F>
  TObjectWriter& Object(const char* AKey, F&& AMembers) {
    Key(AKey);
    Write(FWriter, AMembers);
    return *this;
  }
  // null unless APresent.
  template <class F>
  TObjectWriter& ObjectOrNull(const char* AKey, bool APresent, F&& AMembers) {
    return APresent ? Object(AKey, AMembers) : Null(AKey);
  }
  // An array of objects, AMembers(TObjectWriter&, item) writing each item's members.
  template <class R, class F>
  TObjectWriter& Objects(const char* AKey, const R& AItems, F&& AMembers) {
    Key(AKey);
    FWriter.StartArray();
    for (const auto& Item : AItems) Write(FWriter, [&](TObjectWriter& O) { AMembers(O, Item); });
    FWriter.EndArray();
    return *this;
  }

 private:
  explicit TObjectWriter(TWriter& AWriter) : FWriter(AWriter) {}
  void Key(const char* AKey) { FWriter.Key(AKey); }
  void String(std::string_view AText) {
    FWriter.String(AText.data(), static_cast<rapidjson::SizeType>(AText.size()));
  }

  TWriter& FWriter;
};

// The JSON text of one object.
template <class F>
std::string JsonObject(F&& AMembers) {
  rapidjson::StringBuffer Sb;
  TObjectWriter::TWriter W(Sb);
  TObjectWriter::Write(W, AMembers);
  return std::string(Sb.GetString(), Sb.GetSize());
}

}  // namespace PagvelaSandbox::Detail

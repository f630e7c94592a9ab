// The generic record <-> JSON mapping, on a small record tree that has every
// field type, and on the error and token records.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVErrorMessage.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include <cmath>
#include <limits>

#include "support/DecimalSeparator.h"
#include "support/FailureOf.h"

using PVLib::EPVException;

namespace {

using PagvelaTest::FailureOf;

// The smallest record, a text and a number: it serves as a nested record and as a list element,
// and Quoted and Number use it to observe how one value is written.
struct TLeaf {
  TLeaf() = default;
  std::string name;
  double value = 0;
  PV_RECORD(TLeaf);
};

// One member of each kind the mapping handles. The constructor creates leaf, so a text without a
// "leaf" key keeps that record, while a null removes it.
struct TTree {
  TTree() : leaf(std::make_unique<TLeaf>()) {}
  double code = 0;
  std::string text;
  PVLib::TDateTime created_at = 0;
  bool flag = false;
  std::unique_ptr<TLeaf> leaf;
  std::vector<std::unique_ptr<TLeaf>> leaves;
  std::vector<std::string> lines;
  PV_RECORD(TTree);
};

// The field lists follow declaration order; created_at goes through PV_DATE_FIELD, so it is
// written and read as ISO text and not as a number.
PV_DEFINE_RECORD(TLeaf, PV_FIELD(name), PV_FIELD(value))
PV_GENERIC_JSON(TLeaf)
PV_DEFINE_RECORD(TTree, PV_FIELD(code), PV_FIELD(text), PV_DATE_FIELD(created_at), PV_FIELD(flag),
                 PV_FIELD(leaf), PV_FIELD(leaves), PV_FIELD(lines))
PV_GENERIC_JSON(TTree)

template <class T>
void Read(std::string_view AJson) {
  // The result is discarded: Read<T> is called only so that FailureOf can capture what it throws,
  // and its address lets each row of a table read a different record type.
  T::FromJsonString(AJson);
}

// The text is written as the name of an otherwise default leaf and then cut out: 8 bytes of prefix
// and 11 of suffix. For "a", {"name":"a","value":0} is 22 bytes, and substr(8, 3) gives "\"a\""
// with its quotes.
std::string Quoted(const std::string& AText) {
  TLeaf L;
  L.name = AText;
  const std::string J = L.ToJsonString();  // {"name":<here>,"value":0}
  return J.substr(8, J.size() - 8 - 11);
}

// The prefix {"name":"","value": is 19 bytes and the suffix one brace. For 1500, the 24-byte text
// gives substr(19, 4) = "1500".
std::string Number(double AValue) {
  TLeaf L;
  L.value = AValue;
  const std::string J = L.ToJsonString();  // {"name":"","value":<here>}
  return J.substr(19, J.size() - 20);
}

}  // namespace

// A null list element is written as null, and the date keeps its milliseconds as .500.
TEST(RecordWriting, WritesEveryFieldInDeclarationOrder) {
  TTree T;
  T.code = 200;
  T.text = "a";
  T.created_at = PVLib::EncodeDateTime(2023, 1, 16, 10, 20, 30, 500);
  T.flag = true;
  T.leaf->name = "x";
  T.leaves.push_back(std::make_unique<TLeaf>());
  T.leaves.push_back(nullptr);
  T.lines = {"l1", "l2"};
  EXPECT_EQ(
      T.ToJsonString(),
      R"({"code":200,"text":"a","created_at":"2023-01-16T10:20:30.500Z","flag":true,)"
      R"("leaf":{"name":"x","value":0},"leaves":[{"name":"","value":0},null],"lines":["l1","l2"]})");
}

// After reset the absent record is written as null; the default date 0 is the 1899-12-30 midnight.
TEST(RecordWriting, EmptyValuesAbsentRecordAndEmptyLists) {
  TTree T;
  T.leaf.reset();
  EXPECT_EQ(T.ToJsonString(),
            R"({"code":0,"text":"","created_at":"1899-12-30T00:00:00.000Z","flag":false,)"
            R"("leaf":null,"leaves":[],"lines":[]})");
}

TEST(RecordWriting, StringEscapes) {
  const struct {
    std::string In, Out;
  } Cases[] = {
      {"São Paulo/RJ", R"("S\u00E3o Paulo\/RJ")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001F")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xc2\x80", R"("\u0080")"},
      {"€", R"("\u20AC")"},
      {"😀", R"("\uD83D\uDE00")"},
      {"a\xff"
       "b",
       R"("a\uFFFDb")"},                            // invalid byte
      {"\xc3", R"("\uFFFD")"},                      // truncated sequence
      {"\xed\xa0\x80", R"("\uFFFD\uFFFD\uFFFD")"},  // an encoded surrogate is no character
  };
  // Out is streamed on failure because In may hold unprintable bytes.
  for (const auto& C : Cases) EXPECT_EQ(Quoted(C.In), C.Out) << C.Out;
}

// At most 15 significant digits, with exponent form and an uppercase E from 1e15 up and below
// 1e-4. So 0.0001 stays plain while 0.00001 becomes 1E-5, and 999999999999999.9 rounds up to 1E15.
// NaN and infinity have no JSON number, so they are written as null.
TEST(RecordWriting, NumberFormat) {
  const struct {
    double In;
    const char* Out;
  } Cases[] = {
      {1500, "1500"},
      {15.5, "15.5"},
      {0.1, "0.1"},
      {1e15, "1E15"},
      {0.00001, "1E-5"},
      {0.0001, "0.0001"},
      {-2, "-2"},
      {1.5e-7, "1.5E-7"},
      {0, "0"},
      {151.52, "151.52"},
      {-0.5, "-0.5"},
      {123456789012345.0, "123456789012345"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {999999999999999.9, "1E15"},
      {1.23456789012345678e17, "1.23456789012346E17"},
      {-1.5e20, "-1.5E20"},
      {0.00012, "0.00012"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Number(C.In), C.Out) << C.Out;
}

// With the separator set to a comma, the JSON writer still uses a point while FloatToStr follows
// the regional setting.
TEST(RecordWriting, DoesNotDependOnTheRegionalSeparator) {
  const PagvelaTest::TDecimalSeparatorScope Separator(',');
  EXPECT_EQ(Number(15.5), "15.5");
  EXPECT_EQ(PVLib::FloatToStr(15.5), "15,5");
  EXPECT_EQ(PVLib::FloatToStr(1.5e-7), "1,5E-7");
}

// The reader applies an offset to give UTC: 10:20:30-03:00 becomes 13:20:30Z, and +0130 takes 1h30
// off. It accepts the basic form, one-digit months and days, 24:00, and a leap second (both roll
// into the next day). Fractions are rounded to the millisecond, so .9996 carries into second 31.
TEST(DateTimes, RoundTripAndISOReading) {
  const PVLib::TDateTime V = PVLib::EncodeDateTime(2023, 1, 16, 10, 20, 30, 500);
  EXPECT_EQ(PVLib::DateTimeToISO8601(V), "2023-01-16T10:20:30.500Z");
  EXPECT_DOUBLE_EQ(PVLib::ISO8601ToDateTime("2023-01-16T10:20:30.500Z"), V);

  const struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"2023-01-16T10:20:30-03:00", "2023-01-16T13:20:30.000Z"},
      {"2023-01-16T10:20:30+0130", "2023-01-16T08:50:30.000Z"},
      {"2023-01-16T22:00:00-03", "2023-01-17T01:00:00.000Z"},
      {"2023-01-16 10:20:30", "2023-01-16T10:20:30.000Z"},  // the API's blank form keeps its time
      {"2016-05-19 15:18:24", "2016-05-19T15:18:24.000Z"},
      {"2023-01-16", "2023-01-16T00:00:00.000Z"},
      {"20230116T1020", "2023-01-16T10:20:00.000Z"},
      {"2023-1-6", "2023-01-06T00:00:00.000Z"},
      {"2023-01-16T24:00:00Z", "2023-01-17T00:00:00.000Z"},
      {"2023-01-16T23:59:60Z", "2023-01-17T00:00:00.000Z"},
      {"2023-01-16T10:20:30.9996Z", "2023-01-16T10:20:31.000Z"},
      {"2023-01-16T10:20:30.12Z", "2023-01-16T10:20:30.120Z"},
      // After a blank, what does not begin with a time is ignored, as after a day.
      {"2016-05-19 (approx)", "2016-05-19T00:00:00.000Z"},
      {"2016-05-19 15h", "2016-05-19T00:00:00.000Z"},
      {"2016-05-19x 15:18", "2016-05-19T00:00:00.000Z"},
      {"2016-05-19 1518", "2016-05-19T15:18:00.000Z"},
      {"2016-05-19 15:18:24-03:00", "2016-05-19T18:18:24.000Z"},
  };
  // Each result goes back through DateTimeToISO8601, so the comparison is made on text rather than
  // on day fractions.
  for (const auto& C : Cases)
    EXPECT_EQ(PVLib::DateTimeToISO8601(PVLib::ISO8601ToDateTime(C.In)), C.Out) << C.In;

  // A record's date field reads with the same lenient rules.
  auto T = TTree::FromJsonString(R"j({"created_at":"2016-05-19 (approx)"})j");
  ASSERT_TRUE(T);
  EXPECT_EQ(PVLib::DateTimeToISO8601(T->created_at), "2016-05-19T00:00:00.000Z");
}

TEST(DateTimes, DecodingRoundsToTheNearestMillisecond) {
  // .500 stored as a day fraction is a hair below; truncation would give .499.
  const PVLib::TDateTime V = PVLib::EncodeDateTime(2023, 1, 16, 10, 20, 30, 500);
  EXPECT_EQ(PVLib::DecodeDateTime(V).Millisecond, 500);
  // 0.4 ms below .500 still rounds to .500.
  EXPECT_EQ(PVLib::DateTimeToISO8601(V - 0.4 / 86400000.0), "2023-01-16T10:20:30.500Z");
  // 23:59:59.999 plus 0.9 ms rounds up to a full millisecond, and the carry reaches the date,
  // giving the next midnight.
  EXPECT_EQ(PVLib::DateTimeToISO8601(PVLib::EncodeDateTime(2023, 1, 16, 23, 59, 59, 999) +
                                     0.9 / 86400000.0),
            "2023-01-17T00:00:00.000Z");
}

TEST(DateTimes, TimePointConversions) {
  using namespace std::chrono;
  const system_clock::time_point Epoch{};
  // The Unix epoch is day 25569 counted from the 1899-12-30 zero that the writer shows for 0.
  EXPECT_DOUBLE_EQ(PVLib::TimePointToDateTime(Epoch), 25569.0);
  const auto T = Epoch + milliseconds(1'673'864'430'500LL);  // 2023-01-16 10:20:30.500 UTC
  EXPECT_EQ(PVLib::DateTimeToISO8601(PVLib::TimePointToDateTime(T)), "2023-01-16T10:20:30.500Z");
  // Converting there and back gives the same time point, exact to the millisecond.
  EXPECT_EQ(PVLib::DateTimeToTimePoint(PVLib::TimePointToDateTime(T)), T);
}

// Each message echoes the input and names which part failed: the date, the time or the offset.
// Year, month and day are all required. Unlike after a bare day, text after a complete time is a
// time failure, whether a 'T' or a blank comes before the time.
TEST(DateTimes, Failures) {
  const struct {
    const char* In;
    const char* Message;
  } Cases[] = {
      {"16", "Invalid date string: 16"},
      {"2023-13-01", "Invalid date string: 2023-13-01"},
      {"abcd-01-01", "Invalid date string: abcd-01-01"},
      // Year, month and day are all required.
      {"2016", "Invalid date string: 2016"},
      {"2016-05", "Invalid date string: 2016-05"},
      {"2016-05-", "Invalid date string: 2016-05-"},
      {"201605", "Invalid date string: 201605"},
      {"2016-0519", "Invalid date string: 2016-0519"},
      {"2023-01-16T1x", "Invalid time string: 2023-01-16T1x"},
      {"2016-05-19T", "Invalid time string: 2016-05-19T"},
      {"2016-05-19T15:18:24 (approx)", "Invalid time string: 2016-05-19T15:18:24 (approx)"},
      {"2016-05-19 15:18:24 (approx)", "Invalid time string: 2016-05-19 15:18:24 (approx)"},
      {"2023-01-16T10:00+9", "Invalid time Offset string: 2023-01-16T10:00+9"},
      {"2016-05-19T10:00-03:", "Invalid time Offset string: 2016-05-19T10:00-03:"},
      {"2016-05-19T10:00-03:3", "Invalid time Offset string: 2016-05-19T10:00-03:3"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FailureOf([&] { PVLib::ISO8601ToDateTime(C.In); }), C.Message) << C.In;
}

// Keys match members regardless of case; unknown keys of any shape, nested ones included, are
// skipped. Because the text has no "leaf" key, the record made by the constructor stays.
TEST(RecordReading, MembersByCaseInsensitiveKeyUnknownIgnored) {
  auto T = TTree::FromJsonString(
      R"({"CODE":200,"Text":"t","unknown":{"a":[1,{"b":2}]},"other":[1,2],"x":null,"FLAG":true})");
  ASSERT_TRUE(T);
  EXPECT_EQ(T->code, 200);
  EXPECT_EQ(T->text, "t");
  EXPECT_TRUE(T->flag);
  ASSERT_TRUE(T->leaf);  // constructed record kept
}

// A numeric string fills a number field, and a number fills a text field as it was written, so
// 12.50 keeps its zero. " 7 " is trimmed. A list of texts takes numbers, true as "true", and null
// as "".
TEST(RecordReading, ValueConversions) {
  auto T = TTree::FromJsonString(
      R"({"code":"12.5","text":3,"leaf":{"name":12.50,"value":" 7 "},"lines":["a",1,null,true]})");
  ASSERT_TRUE(T);
  EXPECT_EQ(T->code, 12.5);
  EXPECT_EQ(T->text, "3");
  EXPECT_EQ(T->leaf->name, "12.50");  // the number as written
  EXPECT_EQ(T->leaf->value, 7);
  EXPECT_EQ(T->lines, (std::vector<std::string>{"a", "1", "", "true"}));

  // A string that does not parse as a finite number gives 0 rather than a failure: letters, a
  // comma separator, "inf", and 1E400, which overflows. An exponent and a leading '+' are
  // accepted.
  const struct {
    const char* Json;
    double Code;
  } Numbers[] = {{R"({"code":"abc"})", 0},    {R"({"code":"12,50"})", 0},
                 {R"({"code":"1e3"})", 1000}, {R"({"code":"+4"})", 4},
                 {R"({"code":"inf"})", 0},    {R"({"code":"1E400"})", 0},
                 {R"({"code":-0.25})", -0.25}};
  for (const auto& C : Numbers) EXPECT_EQ(TTree::FromJsonString(C.Json)->code, C.Code) << C.Json;
}

// The first record is read only to get a nonzero date to compare against below.
TEST(RecordReading, NullRules) {
  auto T = TTree::FromJsonString(
      R"({"code":5,"text":"t","flag":true,"created_at":"2020-01-01","lines":["a"],"leaves":[{}]})");
  ASSERT_TRUE(T);
  const PVLib::TDateTime Date = T->created_at;
  auto N = TTree::FromJsonString(
      R"({"code":null,"text":null,"flag":null,"created_at":null,"leaf":null,"lines":null,"leaves":null})");
  ASSERT_TRUE(N);
  // null resets numbers, text, flags and lists, keeps the date as constructed, and removes the
  // record.
  EXPECT_EQ(N->code, 0);
  EXPECT_EQ(N->text, "");
  EXPECT_FALSE(N->flag);
  EXPECT_EQ(N->created_at, 0);  // stays as constructed
  EXPECT_FALSE(N->leaf);        // null makes the constructed record absent
  EXPECT_TRUE(N->lines.empty());
  EXPECT_TRUE(N->leaves.empty());
  EXPECT_NE(Date, 0);

  // An empty or blank date text reads like null.
  auto B = TTree::FromJsonString(R"({"created_at":"2020-01-01","created_at":"  "})");
  ASSERT_TRUE(B);
  // The repeated key's blank text counts as null, so the date set by the first key stays: the same
  // 2020-01-01 as Date.
  EXPECT_EQ(B->created_at, Date);
}

// A repeated key replaces rather than merges: the second "leaf" object builds a new record without
// the first's name, and the second list replaces the first.
TEST(RecordReading, NestedObjectsAndArraysRebuild) {
  auto T = TTree::FromJsonString(
      R"({"leaf":{"name":"a"},"leaf":{"value":2},"leaves":[{"name":"x"},null,{"name":"y"}],)"
      R"("leaves":[{"name":"z"}],"lines":["p"],"lines":["q","r"]})");
  ASSERT_TRUE(T);
  EXPECT_EQ(T->leaf->name, "");  // the second object replaced the first
  EXPECT_EQ(T->leaf->value, 2);
  ASSERT_EQ(T->leaves.size(), 1u);
  EXPECT_EQ(T->leaves[0]->name, "z");
  EXPECT_EQ(T->lines, (std::vector<std::string>{"q", "r"}));

  // A null list element is kept as an empty slot, not dropped.
  auto L = TTree::FromJsonString(R"({"leaves":[{"name":"x"},null]})");
  ASSERT_EQ(L->leaves.size(), 2u);
  EXPECT_FALSE(L->leaves[1]);
  EXPECT_EQ(TLeaf::FromJsonString(R"({"name":"n"})")->name, "n");
  // An object for a field that is no record is ignored.
  EXPECT_EQ(TTree::FromJsonString(R"({"text":{"a":1},"code":1})")->text, "");
}

// An array given for a number, text or record field names the field and the type it holds (Double,
// string or the record's type). A scalar given for a record or a list gives an "Internal:" message
// naming the field and its owning type. A bad date passes on the date reader's own message.
TEST(RecordReading, TypeMismatchFailures) {
  const struct {
    const char* Json;
    const char* Message;
  } Cases[] = {
      {R"({"code":[1]})",
       "Cannot set value for field code as it is expected to be an array instead of Double"},
      {R"({"text":[]})",
       "Cannot set value for field text as it is expected to be an array instead of string"},
      {R"({"leaf":[]})",
       "Cannot set value for field leaf as it is expected to be an array instead of TLeaf"},
      {R"({"leaf":"x"})",
       "Internal: Value x cannot be converted to be assigned to field leaf in type TTree"},
      {R"({"leaves":5})",
       "Internal: Value 5 cannot be converted to be assigned to field leaves in type TTree"},
      {R"({"lines":"a"})",
       "Internal: Value a cannot be converted to be assigned to field lines in type TTree"},
      {R"({"leaves":["s"]})",
       "Internal: Value s cannot be converted to be assigned to field leaves in type TTree"},
      {R"({"created_at":"20"})", "Invalid date string: 20"},
      // A failure inside a nested object is reported, not swallowed.
      {R"({"leaf":{"value":[1]}})",
       "Cannot set value for field value as it is expected to be an array instead of Double"},
      {R"({"leaves":[{"name":[]}]})",
       "Cannot set value for field name as it is expected to be an array instead of string"},
  };
  // Json is streamed so that a failed row shows its input.
  for (const auto& C : Cases)
    EXPECT_EQ(FailureOf([&] { TTree::FromJsonString(C.Json); }), C.Message) << C.Json;

  // The message names the JSON key, not the member, where the two are spelled apart.
  const struct {
    // Each row reads a different record type through an instantiation of Read.
    void (*Read)(std::string_view);
    const char* Json;
    const char* Message;
  } Keys[] = {
      {&Read<PVCharge::TPVChargeItem>, R"({"amount":[1]})",
       "Cannot set value for field amount as it is expected to be an array instead of Double"},
      {&Read<PVCharge::TPVCharge>, R"({"metadata":[]})",
       "Cannot set value for field metadata as it is expected to be an array instead of "
       "TPVMetadata"},
      {&Read<PVCarnet::TPVCarnet>, R"({"expire_at":["2030-01-01"]})",
       "Cannot set value for field expire_at as it is expected to be an array instead of string"},
  };
  // These rows cover keys such as expire_at that the message must show exactly as they are spelled
  // in the JSON.
  for (const auto& K : Keys) EXPECT_EQ(FailureOf([&] { K.Read(K.Json); }), K.Message) << K.Json;
}

// An echoed value is cut to 64 characters plus "...", counted over the whole text. "2023-01-16T1"
// is 12 characters, so 52 of the x's remain; "2023-01-16T10:00+9" is 18, leaving 46.
TEST(RecordReading, NoFailureEchoesALongValue) {
  const std::string Long(5000, 'x');
  const std::string Cut = Long.substr(0, 64) + "...";
  const struct {
    const char* Member;
    std::string Value, Message;
  } Cases[] = {
      {"leaf", Long,
       "Internal: Value " + Cut +
           " cannot be converted to be assigned to field leaf in type TTree"},
      {"created_at", Long, "Invalid date string: " + Cut},
      {"created_at", "2023-01-16T1" + Long,
       "Invalid time string: 2023-01-16T1" + Long.substr(0, 52) + "..."},
      {"created_at", "2023-01-16T10:00+9" + Long,
       "Invalid time Offset string: 2023-01-16T10:00+9" + Long.substr(0, 46) + "..."},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(
        FailureOf([&] {
          // Builds {"<member>":"<value>"} with the long value as a string.
          TTree::FromJsonString(std::string(R"({")") + C.Member + R"(":")" + C.Value + R"("})");
        }),
        C.Message)
        << C.Member;
}

// Both texts hold a member that would fail mapping, but they are not valid JSON, and the reported
// message is the parse failure instead of the mapping one.
TEST(RecordReading, MalformedTextWinsOverAMappingFailure) {
  EXPECT_EQ(FailureOf([] { TTree::FromJsonString(R"({"code":[1]},)"); }),
            "The input value is not a valid Object");
  EXPECT_EQ(FailureOf([] { TTree::FromJsonString(R"({"leaf":"x", "code": )"); }),
            "The input value is not a valid Object");
}

// Empty, blank or null text gives no record. Anything other than exactly one object fails with one
// message, including trailing text, two objects, single quotes and a truncated literal.
TEST(RecordReading, GenericVariantOnNonObjects) {
  for (const char* Absent : {"", "   ", "\n\t", "null", " null "})
    EXPECT_FALSE(TTree::FromJsonString(Absent)) << Absent;
  for (const char* Bad :
       {"[]", "[{}]", "1", "\"s\"", "true", "{", "{\"code\":1", "{} x", "{}{}", "nul", "{'a':1}"})
    EXPECT_EQ(FailureOf([&] { TTree::FromJsonString(Bad); }),
              "The input value is not a valid Object")
        << Bad;
  // The view's length of 4 keeps the NUL and the byte after it, so that text counts as trailing
  // text after the object.
  EXPECT_EQ(FailureOf([] { TTree::FromJsonString(std::string_view("{}\0x", 4)); }),
            "The input value is not a valid Object");
  // Whitespace around a single object is accepted.
  EXPECT_TRUE(TTree::FromJsonString("  {}  "));
}

// The helper-based reader differs: null and non-object JSON give "Invalid class typecast", and
// empty or blank text is a JSON syntax failure rather than an absent record.
TEST(RecordReading, HelperVariantOnNonObjects) {
  using PVErrorMessage::TErrorMessageClass;
  for (const char* NotObject : {"null", "[]", "1", "\"s\"", "false"})
    EXPECT_EQ(FailureOf([&] { TErrorMessageClass::FromJsonString(NotObject); }),
              "Invalid class typecast")
        << NotObject;
  for (const char* Bad : {"", "  ", "{", "<html>"})
    EXPECT_NE(FailureOf([&] { TErrorMessageClass::FromJsonString(Bad); }).find("not valid JSON"),
              std::string::npos)
        << Bad;
  // Non-ASCII text reads back intact, and PVObjectToJson writes the same text as the record's own
  // writer.
  auto E = PVLib::PVJsonToObject<TErrorMessageClass>(
      R"({"code":400,"error":"validation_error","error_description":"Cobrança não encontrada"})");
  ASSERT_TRUE(E);
  EXPECT_EQ(E->error_description, "Cobrança não encontrada");
  EXPECT_EQ(PVLib::PVObjectToJson(*E), E->ToJsonString());
}

// Without the key, the nested description keeps the empty record it was made with; null removes
// it.
TEST(ErrorRecords, NestedDescriptionNullVersusMissing) {
  using PVErrorMessage::TError500Class;
  auto Missing = TError500Class::FromJsonString(R"({"code":500})");
  ASSERT_TRUE(Missing && Missing->error_description);
  EXPECT_EQ(Missing->error_description->message, "");
  auto Null = TError500Class::FromJsonString(R"({"code":500,"error_description":null})");
  ASSERT_TRUE(Null);
  EXPECT_FALSE(Null->error_description);
  auto Full = TError500Class::FromJsonString(
      R"({"code":500,"error":"e","error_description":{"message":"m","property":"p"}})");
  EXPECT_EQ(Full->ToJsonString(),
            R"({"code":500,"error":"e","error_description":{"message":"m","property":"p"}})");
}

// sandbox() is false when the answer does not set it. Text members that are not given are written
// as "", and "sandbox" comes last, after token_type.
TEST(TokenRecord, WritesTheEnvironmentLast) {
  auto T = PVRequest::TAuthTokenClass::FromJsonString(
      R"({"access_token":"a","expires_in":600,"token_type":"Bearer"})");
  ASSERT_TRUE(T);
  EXPECT_FALSE(T->sandbox());
  EXPECT_EQ(T->ToJsonString(),
            R"({"access_token":"a","expire_at":"","expires_in":600,"refresh_token":"",)"
            R"("token_type":"Bearer","sandbox":false})");
}

// PVStripNullKey removes every null member with that key at any depth and also removes the comma
// next to it. Key and null match regardless of case. The member is kept when it is the object's
// only one, as the third case shows.
TEST(KeyStripping, RemovesMembersAndKeepsValidJson) {
  EXPECT_EQ(PVLib::PVStripNullKey(R"({"a":1,"discount":null,"b":2})", "discount"),
            R"({"a":1,"b":2})");
  EXPECT_EQ(PVLib::PVStripNullKey(R"({"a":1,"discount":null})", "discount"), R"({"a":1})");
  EXPECT_EQ(PVLib::PVStripNullKey(R"({"discount":null})", "discount"), R"({"discount":null})");
  EXPECT_EQ(PVLib::PVStripNullKey(R"({"DISCOUNT":NULL,"b":2})", "discount"), R"({"b":2})");
  // Every depth, every occurrence.
  EXPECT_EQ(
      PVLib::PVStripNullKey(R"({"x":{"discount":null,"c":1},"discount":null,"d":0})", "discount"),
      R"({"x":{"c":1},"d":0})");
  // PVStripBlankKey removes only an empty string; a string of spaces stays.
  EXPECT_EQ(PVLib::PVStripBlankKey(R"({"custom_id":"","notification_url":"u"})", "custom_id"),
            R"({"notification_url":"u"})");
  EXPECT_EQ(PVLib::PVStripBlankKey(R"({"a":1,"custom_id":""})", "custom_id"), R"({"a":1})");
  EXPECT_EQ(PVLib::PVStripBlankKey(R"({"a":1,"custom_id":"  "})", "custom_id"),
            R"({"a":1,"custom_id":"  "})");
  // PVIsBlank counts spaces, tabs, CR and LF as blank.
  EXPECT_TRUE(PVLib::PVIsBlank(" \t\r\n"));
  EXPECT_FALSE(PVLib::PVIsBlank(" x "));
}

// The same results must hold under both separators. Halves round away from zero: 0.005 gives 1 and
// -0.015 gives -2. 10.005 and 1.005 are stored slightly below the half as doubles, yet they give
// 1001 and 101. NaN and infinity give 0 cents.
TEST(Money, LocaleIndependentCents) {
  for (char Sep : {'.', ','}) {
    const PagvelaTest::TDecimalSeparatorScope Separator(Sep);
    const struct {
      double Amount, Cents;
    } ToCents[] = {{15, 1500},
                   {151.52, 15152},
                   {10.005, 1001},
                   {-3.5, -350},
                   {0.004, 0},
                   {0.005, 1},
                   {1.005, 101},
                   {0, 0},
                   {1e13, 1e15},
                   {-0.015, -2},
                   {std::numeric_limits<double>::quiet_NaN(), 0},
                   {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& C : ToCents) EXPECT_EQ(PVLib::PVAmountToCents(C.Amount), C.Cents) << C.Amount;
    const struct {
      double Cents, Amount;
    } ToAmount[] = {{1500, 15},   {15152, 151.52},
                    {5, 0.05},    {1234.5, 12.345},
                    {-350, -3.5}, {std::numeric_limits<double>::infinity(), 0}};
    // Cents are divided by 100, so 1234.5 gives 12.345; an infinite input gives 0.
    for (const auto& C : ToAmount) EXPECT_DOUBLE_EQ(PVLib::PVCentsToAmount(C.Cents), C.Amount);
  }
}

// StrToFloat trims blanks and accepts only the current separator. StrToInt rejects any fraction
// and values outside integer range. Set switches the separator partway through, so "1,5" then
// parses and "1.5" fails.
TEST(RegionalNumbers, ReadingFieldsAndTheirMessages) {
  PagvelaTest::TDecimalSeparatorScope Separator('.');
  EXPECT_EQ(PVLib::StrToFloat(" 12.0 "), 12);
  EXPECT_EQ(PVLib::StrToFloat("-1e3"), -1000);
  EXPECT_EQ(FailureOf([] { PVLib::StrToFloat("abc"); }),
            "'abc' is not a valid floating point value");
  EXPECT_EQ(FailureOf([] { PVLib::StrToFloat("1,5"); }),
            "'1,5' is not a valid floating point value");
  EXPECT_EQ(FailureOf([] { PVLib::StrToFloat(""); }), "'' is not a valid floating point value");
  EXPECT_EQ(FailureOf([] { PVLib::StrToInt("12.0"); }), "'12.0' is not a valid integer value");
  EXPECT_EQ(FailureOf([] { PVLib::StrToInt("1.5"); }), "'1.5' is not a valid integer value");
  EXPECT_EQ(FailureOf([] { PVLib::StrToInt("99999999999"); }),
            "'99999999999' is not a valid integer value");
  EXPECT_EQ(PVLib::StrToInt("-5"), -5);
  Separator.Set(',');
  EXPECT_EQ(PVLib::StrToFloat("1,5"), 1.5);
  EXPECT_EQ(FailureOf([] { PVLib::StrToFloat("1.5"); }),
            "'1.5' is not a valid floating point value");
  EXPECT_EQ(PVLib::FloatToStr(123456), "123456");
}

// An EPVException passing through WithErrorLabel gets the label in front of its message but keeps
// its HTTP status, error and description. Another exception becomes a labelled message, as "boom"
// does below.
TEST(Labels, WrappingKeepsStatusAndApiFields) {
  try {
    PVLib::WithErrorLabel("ChargeGet Error: ", []() -> int {
      throw EPVException("Cobrança não encontrada", 400, "validation_error",
                         "Cobrança não encontrada");
    });
    // Reached only if the wrapped call returns without throwing.
    FAIL();
  } catch (const EPVException& E) {
    EXPECT_STREQ(E.what(), "ChargeGet Error: Cobrança não encontrada");
    EXPECT_EQ(E.HttpStatus(), 400);
    EXPECT_EQ(E.Error(), "validation_error");
    EXPECT_EQ(E.ErrorDescription(), "Cobrança não encontrada");
  }
  EXPECT_EQ(FailureOf([] {
              PVLib::WithErrorLabel("X Error: ", []() -> int { throw std::runtime_error("boom"); });
            }),
            "X Error: boom");
}

/// @file
/// Shared foundation of the Pagvela client: date-times, number formatting,
/// the library's exception, the record <-> JSON mapping and the money helpers.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// Date-times, numbers, the exception, the JSON mapping and the money helpers.
namespace PVLib {

// ---------------------------------------------------------------------------
// Date-times

/// A date-time: days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

/// The calendar parts of a TDateTime; the defaults are the day count 0.
struct TDateTimeParts {
  /// Year, 1 to 9999.
  int Year = 1899;
  /// Month, 1 to 12.
  int Month = 12;
  /// Day of the month, from 1.
  int Day = 30;
  /// Hour, 0 to 23.
  int Hour = 0;
  /// Minute, 0 to 59.
  int Minute = 0;
  /// Second, 0 to 59.
  int Second = 0;
  /// Millisecond, 0 to 999.
  int Millisecond = 0;
};

/// Builds a date-time from calendar parts.
/// @throws EPVException "Invalid argument to date encode" for out-of-range parts.
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0,
                         int ASecond = 0, int AMillisecond = 0);
/// Splits a date-time into calendar parts, rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime AValue);

/// An instant as a date-time. The day count is taken on the same time line as
/// system_clock (no zone shift).
TDateTime TimePointToDateTime(std::chrono::system_clock::time_point ATime);
/// A date-time as an instant, on system_clock's time line (no zone shift).
std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime AValue);
/// The current local wall-clock date-time.
TDateTime Now();

/// `YYYY-MM-DDTHH:MM:SS.mmmZ`, the value written as stored.
std::string DateTimeToISO8601(TDateTime AValue);
/// The reader of answer date-times: ISO 8601 with optional offset (converted to
/// UTC), a blank or 'T' between date and time. Year, month and day are required
/// and text after the day is ignored, as is text after a blank that does not
/// begin with a time.
/// @throws EPVException `Invalid date string: <text>`, `Invalid time string: <text>` or
///   `Invalid time Offset string: <text>`; a text longer than 64 characters is
///   quoted as its first 64 and "...".
TDateTime ISO8601ToDateTime(std::string_view AText);

// ---------------------------------------------------------------------------
// Regional number settings

/// Regional number settings (process-wide).
struct TFormatSettings {
  /// Decimal separator of FloatToStr and StrToFloat.
  char DecimalSeparator = '.';
};
/// The process-wide number settings. Initialised from the environment's numeric
/// locale at start; settable. JSON text never depends on them.
TFormatSettings& FormatSettings();

/// General format, 15 significant digits, with FormatSettings().DecimalSeparator.
std::string FloatToStr(double AValue);
/// The same with a given separator ('.' gives the JSON form).
std::string FloatToStr(double AValue, char ADecimalSeparator);
/// Reads a decimal number written with the regional separator; blanks around it
/// allowed.
/// @throws EPVException ``'<text>' is not a valid floating point value``.
double StrToFloat(std::string_view AText);
/// Reads a whole 32-bit number; blanks around it and a leading '+' allowed.
/// @throws EPVException ``'<text>' is not a valid integer value``.
int32_t StrToInt(std::string_view AText);

// ---------------------------------------------------------------------------
// Failures

/// The library's failure. what() is the readable message; the HTTP status and
/// the API's error fields travel with it through every label wrapping.
class EPVException : public std::runtime_error {
 public:
  /// A failure with its message and, for an API answer, the status and error fields.
  explicit EPVException(const std::string& AMessage, int AHttpStatus = 0, std::string AError = {},
                        std::string AErrorDescription = {});
  /// The same failure under another message (a label in front, say).
  EPVException(const std::string& AMessage, const EPVException& AFrom);
  /// The HTTP status of the answer that failed; 0 when no answer was involved.
  int HttpStatus() const noexcept { return FHttpStatus; }
  /// The API's `error` field, when its error body had one.
  const std::string& Error() const noexcept { return FError; }
  /// The API's `error_description` (or nested message), when its error body had one.
  const std::string& ErrorDescription() const noexcept { return FErrorDescription; }

 private:
  int FHttpStatus;
  std::string FError;
  std::string FErrorDescription;
};

/// What kind of transport failure ended a request.
enum class TTransportKind : uint8_t {
  Connect,   ///< No connection: refused, unreachable, name not resolved.
  Tls,       ///< The TLS handshake or the server's certificate failed.
  Timeout,   ///< A time limit ran out (connect, stall or the whole exchange).
  Broken,    ///< The connection broke while sending or receiving.
  TooLarge,  ///< The answer is larger than the limit.
  Other      ///< Anything else: a bad CA file, a refused header value, ...
};

/// No answer came: connection, TLS, time-out, broken connection, too large.
class EPVTransportError : public EPVException {
 public:
  /// ACode is libcurl's CURLcode (0 when the failure is not libcurl's);
  /// ARequestSent tells whether any byte of the request may have left.
  EPVTransportError(const std::string& AMessage, int ACode, TTransportKind AKind,
                    bool ARequestSent);
  /// The same failure under another message.
  EPVTransportError(const std::string& AMessage, const EPVTransportError& AFrom);
  /// libcurl's CURLcode; 0 when the failure is not libcurl's.
  int Code() const noexcept { return FCode; }
  /// The kind of failure.
  TTransportKind Kind() const noexcept { return FKind; }
  /// Whether the request may have reached the server.
  bool RequestSent() const noexcept { return FRequestSent; }

 private:
  int FCode;
  TTransportKind FKind;
  bool FRequestSent;
};

/// The API answered outside 2xx; HttpStatus(), Error() and ErrorDescription() hold
/// the answer.
class EPVApiError : public EPVException {
 public:
  using EPVException::EPVException;
};

/// The API refused the authorization (an answer outside 2xx to it).
class EPVAuthError : public EPVException {
 public:
  using EPVException::EPVException;
};

/// Runs AAction; any exception leaves as EPVException(APrefix + message), keeping
/// its type (EPVTransportError, EPVApiError, EPVAuthError), the status and the API
/// fields. APrefix is the whole label, e.g. "ChargeGet Error: ".
/// @return What AAction returns.
/// @throws EPVException APrefix followed by the caught message ("unknown failure" for
///   an exception that is no std::exception).
template <class F>
auto WithErrorLabel(std::string_view APrefix, F&& AAction) -> decltype(AAction());
/// Inside a catch block: rethrows the current exception under APrefix.
/// @throws EPVException always, as WithErrorLabel does.
[[noreturn]] void RethrowWithLabel(std::string_view APrefix);

// ---------------------------------------------------------------------------
// Record mapping

/// The value type of a record member.
enum class TFieldKind : uint8_t {
  Text,        ///< `std::string`, a JSON string.
  Float,       ///< `double`, a JSON number.
  DateTime,    ///< TDateTime, an ISO 8601 JSON string.
  Boolean,     ///< `bool`, true or false.
  Record,      ///< A nested record in a `std::unique_ptr`, an object or null.
  RecordList,  ///< Records in a `std::vector` of `std::unique_ptr`, an array of objects.
  TextList     ///< `std::vector<std::string>`, an array of strings.
};

struct TRecordInfo;

/// One member of a record's field list.
struct TFieldInfo {
  /// Member name; the JSON key is it with the first letter lowered.
  std::string_view Name;
  /// The member's value type.
  TFieldKind Kind;
  /// Address of the member inside the record.
  void* (*Member)(void* AObject);
  /// Record / RecordList: the nested class.
  const TRecordInfo& (*ElementInfo)();
  /// `sizeof` of the member's type.
  std::size_t Size;
  /// `alignof` of the member's type.
  std::size_t Align;
  /// Record: whether the member holds a record.
  bool (*Holds)(const void* AMember);
};

/// A record class's field list and the type-erased operations the mapping needs.
/// A record declares PV_RECORD(Class) in its body and defines its field list once
/// with PV_DEFINE_RECORD in its source; the same list drives writing and reading.
struct TRecordInfo {
  /// The class name, as used in conversion messages.
  std::string_view ClassName;
  /// The members in declaration order, which is the JSON key order.
  std::span<const TFieldInfo> Fields;
  /// Creates a record with its default constructor.
  void* (*Create)();
  /// Deletes a record made by Create.
  void (*Destroy)(void* AObject);
  /// The record held by a `std::unique_ptr<T>` member.
  void* (*PtrGet)(const void* APtr);
  /// Replaces the record held by a `std::unique_ptr<T>` member, taking ownership.
  void (*PtrReset)(void* APtr, void* AObject);
  /// The element count of a `std::vector<std::unique_ptr<T>>` member.
  std::size_t (*ListSize)(const void* AList);
  /// One element of a `std::vector<std::unique_ptr<T>>` member.
  void* (*ListAt)(const void* AList, std::size_t AIndex);
  /// Empties a `std::vector<std::unique_ptr<T>>` member.
  void (*ListClear)(void* AList);
  /// Appends a record to a `std::vector<std::unique_ptr<T>>` member, taking ownership.
  void (*ListAppend)(void* AList, void* AObject);
  /// Bytes a new record takes with the records its constructor creates; what
  /// reading counts against its budget.
  std::size_t Footprint;
};

/// @cond INTERNAL
namespace Detail {

template <class C, class V>
C ClassOfMember(V C::*);
template <class C, class V>
V ValueOfMember(V C::*);

template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T> > : std::true_type {
  using Element = T;
};
template <class T>
struct IsRecordVector : std::false_type {};
template <class T>
struct IsRecordVector<std::vector<std::unique_ptr<T> > > : std::true_type {
  using Element = T;
};

template <auto M>
void* MemberAddress(void* AObject) {
  using C = decltype(ClassOfMember(M));
  return &(static_cast<C*>(AObject)->*M);
}

template <class T>
const TRecordInfo& InfoOf() {
  return T::RecordInfo();
}

struct NoRecord {
  static const TRecordInfo& RecordInfo();
};

template <class V>
bool HoldsRecord(const void* AMember) {
  if constexpr (IsUniquePtr<V>::value)
    return static_cast<const V*>(AMember)->get() != nullptr;
  else
    return false;
}

template <auto M>
constexpr TFieldInfo FieldOf(std::string_view AName, TFieldKind AKind,
                             const TRecordInfo& (*AElementInfo)()) {
  using V = decltype(ValueOfMember(M));
  return {AName, AKind, &MemberAddress<M>, AElementInfo, sizeof(V), alignof(V), &HoldsRecord<V>};
}

// Kind deduced from the member's type; date-times are doubles too, so they are
// declared with MakeDateField.
template <auto M>
constexpr TFieldInfo MakeField(std::string_view AName) {
  using V = decltype(ValueOfMember(M));
  if constexpr (std::is_same_v<V, std::string>) {
    return FieldOf<M>(AName, TFieldKind::Text, &InfoOf<NoRecord>);
  } else if constexpr (std::is_same_v<V, double>) {
    return FieldOf<M>(AName, TFieldKind::Float, &InfoOf<NoRecord>);
  } else if constexpr (std::is_same_v<V, bool>) {
    return FieldOf<M>(AName, TFieldKind::Boolean, &InfoOf<NoRecord>);
  } else if constexpr (std::is_same_v<V, std::vector<std::string> >) {
    return FieldOf<M>(AName, TFieldKind::TextList, &InfoOf<NoRecord>);
  } else if constexpr (IsUniquePtr<V>::value) {
    return FieldOf<M>(AName, TFieldKind::Record, &InfoOf<typename IsUniquePtr<V>::Element>);
  } else if constexpr (IsRecordVector<V>::value) {
    return FieldOf<M>(AName, TFieldKind::RecordList, &InfoOf<typename IsRecordVector<V>::Element>);
  } else {
    static_assert(sizeof(V) == 0, "unsupported record field type");
  }
}

template <auto M>
constexpr TFieldInfo MakeDateField(std::string_view AName) {
  static_assert(std::is_same_v<decltype(ValueOfMember(M)), double>, "a date-time is a TDateTime");
  return FieldOf<M>(AName, TFieldKind::DateTime, &InfoOf<NoRecord>);
}

/// Why AFields is not every member of the record at AObject in declaration order, or empty.
inline std::string FieldListFault(std::span<const TFieldInfo> AFields, void* AObject,
                                  std::size_t ASize, std::size_t AAlign) {
  const auto Quoted = [](std::string_view AName) { return "'" + std::string(AName) + "'"; };
  const auto OffsetOf = [&](const TFieldInfo& AField) {
    return static_cast<std::size_t>(static_cast<const std::byte*>(AField.Member(AObject)) -
                                    static_cast<const std::byte*>(AObject));
  };
  for (std::size_t I = 1; I < AFields.size(); ++I) {
    if (OffsetOf(AFields[I]) <= OffsetOf(AFields[I - 1]))
      return Quoted(AFields[I].Name) + " is listed after " + Quoted(AFields[I - 1].Name) +
             " but declared before it (or listed twice)";
  }
  // ASize is 0 for a class without members.
  if (AFields.empty()) return ASize == 0 ? "" : "no member is listed";
  // Members are laid out one after the other, each only padded to its own
  // alignment; a gap wider than that holds a member the list leaves out.
  if (OffsetOf(AFields.front()) != 0)
    return "a member declared before " + Quoted(AFields.front().Name) + " is not listed";
  for (std::size_t I = 1; I < AFields.size(); ++I) {
    const std::size_t End = OffsetOf(AFields[I - 1]) + AFields[I - 1].Size;
    if (OffsetOf(AFields[I]) - End >= AFields[I].Align)
      return "a member declared between " + Quoted(AFields[I - 1].Name) + " and " +
             Quoted(AFields[I].Name) + " is not listed";
  }
  if (ASize - (OffsetOf(AFields.back()) + AFields.back().Size) >= AAlign)
    return "a member declared after " + Quoted(AFields.back().Name) + " is not listed";
  return {};
}

// A field list that drifted from the members would silently leave a member
// unread and unwritten; it is a fault of the program, so it stops it.
template <class T>
TRecordInfo MakeRecordInfo(std::string_view AClassName, std::span<const TFieldInfo> AFields) {
  {
    T Probe;
    const std::string Fault =
        FieldListFault(AFields, &Probe, std::is_empty_v<T> ? 0 : sizeof(T), alignof(T));
    if (!Fault.empty()) {
      std::fprintf(stderr, "Pagvela: the field list of %.*s does not match its members: %s\n",
                   static_cast<int>(AClassName.size()), AClassName.data(), Fault.c_str());
      std::abort();
    }
  }
  TRecordInfo R{};
  R.ClassName = AClassName;
  R.Fields = AFields;
  {
    T Probe;
    R.Footprint = sizeof(T);
    // Only records the constructor made are looked at: they form a tree, so
    // this cannot come back to T.
    for (const TFieldInfo& F : AFields)
      if (F.Kind == TFieldKind::Record && F.Holds(F.Member(&Probe)))
        R.Footprint += F.ElementInfo().Footprint;
  }
  R.Create = []() -> void* { return new T(); };
  R.Destroy = [](void* O) { delete static_cast<T*>(O); };
  R.PtrGet = [](const void* P) -> void* {
    return static_cast<const std::unique_ptr<T>*>(P)->get();
  };
  R.PtrReset = [](void* P, void* O) {
    static_cast<std::unique_ptr<T>*>(P)->reset(static_cast<T*>(O));
  };
  R.ListSize = [](const void* L) {
    return static_cast<const std::vector<std::unique_ptr<T> >*>(L)->size();
  };
  R.ListAt = [](const void* L, std::size_t I) -> void* {
    return (*static_cast<const std::vector<std::unique_ptr<T> >*>(L))[I].get();
  };
  R.ListClear = [](void* L) { static_cast<std::vector<std::unique_ptr<T> >*>(L)->clear(); };
  R.ListAppend = [](void* L, void* O) {
    std::unique_ptr<T> Owned(static_cast<T*>(O));
    static_cast<std::vector<std::unique_ptr<T> >*>(L)->push_back(std::move(Owned));
  };
  return R;
}

// Type-erased engine of the mapping.
std::string WriteRecord(const TRecordInfo& AInfo, const void* ARecord);
void AppendRecord(std::string& AOut, const TRecordInfo& AInfo, const void* ARecord);
// AGeneric: empty/blank/"null" give nullptr, other non-objects fail with
// "The input value is not a valid Object"; helper variant fails with
// "Invalid class typecast" on well-formed non-objects. Nesting deeper than
// 512 levels is malformed text; a text that would build more than
// MaxReadBytes of records is refused.
inline constexpr std::size_t MaxReadBytes = 128u << 20;
void* ReadRecord(const TRecordInfo& AInfo, std::string_view AJson, bool AGeneric);

template <class T>
std::unique_ptr<T> ReadGeneric(std::string_view AJson) {
  return std::unique_ptr<T>(static_cast<T*>(ReadRecord(T::RecordInfo(), AJson, true)));
}

}  // namespace Detail
/// @endcond

/// The writing half of the helper pair: identical text to ToJsonString.
template <class T>
std::string PVObjectToJson(const T& AObject) {
  return Detail::WriteRecord(T::RecordInfo(), &AObject);
}
/// The reading half of the helper pair: a new record of class T; the caller owns it.
/// Unlike the generic FromJsonString, blank text and `null` are failures too.
/// Objects and arrays nested deeper than 512 levels are refused as text that does
/// not parse (reason `nesting deeper than 512 levels`); a text that would build
/// more than 128 MiB of records is refused as too large.
/// @throws EPVException "Invalid class typecast" on well-formed non-objects,
///   `The input value is not valid JSON: <reason>` on text that does not parse, or a
///   conversion failure of a member (see @ref mapping_errors "Mapping failures").
template <class T>
std::unique_ptr<T> PVJsonToObject(std::string_view AJsonString) {
  return std::unique_ptr<T>(
      static_cast<T*>(Detail::ReadRecord(T::RecordInfo(), AJsonString, false)));
}

/// Key stripping: removes every occurrence of each text from AJson, one text
/// after the other, ignoring ASCII letter case.
std::string PVRemoveTexts(std::string AJson, std::initializer_list<std::string_view> ATexts);
/// `"key":null,` then `,"key":null`: drops an absent nested record's member.
std::string PVStripNullKey(std::string AJson, std::string_view AKey);
/// `"key":"",`, `"key":null,`, `,"key":""`, `,"key":null`: drops a blank text member.
std::string PVStripBlankKey(std::string AJson, std::string_view AKey);
/// True when AText is empty once characters of code 32 or less are trimmed.
bool PVIsBlank(std::string_view AText);
/// Trims characters of code 32 or less at both ends.
std::string_view PVTrim(std::string_view AText);

// ---------------------------------------------------------------------------
// Money

/// Whole cents, rounded half away from zero on the amount's 15-digit decimal value.
/// Locale-independent; never fails (a non-finite input gives 0).
double PVAmountToCents(double AAmount);
/// Cents / 100. Locale-independent; never fails (a non-finite input gives 0).
double PVCentsToAmount(double ACents);

// ---------------------------------------------------------------------------

template <class F>
auto WithErrorLabel(std::string_view APrefix, F&& AAction) -> decltype(AAction()) {
  try {
    return AAction();
  } catch (...) {
    RethrowWithLabel(APrefix);
  }
}

}  // namespace PVLib

/// Declares the mapping members of a record class: ToJsonString, FromJsonString
/// and RecordInfo (public).
#define PV_RECORD(Class)                                                      \
 public:                                                                      \
  std::string ToJsonString() const;                                           \
  static std::unique_ptr<Class> FromJsonString(std::string_view AJsonString); \
  static const ::PVLib::TRecordInfo& RecordInfo()

/// A field whose key is the member's name with the first letter lowered.
#define PV_FIELD(Member) ::PVLib::Detail::MakeField<&Self::Member>(#Member)
/// A TDateTime field, written and read as ISO 8601 text; key as for PV_FIELD.
#define PV_DATE_FIELD(Member) ::PVLib::Detail::MakeDateField<&Self::Member>(#Member)
/// A field whose JSON key is not the member's name.
#define PV_FIELD_KEY(Member, Key) ::PVLib::Detail::MakeField<&Self::Member>(Key)

/// Defines RecordInfo() from the field list; the read/write pair is defined by
/// PV_GENERIC_JSON or PV_HELPER_JSON.
/// At first use, a list that is not every member in declaration order aborts the program.
#define PV_DEFINE_RECORD(Class, ...)                                                 \
  const ::PVLib::TRecordInfo& Class::RecordInfo() {                                  \
    using Self = Class;                                                              \
    static const ::PVLib::TFieldInfo Fields[] = {__VA_ARGS__};                       \
    static const ::PVLib::TRecordInfo Info = ::PVLib::Detail::MakeRecordInfo<Class>( \
        #Class, std::span<const ::PVLib::TFieldInfo>(Fields));                       \
    return Info;                                                                     \
  }

/// Defines the generic read/write pair: blank text and `null` read as nullptr,
/// other non-objects fail with "The input value is not a valid Object", as does
/// text nested deeper than 512 levels.
#define PV_GENERIC_JSON(Class)                                                 \
  std::string Class::ToJsonString() const {                                    \
    return ::PVLib::Detail::WriteRecord(RecordInfo(), this);                   \
  }                                                                            \
  std::unique_ptr<Class> Class::FromJsonString(std::string_view AJsonString) { \
    return ::PVLib::Detail::ReadGeneric<Class>(AJsonString);                   \
  }

/// Defines the read/write pair through PVObjectToJson and PVJsonToObject.
#define PV_HELPER_JSON(Class)                                                  \
  std::string Class::ToJsonString() const {                                    \
    return ::PVLib::PVObjectToJson(*this);                                     \
  }                                                                            \
  std::unique_ptr<Class> Class::FromJsonString(std::string_view AJsonString) { \
    return ::PVLib::PVJsonToObject<Class>(AJsonString);                        \
  }

#endif  // C++20

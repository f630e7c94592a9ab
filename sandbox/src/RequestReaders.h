#pragma once

// Readers of request bodies: each checks what the provider checks and refuses
// with its Portuguese message by throwing TApiError.

#include "Answers.h"
#include "Records.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PagvelaSandbox::Detail {

using TValue = rapidjson::Value;

rapidjson::Document ParseObject(std::string_view ABody);
const TValue* Member(const TValue& AObject, const char* AKey);
// A whole number, written as an integer or as a float with no fraction; else nullopt.
std::optional<int64_t> Integral(const TValue& AValue);
// Missing or null gives nullopt; a value of another kind is refused with AMessage.
std::optional<std::string> Text(const TValue& AObject, const char* AKey, std::string_view AMessage);
bool IsBlank(const std::optional<std::string>& AText);
// A path segment of digits only, else -1.
int64_t ParseID(std::string_view ASegment);

struct TItemsRead {
  std::vector<TItem> Items;
  int64_t Total = 0;
};
TItemsRead ReadItems(const TValue& ABody);

struct TMetadataRead {
  bool HasCustomID = false, HasNotificationUrl = false;
  std::optional<std::string> CustomID, NotificationUrl;
};
// The metadata keys of an update body; the keys sent, and only those, change.
TMetadataRead ReadMetadataFields(const TValue& AObject);
// The optional "metadata" object of a creation body.
TMetadataRead ReadCreationMetadata(const TValue& ABody);

// Who sends the customer: a billet payment's request takes every attached part
// at its word; a carnet's sends an unfilled address (number 0) when it has none.
enum class TPayerForm { Billet, Carnet };
// AObject[AKey] as a customer; refused when missing, or when a part it carries
// (juridical_person, address, post_office_address) is blank where it counts.
TCustomer ReadCustomer(const TValue& AObject, const char* AKey, TPayerForm AForm);
std::vector<std::string> ReadInstructions(const TValue& AObject);
// A discount, when attached, needs its type.
void CheckDiscountAndConfigurations(const TValue& ABillet);
int64_t ReadDueDate(const TValue& AObject);  // days since 1970-01-01
int ReadRepeats(const TValue& ABody);
bool ReadSplitItems(const TValue& ABody);

std::string ReadEmailBody(std::string_view ABody);
std::string ReadDescriptionBody(std::string_view ABody);

}  // namespace PagvelaSandbox::Detail

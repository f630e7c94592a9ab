// Notifications: the events behind a notification token that the provider
// sends to a charge's or carnet's notification address.
#pragma once

#include <pagvela/PVLib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PVNotification {

// What an event concerns.
class TIdentifiersClass {
 public:
  double charge_id = 0;
  PV_RECORD(TIdentifiersClass);
};

// The status an event reached.
class TStatusClass {
 public:
  std::string current;
  PV_RECORD(TStatusClass);
};

// One event. Both nested records start empty; an answer that gives null for
// one of them leaves it absent.
class TDataClass {
 public:
  TDataClass();
  ~TDataClass();
  PVLib::TDateTime created_at = 0;
  double id = 0;
  std::unique_ptr<TIdentifiersClass> identifiers;
  std::unique_ptr<TStatusClass> status;
  std::string type;  // "charge", "carnet" or "carnet_charge"
  PV_RECORD(TDataClass);
};

// The answer of the lookup: the events in the API's order.
class TPVNotificationResult {
 public:
  TPVNotificationResult() = default;
  ~TPVNotificationResult();
  double code = 0;
  std::vector<std::unique_ptr<TDataClass>> data;
  PV_RECORD(TPVNotificationResult);
};

// GET notification/<token>. An empty answer gives nullptr. Failures throw
// PVLib::EPVException with the label "NotificationGet Error: ".
std::unique_ptr<TPVNotificationResult> PVNotificationGet(const std::string& AToken);

namespace Detail {
// The request path of a token: "notification/" and the token as one
// percent-encoded segment (unreserved characters kept, "." and ".." encoded).
std::string NotificationPath(std::string_view AToken);
}  // namespace Detail

}  // namespace PVNotification

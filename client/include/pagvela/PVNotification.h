/// @file
/// Notifications: the events behind a notification token that the provider
/// sends to a charge's or carnet's notification address.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <pagvela/PVLib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// Notifications: the events behind a notification token that the provider
/// sends to a charge's or carnet's notification address.
namespace PVNotification {

/// What an event concerns.
class TIdentifiersClass {
 public:
  /// The charge concerned (the key of the charge lookups).
  double charge_id = 0;
  PV_RECORD(TIdentifiersClass);
};

/// The status an event reached.
class TStatusClass {
 public:
  /// The status after the event, as the API names it.
  std::string current;
  PV_RECORD(TStatusClass);
};

/// One event. Both nested records start empty; an answer that gives null for
/// one of them leaves it absent.
class TDataClass {
 public:
  /// Creates empty identifiers and status.
  TDataClass();
  /// Frees the status, then the identifiers.
  ~TDataClass();
  /// When the event took place.
  PVLib::TDateTime created_at = 0;
  /// The event's number, as the API gives it.
  double id = 0;
  /// What the event concerns.
  std::unique_ptr<TIdentifiersClass> identifiers;
  /// The status reached.
  std::unique_ptr<TStatusClass> status;
  /// What the event concerns: "charge", "carnet" or "carnet_charge".
  std::string type;
  PV_RECORD(TDataClass);
};

/// The answer of the lookup: the events in the API's order.
class TPVNotificationResult {
 public:
  /// Starts with no events.
  TPVNotificationResult() = default;
  /// Frees the events first to last.
  ~TPVNotificationResult();
  /// Result code returned by the API.
  double code = 0;
  /// The events behind the token, in the API's order.
  std::vector<std::unique_ptr<TDataClass> > data;
  PV_RECORD(TPVNotificationResult);
};

/// `GET notification/<token>`: the events behind a notification token. The token
/// is sent as one path segment, percent-encoded.
/// @return The events, or nullptr for an empty answer (or `null`); the caller owns it.
/// @throws PVLib::EPVException "NotificationGet Error: " and the inner message:
///   "Access Token is nil! Get Access Token before make request!", "Request Error: "
///   and the transport failure, the API's error text or the status line, or a reading
///   failure such as "The input value is not a valid Object". See @ref failures.
std::unique_ptr<TPVNotificationResult> PVNotificationGet(const std::string& AToken);

}  // namespace PVNotification

namespace PVNotification {

/// The notification token in the body of a callback: the provider POSTs the form
/// body `notification=<token>` to the notification_url of a charge or carnet. The
/// same as a JSON object, `{"notification": "<token>"}`, is read too. Other fields
/// are ignored.
///
/// The body proves nothing, since anyone can POST to that address: pass the token to
/// PVNotificationGet, which asks the API under the account's own authorization, and
/// act only on the events it returns. A forged or replayed token yields an error or
/// events that are already known.
/// @return The token, percent-decoded.
/// @throws PVLib::EPVException "ReadCallbackToken Error: " and one of
///   "the body has no notification field", "the body has more than one notification
///   field", "the notification token is empty", "the notification token is longer than
///   256 characters", "the notification token has control characters or invalid UTF-8",
///   "malformed percent-encoding in the body", "the notification field is not a text"
///   or "the JSON body is malformed: " and the reason. No message repeats the body.
std::string PVReadCallbackToken(std::string_view ABody);

}  // namespace PVNotification

#endif  // C++20

#include <pagvela/PVNotification.h>
#include <pagvela/PVRequest.h>

#include "PVOperation.h"
#include "PVOperations.h"

namespace PVNotification {

PV_DEFINE_RECORD(TIdentifiersClass, PV_FIELD(charge_id))
PV_GENERIC_JSON(TIdentifiersClass)

PV_DEFINE_RECORD(TStatusClass, PV_FIELD(current))
PV_GENERIC_JSON(TStatusClass)

TDataClass::TDataClass() {
  status = std::make_unique<TStatusClass>();
  identifiers = std::make_unique<TIdentifiersClass>();
}

// Status before identifiers, the reverse of what member order would give.
TDataClass::~TDataClass() {
  status.reset();
  identifiers.reset();
}

PV_DEFINE_RECORD(TDataClass, PV_DATE_FIELD(created_at), PV_FIELD(id), PV_FIELD(identifiers),
                 PV_FIELD(status), PV_FIELD(type))
PV_GENERIC_JSON(TDataClass)

// Events go first to last.
TPVNotificationResult::~TPVNotificationResult() {
  for (auto& Event : data) Event.reset();
}

PV_DEFINE_RECORD(TPVNotificationResult, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVNotificationResult)

namespace Detail {

std::string NotificationPath(std::string_view AToken) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Path = "notification/";
  // A bare "." or ".." would be taken as a dot segment and move the request
  // elsewhere; encoded, it stays a token.
  const bool DotSegment = AToken == "." || AToken == "..";
  for (char C : AToken) {
    const auto B = static_cast<unsigned char>(C);
    const bool Unreserved = (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') ||
                            (B >= '0' && B <= '9') || B == '-' || B == '_' || B == '~' ||
                            (B == '.' && !DotSegment);
    if (Unreserved) {
      Path.push_back(C);
    } else {
      Path.push_back('%');
      Path.push_back(Hex[B >> 4]);
      Path.push_back(Hex[B & 15]);
    }
  }
  return Path;
}

std::unique_ptr<TPVNotificationResult> NotificationGet(PVRequest::Detail::TSender& ASender,
                                                       const std::string& AToken) {
  return PVLib::WithErrorLabel("NotificationGet Error: ", [&] {
    return PVRequest::Detail::SendAndRead<TPVNotificationResult>(ASender, NotificationPath(AToken),
                                                                 "", "GET");
  });
}

}  // namespace Detail

std::unique_ptr<TPVNotificationResult> PVNotificationGet(const std::string& AToken) {
  return Detail::NotificationGet(PVRequest::Detail::GlobalSender(), AToken);
}

}  // namespace PVNotification

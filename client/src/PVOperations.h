// Every API operation, described once: path, method, body, label and answer
// record. The static API runs them on the process-wide token and settings, a
// client object on its own. Not installed.
#pragma once

#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>

#include "PVTransport.h"

namespace PVCharge::Detail {
using PVRequest::TPVCodeResponse;
using PVRequest::Detail::TSender;
std::unique_ptr<TPVChargeResponse> CreateCharge(TSender& ASender, const TPVCharge& ACharge);
std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
    TSender& ASender, double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment);
std::unique_ptr<TPVChargeDetail> GetCharge(TSender& ASender, double AChargeID);
std::unique_ptr<TPVCodeResponse> CancelCharge(TSender& ASender, double AChargeID);
std::unique_ptr<TPVCodeResponse> UpdateMetadata(TSender& ASender, double AChargeID,
                                                const TPVMetadata& AMetadata);
std::unique_ptr<TPVCodeResponse> BilletUpdate(TSender& ASender, double AChargeID,
                                              const std::string& AExpireAt);
std::unique_ptr<TPVCodeResponse> ResendCharge(TSender& ASender, double AChargeID,
                                              const std::string& AEmail);
std::unique_ptr<TPVCodeResponse> HistoryCharge(TSender& ASender, double AChargeID,
                                               const std::string& ADescription);
}  // namespace PVCharge::Detail

namespace PVCarnet::Detail {
using PVRequest::TPVCodeResponse;
using PVRequest::Detail::TSender;
// Sends ACarnet as it is; a juridical person with a blank CNPJ is left out of
// the body (the static operation also drops it from the caller's carnet).
std::unique_ptr<TPVCarneResponse> CreateCarnet(TSender& ASender, const TPVCarnet& ACarnet);
std::unique_ptr<TPVCarneDetail> GetCarnet(TSender& ASender, int32_t ACarnetID);
std::unique_ptr<TPVCodeResponse> CancelCarnet(TSender& ASender, double ACarnetID);
std::unique_ptr<TPVChargeCarnet> GetCharge(TSender& ASender, double AChargeID);
std::unique_ptr<TPVCodeResponse> UpdateMetadata(TSender& ASender, double ACarnetID,
                                                const PVCharge::TPVMetadata& AMetadata);
std::unique_ptr<TPVCodeResponse> UpdateParcel(TSender& ASender, double ACarnetID, int32_t AParcel,
                                              const std::string& AExpireAt);
std::unique_ptr<TPVCodeResponse> CancelParcel(TSender& ASender, double ACarnetID, int32_t AParcel);
std::unique_ptr<TPVCodeResponse> ResendCarnet(TSender& ASender, double ACarnetID,
                                              const std::string& AEmail);
std::unique_ptr<TPVCodeResponse> ResendCarneParcel(TSender& ASender, double ACarnetID,
                                                   int32_t AParcel, const std::string& AEmail);
std::unique_ptr<TPVCodeResponse> HistoryCarnet(TSender& ASender, double ACarnetID,
                                               const std::string& ADescription);
}  // namespace PVCarnet::Detail

namespace PVNotification::Detail {
std::unique_ptr<TPVNotificationResult> NotificationGet(PVRequest::Detail::TSender& ASender,
                                                       const std::string& AToken);
}  // namespace PVNotification::Detail

// Every API operation, described once as data: its name, label, method, path,
// body and answer record. The static API runs a description on the
// process-wide token and settings, the client object on its own (blocking or
// not), the command line on a client while keeping the answer as received.
// Nothing else in the tree builds an API path or body. Not installed.
#pragma once

#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace PVRequest::Detail {

// One request to `/v1/<Path>`.
struct TCall {
  std::string_view Operation;  // the client's method name, for its log: "GetCharge"
  std::string Method;          // "GET", "POST" or "PUT"
  std::string Path;
  std::string Body;  // empty for GET
};

// An operation: its request, and its answer read as R under its label.
template <class R>
struct TOperation {
  using TResult = R;
  std::string_view Label;  // "ChargeGet Error: "
  TCall Call;
};

// What a description runs on: the static API (process-wide token and
// settings) or a client object. Returns the body of a 2xx answer.
class TSender {
 public:
  virtual std::string Send(const TCall& ACall) = 0;

 protected:
  ~TSender() = default;
};

// The static API: PVSendRequest with PVAuthToken.
TSender& GlobalSender();

// A description built inside its label, so that nothing of the operation can
// fail unlabelled (a payment without a payer, say).
template <class R, class FCall>
TOperation<R> Describe(std::string_view ALabel, FCall&& AMakeCall) {
  return PVLib::WithErrorLabel(ALabel, [&] { return TOperation<R>{ALabel, AMakeCall()}; });
}

// The answer of AOperation read as its record; an empty answer is no error and
// gives nullptr. Failures unlabelled: the caller labels them.
template <class R>
std::unique_ptr<R> ReadAnswer(const std::string& AAnswer) {
  if (AAnswer.empty()) return nullptr;
  return R::FromJsonString(AAnswer);
}

// The whole operation on a blocking sender, every failure under its label.
template <class R>
std::unique_ptr<R> Run(TSender& ASender, const TOperation<R>& AOperation) {
  return PVLib::WithErrorLabel(AOperation.Label,
                               [&] { return ReadAnswer<R>(ASender.Send(AOperation.Call)); });
}

// The JSON of a body record with its one text field set.
template <class TBody>
std::string OneFieldBody(std::string TBody::*AField, const std::string& AValue) {
  TBody Body;
  Body.*AField = AValue;
  return Body.ToJsonString();
}

// Paths. Ids are written with PVLib::FloatToStr (the process's decimal
// separator), parcel numbers as decimal digits.
std::string ChargePath(double AChargeID, std::string_view ASuffix = {});

}  // namespace PVRequest::Detail

namespace PVCharge::Detail {
using PVRequest::TPVCodeResponse;
using PVRequest::Detail::TOperation;
TOperation<TPVChargeResponse> CreateCharge(const TPVCharge& ACharge);
TOperation<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment);
TOperation<TPVChargeDetail> GetCharge(double AChargeID);
TOperation<TPVCodeResponse> CancelCharge(double AChargeID);
TOperation<TPVCodeResponse> UpdateMetadata(double AChargeID, const TPVMetadata& AMetadata);
TOperation<TPVCodeResponse> BilletUpdate(double AChargeID, const std::string& AExpireAt);
TOperation<TPVCodeResponse> ResendCharge(double AChargeID, const std::string& AEmail);
TOperation<TPVCodeResponse> HistoryCharge(double AChargeID, const std::string& ADescription);
}  // namespace PVCharge::Detail

namespace PVCarnet::Detail {
using PVRequest::TPVCodeResponse;
using PVRequest::Detail::TOperation;
std::string CarnetPath(double ACarnetID, std::string_view ASuffix = {});
std::string ParcelPath(double ACarnetID, int32_t AParcel, std::string_view ASuffix = {});
// The creation body: ACarnet as it is, but for a blank cpf and a juridical
// person that is absent or has a blank CNPJ (a person payer is not a company),
// which it leaves out without changing the carnet.
std::string CarnetBody(const TPVCarnet& ACarnet);
// Sends CarnetBody; the static operation also detaches a blank-CNPJ company
// from the caller's carnet.
TOperation<TPVCarneResponse> CreateCarnet(const TPVCarnet& ACarnet);
TOperation<TPVCarneDetail> GetCarnet(int32_t ACarnetID);
TOperation<TPVCodeResponse> CancelCarnet(double ACarnetID);
TOperation<TPVChargeCarnet> GetCharge(double AChargeID);
TOperation<TPVCodeResponse> UpdateMetadata(double ACarnetID,
                                           const PVCharge::TPVMetadata& AMetadata);
TOperation<TPVCodeResponse> UpdateParcel(double ACarnetID, int32_t AParcel,
                                         const std::string& AExpireAt);
TOperation<TPVCodeResponse> CancelParcel(double ACarnetID, int32_t AParcel);
TOperation<TPVCodeResponse> ResendCarnet(double ACarnetID, const std::string& AEmail);
TOperation<TPVCodeResponse> ResendCarneParcel(double ACarnetID, int32_t AParcel,
                                              const std::string& AEmail);
TOperation<TPVCodeResponse> HistoryCarnet(double ACarnetID, const std::string& ADescription);
}  // namespace PVCarnet::Detail

namespace PVNotification::Detail {
// "notification/" and the token as one percent-encoded segment (unreserved
// characters kept, "." and ".." encoded).
std::string NotificationPath(std::string_view AToken);
PVRequest::Detail::TOperation<TPVNotificationResult> NotificationGet(const std::string& AToken);
}  // namespace PVNotification::Detail

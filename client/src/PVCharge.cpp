/*
 * Maps the charge records to JSON and describes each charge endpoint as an operation: an error
 * label plus a TCall naming the operation, the HTTP method, the path and the body. The Detail
 * functions only build these descriptions. TPVCharge's own methods run them through Run with
 * GlobalSender, and TPVClient runs the same descriptions on its own runners. Constructors create
 * the nested records held by unique_ptr, so a fresh record has its sub-objects in place.
 * ChargePath builds every charge path from the ID and a suffix.
 */
#include <pagvela/PVCharge.h>

#include "PVOperations.h"

namespace PVCharge {

// The member names double as the JSON keys: MetaDataToJsonString below strips keys by these same
// names.
PV_DEFINE_RECORD(TPVChargeItem, PV_FIELD(Amount), PV_FIELD(Name), PV_FIELD(Value))
PV_GENERIC_JSON(TPVChargeItem)

PV_DEFINE_RECORD(TPVMetadata, PV_FIELD(custom_id), PV_FIELD(notification_url))
PV_GENERIC_JSON(TPVMetadata)

std::string TPVMetadata::MetaDataToJsonString() const {
  // Serializes every listed field first, then removes the key of each field that PVLib::PVIsBlank
  // finds blank, so an update carries only what was set. For example, custom_id "A1" with a blank
  // notification_url leaves only the custom_id key; with both blank, neither key remains.
  std::string Json = ToJsonString();
  if (PVLib::PVIsBlank(custom_id)) Json = PVLib::PVStripBlankKey(std::move(Json), "custom_id");
  if (PVLib::PVIsBlank(notification_url))
    Json = PVLib::PVStripBlankKey(std::move(Json), "notification_url");
  return Json;
}

// Each of these three records holds one field; the Detail functions below use them with
// OneFieldBody to build a single-field body.
PV_DEFINE_RECORD(TPVBilletData, PV_FIELD(expire_at))
PV_GENERIC_JSON(TPVBilletData)

PV_DEFINE_RECORD(TPVMailData, PV_FIELD(email))
PV_GENERIC_JSON(TPVMailData)

PV_DEFINE_RECORD(TPVDescriptionData, PV_FIELD(description))
PV_GENERIC_JSON(TPVDescriptionData)

PV_DEFINE_RECORD(TPVChargeResponseData, PV_FIELD(charge_id), PV_DATE_FIELD(created_at),
                 PV_FIELD(status), PV_FIELD(total))
PV_GENERIC_JSON(TPVChargeResponseData)

TPVChargeResponse::TPVChargeResponse() : data(std::make_unique<TPVChargeResponseData>()) {}

// data is created by the constructor above, so a response starts with an empty
// TPVChargeResponseData rather than a null pointer.
PV_DEFINE_RECORD(TPVChargeResponse, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVChargeResponse)

PV_DEFINE_RECORD(TPVChargeCustomer, PV_FIELD(cpf), PV_FIELD(email), PV_FIELD(name),
                 PV_FIELD(phone_number))
PV_GENERIC_JSON(TPVChargeCustomer)

PV_DEFINE_RECORD(TPVChargeDetailHistory, PV_DATE_FIELD(created_at), PV_FIELD(message))
PV_GENERIC_JSON(TPVChargeDetailHistory)

PV_DEFINE_RECORD(TPVChargeDetailBillet, PV_FIELD(barcode), PV_FIELD(expire_at), PV_FIELD(link))
PV_GENERIC_JSON(TPVChargeDetailBillet)

TPVChargeDetailPayment::TPVChargeDetailPayment()
    : banking_billet(std::make_unique<TPVChargeDetailBillet>()) {}

// created_at goes through PV_DATE_FIELD, as in every record here that carries a creation time;
// banking_billet is created by the constructor above.
PV_DEFINE_RECORD(TPVChargeDetailPayment, PV_FIELD(banking_billet), PV_DATE_FIELD(created_at),
                 PV_FIELD(method))
PV_GENERIC_JSON(TPVChargeDetailPayment)

TPVChargeDetailData::TPVChargeDetailData()
    : customer(std::make_unique<TPVChargeCustomer>()),
      payment(std::make_unique<TPVChargeDetailPayment>()) {}

// The constructor creates customer and payment; history and items get no allocation there.
PV_DEFINE_RECORD(TPVChargeDetailData, PV_FIELD(charge_id), PV_DATE_FIELD(created_at),
                 PV_FIELD(custom_id), PV_FIELD(customer), PV_FIELD(history), PV_FIELD(items),
                 PV_FIELD(notification_url), PV_FIELD(paid_value), PV_FIELD(payment),
                 PV_FIELD(status), PV_FIELD(total))
PV_GENERIC_JSON(TPVChargeDetailData)

TPVChargeDetail::TPVChargeDetail() : data(std::make_unique<TPVChargeDetailData>()) {}

PV_DEFINE_RECORD(TPVChargeDetail, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVChargeDetail)

// ---------------------------------------------------------------------------

TPVCharge::TPVCharge() : Metadata(std::make_unique<TPVMetadata>()) {}

// Takes ownership and appends, so Items keeps the order of the calls; a null pointer is stored as
// given.
void TPVCharge::AddItem(std::unique_ptr<TPVChargeItem> AItem) {
  Items.push_back(std::move(AItem));
}

// Only Items and Metadata are mapped, so these two make up the body that CreateCharge sends.
PV_DEFINE_RECORD(TPVCharge, PV_FIELD(Items), PV_FIELD(Metadata))
PV_GENERIC_JSON(TPVCharge)

using PVRequest::TPVCodeResponse;
using PVRequest::Detail::ChargePath;
using PVRequest::Detail::Describe;
using PVRequest::Detail::GlobalSender;
using PVRequest::Detail::OneFieldBody;
using PVRequest::Detail::Run;
using PVRequest::Detail::TCall;

namespace Detail {

// The whole charge becomes the body of a POST to "charge"; the lambda captures ACharge by
// reference, so the charge must outlive the building of the description.
TOperation<TPVChargeResponse> CreateCharge(const TPVCharge& ACharge) {
  return Describe<TPVChargeResponse>("CreateCharge Error: ", [&] {
    return TCall{"CreateCharge", "POST", "charge", ACharge.ToJsonString()};
  });
}

TOperation<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment) {
  // The three checks run while the description is built, so a payment missing a part throws an
  // EPVException before any request exists.
  return Describe<PVPaymentBillet::TPVPaymentBilletResponse>("PayChargeBankBillet Error: ", [&] {
    // Without these parts the body would carry no payer and the API would
    // answer with something far less telling.
    if (!APayment.payment) throw PVLib::EPVException("the payment request has no payment");
    if (!APayment.payment->banking_billet)
      throw PVLib::EPVException("the payment request has no banking_billet");
    if (!APayment.payment->banking_billet->customer)
      throw PVLib::EPVException("the payment request has no customer");
    // Posted to charge/<ID>/pay, with the body PaymentJsonString makes of the payment.
    return TCall{"PayBillet", "POST", ChargePath(AChargeID, "/pay"), APayment.PaymentJsonString()};
  });
}

// A GET with an empty body; the answer is read as a TPVChargeDetail.
TOperation<TPVChargeDetail> GetCharge(double AChargeID) {
  return Describe<TPVChargeDetail>("ChargeGet Error: ", [&] {
    return TCall{"GetCharge", "GET", ChargePath(AChargeID), {}};
  });
}

TOperation<TPVCodeResponse> CancelCharge(double AChargeID) {
  return Describe<TPVCodeResponse>("ChargeCancel Error: ", [&] {
    return TCall{"CancelCharge", "PUT", ChargePath(AChargeID, "/cancel"), {}};
  });
}

// MetaDataToJsonString drops blank fields, so only the fields that are set reach the body.
TOperation<TPVCodeResponse> UpdateMetadata(double AChargeID, const TPVMetadata& AMetadata) {
  return Describe<TPVCodeResponse>("UpdateMetadata Error: ", [&] {
    return TCall{"UpdateMetadata", "PUT", ChargePath(AChargeID, "/metadata"),
                 AMetadata.MetaDataToJsonString()};
  });
}

// The body holds TPVBilletData's expire_at alone, with AExpireAt as given; its format is not
// checked here.
TOperation<TPVCodeResponse> BilletUpdate(double AChargeID, const std::string& AExpireAt) {
  return Describe<TPVCodeResponse>("UpdateBilletData Error: ", [&] {
    return TCall{"BilletUpdate", "PUT", ChargePath(AChargeID, "/billet"),
                 OneFieldBody(&TPVBilletData::expire_at, AExpireAt)};
  });
}

// A POST to charge/<ID>/billet/resend with the address in TPVMailData's email field.
TOperation<TPVCodeResponse> ResendCharge(double AChargeID, const std::string& AEmail) {
  return Describe<TPVCodeResponse>("ResendCarne Error: ", [&] {
    return TCall{"ResendCharge", "POST", ChargePath(AChargeID, "/billet/resend"),
                 OneFieldBody(&TPVMailData::email, AEmail)};
  });
}

// The text goes in TPVDescriptionData's description field, posted to charge/<ID>/history.
TOperation<TPVCodeResponse> HistoryCharge(double AChargeID, const std::string& ADescription) {
  return Describe<TPVCodeResponse>("HistoryBillet Error: ", [&] {
    return TCall{"HistoryCharge", "POST", ChargePath(AChargeID, "/history"),
                 OneFieldBody(&TPVDescriptionData::description, ADescription)};
  });
}

}  // namespace Detail

// Each member function here sends its operation through GlobalSender and returns the parsed
// answer.
std::unique_ptr<TPVChargeResponse> TPVCharge::CreateCharge() const {
  return Run(GlobalSender(), Detail::CreateCharge(*this));
}

std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> TPVCharge::PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment) {
  return Run(GlobalSender(), Detail::PayBillet(AChargeID, APayment));
}

std::unique_ptr<TPVChargeDetail> TPVCharge::GetCharge(double AChargeID) {
  return Run(GlobalSender(), Detail::GetCharge(AChargeID));
}

std::unique_ptr<TPVCodeResponse> TPVCharge::CancelCharge(double AChargeID) {
  return Run(GlobalSender(), Detail::CancelCharge(AChargeID));
}

std::unique_ptr<TPVCodeResponse> TPVCharge::UpdateMetadata(double AChargeID,
                                                           const TPVMetadata& AMetadata) {
  return Run(GlobalSender(), Detail::UpdateMetadata(AChargeID, AMetadata));
}

std::unique_ptr<TPVCodeResponse> TPVCharge::BilletUpdate(double AChargeID,
                                                         const std::string& AExpireAt) {
  return Run(GlobalSender(), Detail::BilletUpdate(AChargeID, AExpireAt));
}

std::unique_ptr<TPVCodeResponse> TPVCharge::ResendCharge(double AChargeID,
                                                         const std::string& AEmail) {
  return Run(GlobalSender(), Detail::ResendCharge(AChargeID, AEmail));
}

std::unique_ptr<TPVCodeResponse> TPVCharge::HistoryCharge(double AChargeID,
                                                          const std::string& ADescription) {
  return Run(GlobalSender(), Detail::HistoryCharge(AChargeID, ADescription));
}

}  // namespace PVCharge

namespace PVRequest::Detail {

// The ID is a double turned to text by PVLib::FloatToStr, so the path shows whatever that function
// makes of it; GetCharge passes no suffix and gets "charge/" followed by the ID alone.
std::string ChargePath(double AChargeID, std::string_view ASuffix) {
  return "charge/" + PVLib::FloatToStr(AChargeID) + std::string(ASuffix);
}

}  // namespace PVRequest::Detail

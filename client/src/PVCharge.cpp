#include <pagvela/PVCharge.h>

#include "PVOperation.h"
#include "PVOperations.h"

namespace PVCharge {

PV_DEFINE_RECORD(TPVChargeItem, PV_FIELD(Amount), PV_FIELD(Name), PV_FIELD(Value))
PV_GENERIC_JSON(TPVChargeItem)

PV_DEFINE_RECORD(TPVMetadata, PV_FIELD(custom_id), PV_FIELD(notification_url))
PV_GENERIC_JSON(TPVMetadata)

std::string TPVMetadata::MetaDataToJsonString() const {
  std::string Json = ToJsonString();
  if (PVLib::PVIsBlank(custom_id)) Json = PVLib::PVStripBlankKey(std::move(Json), "custom_id");
  if (PVLib::PVIsBlank(notification_url))
    Json = PVLib::PVStripBlankKey(std::move(Json), "notification_url");
  return Json;
}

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

PV_DEFINE_RECORD(TPVChargeDetailPayment, PV_FIELD(banking_billet), PV_DATE_FIELD(created_at),
                 PV_FIELD(method))
PV_GENERIC_JSON(TPVChargeDetailPayment)

TPVChargeDetailData::TPVChargeDetailData()
    : customer(std::make_unique<TPVChargeCustomer>()),
      payment(std::make_unique<TPVChargeDetailPayment>()) {}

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

void TPVCharge::AddItem(std::unique_ptr<TPVChargeItem> AItem) {
  Items.push_back(std::move(AItem));
}

PV_DEFINE_RECORD(TPVCharge, PV_FIELD(Items), PV_FIELD(Metadata))
PV_GENERIC_JSON(TPVCharge)

using PVRequest::TPVCodeResponse;
using PVRequest::Detail::ChargePath;
using PVRequest::Detail::GlobalSender;
using PVRequest::Detail::Maintain;
using PVRequest::Detail::NoBody;
using PVRequest::Detail::OneFieldBody;
using PVRequest::Detail::SendAndRead;
using PVRequest::Detail::TSender;

namespace Detail {

std::unique_ptr<TPVChargeResponse> CreateCharge(TSender& ASender, const TPVCharge& ACharge) {
  return PVLib::WithErrorLabel("CreateCharge Error: ", [&] {
    return SendAndRead<TPVChargeResponse>(ASender, "charge", ACharge.ToJsonString(), "POST");
  });
}

std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
    TSender& ASender, double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment) {
  return PVLib::WithErrorLabel("PayChargeBankBillet Error: ", [&] {
    // Without these parts the body would carry no payer and the API would
    // answer with something far less telling.
    if (!APayment.payment) throw PVLib::EPVException("the payment request has no payment");
    if (!APayment.payment->banking_billet)
      throw PVLib::EPVException("the payment request has no banking_billet");
    if (!APayment.payment->banking_billet->customer)
      throw PVLib::EPVException("the payment request has no customer");
    const std::string Body = APayment.PaymentJsonString();
    return SendAndRead<PVPaymentBillet::TPVPaymentBilletResponse>(
        ASender, ChargePath(AChargeID, "/pay"), Body, "POST");
  });
}

std::unique_ptr<TPVChargeDetail> GetCharge(TSender& ASender, double AChargeID) {
  return PVLib::WithErrorLabel("ChargeGet Error: ", [&] {
    return SendAndRead<TPVChargeDetail>(ASender, ChargePath(AChargeID), "", "GET");
  });
}

std::unique_ptr<TPVCodeResponse> CancelCharge(TSender& ASender, double AChargeID) {
  return Maintain(ASender, "ChargeCancel Error: ", ChargePath(AChargeID, "/cancel"), "PUT", NoBody);
}

std::unique_ptr<TPVCodeResponse> UpdateMetadata(TSender& ASender, double AChargeID,
                                                const TPVMetadata& AMetadata) {
  return Maintain(ASender, "UpdateMetadata Error: ", ChargePath(AChargeID, "/metadata"), "PUT",
                  [&] { return AMetadata.MetaDataToJsonString(); });
}

std::unique_ptr<TPVCodeResponse> BilletUpdate(TSender& ASender, double AChargeID,
                                              const std::string& AExpireAt) {
  return Maintain(ASender, "UpdateBilletData Error: ", ChargePath(AChargeID, "/billet"), "PUT",
                  [&] { return OneFieldBody(&TPVBilletData::expire_at, AExpireAt); });
}

std::unique_ptr<TPVCodeResponse> ResendCharge(TSender& ASender, double AChargeID,
                                              const std::string& AEmail) {
  return Maintain(ASender, "ResendCarne Error: ", ChargePath(AChargeID, "/billet/resend"), "POST",
                  [&] { return OneFieldBody(&TPVMailData::email, AEmail); });
}

std::unique_ptr<TPVCodeResponse> HistoryCharge(TSender& ASender, double AChargeID,
                                               const std::string& ADescription) {
  return Maintain(ASender, "HistoryBillet Error: ", ChargePath(AChargeID, "/history"), "POST",
                  [&] { return OneFieldBody(&TPVDescriptionData::description, ADescription); });
}

}  // namespace Detail

std::unique_ptr<TPVChargeResponse> TPVCharge::CreateCharge() const {
  return Detail::CreateCharge(GlobalSender(), *this);
}

std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> TPVCharge::PayBillet(
    double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment) {
  return Detail::PayBillet(GlobalSender(), AChargeID, APayment);
}

std::unique_ptr<TPVChargeDetail> TPVCharge::GetCharge(double AChargeID) {
  return Detail::GetCharge(GlobalSender(), AChargeID);
}

std::unique_ptr<TPVCodeResponse> TPVCharge::CancelCharge(double AChargeID) {
  return Detail::CancelCharge(GlobalSender(), AChargeID);
}

std::unique_ptr<TPVCodeResponse> TPVCharge::UpdateMetadata(double AChargeID,
                                                           const TPVMetadata& AMetadata) {
  return Detail::UpdateMetadata(GlobalSender(), AChargeID, AMetadata);
}

std::unique_ptr<TPVCodeResponse> TPVCharge::BilletUpdate(double AChargeID,
                                                         const std::string& AExpireAt) {
  return Detail::BilletUpdate(GlobalSender(), AChargeID, AExpireAt);
}

std::unique_ptr<TPVCodeResponse> TPVCharge::ResendCharge(double AChargeID,
                                                         const std::string& AEmail) {
  return Detail::ResendCharge(GlobalSender(), AChargeID, AEmail);
}

std::unique_ptr<TPVCodeResponse> TPVCharge::HistoryCharge(double AChargeID,
                                                          const std::string& ADescription) {
  return Detail::HistoryCharge(GlobalSender(), AChargeID, ADescription);
}

}  // namespace PVCharge

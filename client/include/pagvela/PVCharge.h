// Charges: creation with items and metadata, billet payment, lookup and
// maintenance. Every operation but CreateCharge is static and addressed by the
// charge's identifier.
#pragma once

#include <pagvela/PVLib.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PVCharge {

// One line of a charge; also the item of a looked-up charge.
class TPVChargeItem {
 public:
  double Amount = 0;  // quantity
  std::string Name;
  double Value = 0;  // in cents (see PVLib::PVAmountToCents)
  PV_RECORD(TPVChargeItem);
};

class TPVMetadata {
 public:
  std::string custom_id;
  std::string notification_url;
  // The body of the metadata updates: blank members are left out, except that
  // an object never loses its last member.
  std::string MetaDataToJsonString() const;
  PV_RECORD(TPVMetadata);
};

// Body of the billet due-date updates (charge and carnet parcel).
class TPVBilletData {
 public:
  std::string expire_at;  // YYYY-MM-DD
  PV_RECORD(TPVBilletData);
};

class TPVMailData {
 public:
  std::string email;
  PV_RECORD(TPVMailData);
};

class TPVDescriptionData {
 public:
  std::string description;
  PV_RECORD(TPVDescriptionData);
};

class TPVChargeResponseData {
 public:
  double charge_id = 0;
  PVLib::TDateTime created_at = 0;
  std::string status;
  double total = 0;
  PV_RECORD(TPVChargeResponseData);
};

class TPVChargeResponse {
 public:
  TPVChargeResponse();
  double code = 0;
  std::unique_ptr<TPVChargeResponseData> data;
  PV_RECORD(TPVChargeResponse);
};

// ---------------------------------------------------------------------------
// The detail tree of a looked-up charge.

class TPVChargeCustomer {
 public:
  std::string cpf;
  std::string email;
  std::string name;
  std::string phone_number;
  PV_RECORD(TPVChargeCustomer);
};

class TPVChargeDetailHistory {
 public:
  PVLib::TDateTime created_at = 0;
  std::string message;
  PV_RECORD(TPVChargeDetailHistory);
};

class TPVChargeDetailBillet {
 public:
  std::string barcode;
  std::string expire_at;  // as the API writes it
  std::string link;
  PV_RECORD(TPVChargeDetailBillet);
};

class TPVChargeDetailPayment {
 public:
  TPVChargeDetailPayment();
  std::unique_ptr<TPVChargeDetailBillet> banking_billet;
  PVLib::TDateTime created_at = 0;
  std::string method;
  PV_RECORD(TPVChargeDetailPayment);
};

// payment (and its banking_billet) is null until the charge is paid by billet.
class TPVChargeDetailData {
 public:
  TPVChargeDetailData();
  double charge_id = 0;
  PVLib::TDateTime created_at = 0;
  std::string custom_id;  // the merchant's reference, kept as written ("0001")
  std::unique_ptr<TPVChargeCustomer> customer;
  std::vector<std::unique_ptr<TPVChargeDetailHistory>> history;
  std::vector<std::unique_ptr<TPVChargeItem>> items;
  std::string notification_url;
  double paid_value = 0;
  std::unique_ptr<TPVChargeDetailPayment> payment;
  std::string status;
  double total = 0;
  PV_RECORD(TPVChargeDetailData);
};

class TPVChargeDetail {
 public:
  TPVChargeDetail();
  double code = 0;
  std::unique_ptr<TPVChargeDetailData> data;
  PV_RECORD(TPVChargeDetail);
};

// ---------------------------------------------------------------------------

// The charge creation request and the home of every charge operation. Results
// are owned by the caller; an empty answer gives nullptr. Failures throw
// PVLib::EPVException whose message starts with the operation's label.
class TPVCharge {
 public:
  TPVCharge();
  std::vector<std::unique_ptr<TPVChargeItem>> Items;
  std::unique_ptr<TPVMetadata> Metadata;

  // Appends the item as the last one (a null item too); the charge owns it.
  void AddItem(std::unique_ptr<TPVChargeItem> AItem);

  // POST charge. Label "CreateCharge Error: ".
  std::unique_ptr<TPVChargeResponse> CreateCharge() const;

  // POST charge/<id>/pay. Label "PayChargeBankBillet Error: ".
  static std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
      double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment);
  // GET charge/<id>. Label "ChargeGet Error: ".
  static std::unique_ptr<TPVChargeDetail> GetCharge(double AChargeID);
  // PUT charge/<id>/cancel. Label "ChargeCancel Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> CancelCharge(double AChargeID);
  // PUT charge/<id>/metadata. Label "UpdateMetadata Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> UpdateMetadata(double AChargeID,
                                                                    const TPVMetadata& AMetadata);
  // PUT charge/<id>/billet. Label "UpdateBilletData Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> BilletUpdate(double AChargeID,
                                                                  const std::string& AExpireAt);
  // POST charge/<id>/billet/resend. Label "ResendCarne Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> ResendCharge(double AChargeID,
                                                                  const std::string& AEmail);
  // POST charge/<id>/history. Label "HistoryBillet Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCharge(double AChargeID,
                                                                   const std::string& ADescription);

  PV_RECORD(TPVCharge);
};

}  // namespace PVCharge

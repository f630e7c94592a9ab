// Carnets: a booklet of parcels for one customer, each parcel a billet charge.
// TPVCarnet is the creation request and the home of every carnet operation;
// all but CreateCarnet are static and addressed by the carnet's ID.
#pragma once

#include <pagvela/PVCharge.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PVCarnet {

// ---------------------------------------------------------------------------
// The creation request.

class TPVCarnetItem {
 public:
  double amount = 0;  // quantity
  std::string name;
  double value = 0;  // in cents (see PVLib::PVAmountToCents)
  PV_RECORD(TPVCarnetItem);
};

// The payer's address; unlike a billet payer's, the number is a JSON number.
class TAddressClass {
 public:
  std::string city;
  std::string complement;
  std::string neighborhood;
  double number = 0;
  std::string state;  // two-letter code
  std::string street;
  std::string zipcode;  // 8 digits
  PV_RECORD(TAddressClass);
};

// The payer as a company; a blank CNPJ means a person payer.
class TJuridical_personClass {
 public:
  std::string cnpj;
  std::string corporate_name;
  PV_RECORD(TJuridical_personClass);
};

// The payer. Address and juridical person start empty; a person payer fills
// cpf and leaves the CNPJ blank, a company the other way round.
class TCustomerClass {
 public:
  TCustomerClass();
  ~TCustomerClass();
  std::unique_ptr<TAddressClass> address;
  std::string cpf;
  std::unique_ptr<TJuridical_personClass> juridical_person;
  std::string name;
  std::string phone_number;  // digits only
  PV_RECORD(TCustomerClass);
};

class TCarneMetadata {
 public:
  std::string custom_id;
  std::string notification_url;
  PV_RECORD(TCarneMetadata);
};

// ---------------------------------------------------------------------------
// The creation answer.

class TPVCarneResponseCharge {
 public:
  std::string barcode;
  double charge_id = 0;
  std::string expire_at;
  std::string parcel;  // text here, a number in the lookups
  std::string status;
  std::string url;
  double value = 0;
  PV_RECORD(TPVCarneResponseCharge);
};

class TPVCarneResponseData {
 public:
  TPVCarneResponseData() = default;
  ~TPVCarneResponseData();
  double carnet_id = 0;
  std::vector<std::unique_ptr<TPVCarneResponseCharge>> charges;  // one per parcel
  std::string cover;
  std::string link;
  std::string status;
  PV_RECORD(TPVCarneResponseData);
};

class TPVCarneResponse {
 public:
  TPVCarneResponse();
  double code = 0;
  std::unique_ptr<TPVCarneResponseData> data;
  PV_RECORD(TPVCarneResponse);
};

// ---------------------------------------------------------------------------
// Bodies of the maintenance operations.

class TPVMailDataClass {
 public:
  std::string email;
  PV_RECORD(TPVMailDataClass);
};

class TPVdescriptionDataClass {
 public:
  std::string description;
  PV_RECORD(TPVdescriptionDataClass);
};

// ---------------------------------------------------------------------------
// The carnet lookup tree.

class TPVCarneCharge {
 public:
  std::string barcode;
  double charge_id = 0;  // key of TPVCarnet::GetCharge
  std::string expire_at;
  double parcel = 0;  // key of the parcel operations
  std::string status;
  std::string url;
  PV_RECORD(TPVCarneCharge);
};

class TPVCarneHistory {
 public:
  PVLib::TDateTime created_at = 0;
  std::string message;
  PV_RECORD(TPVCarneHistory);
};

class TPVCarneDetailData {
 public:
  TPVCarneDetailData() = default;
  ~TPVCarneDetailData();
  double carnet_id = 0;
  std::vector<std::unique_ptr<TPVCarneCharge>> charges;
  std::string cover;
  PVLib::TDateTime created_at = 0;
  std::string custom_id;
  std::vector<std::unique_ptr<TPVCarneHistory>> history;
  std::string notification_url;
  double repeats = 0;
  bool split_items = false;
  std::string status;
  double value = 0;
  PV_RECORD(TPVCarneDetailData);
};

class TPVCarneDetail {
 public:
  TPVCarneDetail();
  double code = 0;
  std::unique_ptr<TPVCarneDetailData> data;
  PV_RECORD(TPVCarneDetail);
};

// ---------------------------------------------------------------------------
// A parcel's charge: the parcel's billet stands under payment.carnet.

class TPVChargeCarnet_Carnet {
 public:
  double carnet_id = 0;
  std::string status;
  PV_RECORD(TPVChargeCarnet_Carnet);
};

// The number is text here, unlike the creation address.
class TPVChargeCarnetAddress {
 public:
  std::string city;
  std::string complement;
  std::string neighborhood;
  std::string number;
  std::string state;
  std::string street;
  std::string zipcode;
  PV_RECORD(TPVChargeCarnetAddress);
};

class TPVChargeCarnetCustomer {
 public:
  TPVChargeCarnetCustomer();
  std::unique_ptr<TPVChargeCarnetAddress> address;
  std::string cpf;
  std::string name;
  std::string phone_number;
  PV_RECORD(TPVChargeCarnetCustomer);
};

class TPVChargeCarnetHistory {
 public:
  PVLib::TDateTime created_at = 0;
  std::string message;
  PV_RECORD(TPVChargeCarnetHistory);
};

class TPVChargeCarnetItem {
 public:
  double amount = 0;
  std::string name;
  double value = 0;
  PV_RECORD(TPVChargeCarnetItem);
};

// The parcel's billet.
class TPVChargeCarnet_001 {
 public:
  std::string barcode;
  std::string expire_at;
  double parcel = 0;
  std::string url;
  PV_RECORD(TPVChargeCarnet_001);
};

class TPVChargeCarnetPayment {
 public:
  TPVChargeCarnetPayment();
  std::unique_ptr<TPVChargeCarnet_001> carnet;
  PVLib::TDateTime created_at = 0;
  std::string method;
  PV_RECORD(TPVChargeCarnetPayment);
};

class TPVChargeCarnetData {
 public:
  TPVChargeCarnetData();
  ~TPVChargeCarnetData();
  std::unique_ptr<TPVChargeCarnet_Carnet> carnet;
  double charge_id = 0;
  PVLib::TDateTime created_at = 0;
  std::string custom_id;
  std::unique_ptr<TPVChargeCarnetCustomer> customer;
  std::vector<std::unique_ptr<TPVChargeCarnetHistory>> history;
  std::vector<std::unique_ptr<TPVChargeCarnetItem>> items;
  std::string notification_url;
  std::unique_ptr<TPVChargeCarnetPayment> payment;
  std::string status;
  double total = 0;
  PV_RECORD(TPVChargeCarnetData);
};

class TPVChargeCarnet {
 public:
  TPVChargeCarnet();
  double code = 0;
  std::unique_ptr<TPVChargeCarnetData> data;
  PV_RECORD(TPVChargeCarnet);
};

// ---------------------------------------------------------------------------

// Results are owned by the caller; an empty answer gives nullptr. Failures
// throw PVLib::EPVException whose message starts with the operation's label.
class TPVCarnet {
 public:
  // Creates the customer (with its address and juridical person) and the metadata.
  TPVCarnet();
  ~TPVCarnet();
  std::vector<std::unique_ptr<TPVCarnetItem>> items;
  std::unique_ptr<TCustomerClass> customer;
  std::string Expire_at;  // first due date, YYYY-MM-DD
  double repeats = 0;     // number of parcels
  bool split_items = false;
  std::vector<std::string> instructions;  // billet instruction lines
  std::unique_ptr<TCarneMetadata> metadata;

  // Appends the item as the last one; the carnet owns it.
  void AddItem(std::unique_ptr<TPVCarnetItem> AItem);
  void AddInstruction(const std::string& AInstruction);

  // POST carnet. Label "CreateCarne Error: ". A juridical person with a blank
  // CNPJ is dropped from the customer first, for good, so that a person payer
  // is not sent as a company.
  std::unique_ptr<TPVCarneResponse> CreateCarnet();

  // GET carnet/<id>. Label "GetCarne Error: ".
  static std::unique_ptr<TPVCarneDetail> GetCarnet(int32_t ACarnetID);
  // PUT carnet/<id>/cancel. Label "ChargeCancel Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> CancelCarnet(double ACarnetID);
  // GET charge/<id>, read as a parcel's charge. Label "Carnet GetCharge Error: ".
  static std::unique_ptr<TPVChargeCarnet> GetCharge(double AChargeID);
  // PUT carnet/<id>/metadata. Label "UpdateMetadata Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> UpdateMetadata(
      double ACarnetID, const PVCharge::TPVMetadata& AMetadata);
  // PUT carnet/<id>/parcel/<parcel>: moves the parcel's due date (YYYY-MM-DD).
  // Label "UpdateParcel Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> UpdateParcel(double ACarnetID, int32_t AParcel,
                                                                  const std::string& AExpireAt);
  // PUT carnet/<id>/parcel/<parcel>/cancel. Label "ChargeCancel Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> CancelParcel(double ACarnetID,
                                                                  int32_t AParcel);
  // POST carnet/<id>/resend. Label "ResendCarne Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarnet(double ACarnetID,
                                                                  const std::string& AEmail);
  // POST carnet/<id>/parcel/<parcel>/resend. Label "ResendCarneParcel Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarneParcel(double ACarnetID,
                                                                       int32_t AParcel,
                                                                       const std::string& AEmail);
  // POST carnet/<id>/history. Label "HistoryCarne Error: ".
  static std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCarnet(double ACarnetID,
                                                                   const std::string& ADescription);

  PV_RECORD(TPVCarnet);

 private:
  // The request body: ToJsonString without a blank cpf and without an absent
  // juridical person.
  std::string CarnetJsonString() const;
  friend class TPVCarnetTestPeer;
};

namespace Detail {
// Request paths. IDs are written with PVLib::FloatToStr (the process's
// decimal separator), parcel numbers as decimal digits.
std::string CarnetPath(double ACarnetID, std::string_view ASuffix = {});
std::string ParcelPath(double ACarnetID, int32_t AParcel, std::string_view ASuffix = {});
std::string ChargePath(double AChargeID);
}  // namespace Detail

}  // namespace PVCarnet

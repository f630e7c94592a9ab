/// @file
/// Carnets: a booklet of parcels for one customer, each parcel a billet charge.
/// TPVCarnet is the creation request and the home of every carnet operation;
/// all but CreateCarnet are static and addressed by the carnet's ID.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <pagvela/PVCharge.h>
#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// Carnets: a booklet of parcels for one customer, each parcel a billet charge;
/// all operations of TPVCarnet.
namespace PVCarnet {

// ---------------------------------------------------------------------------
// The creation request.

/// One item of a carnet.
class TPVCarnetItem {
 public:
  /// Quantity.
  double amount = 0;
  /// Description of the item.
  std::string name;
  /// Value in cents (see PVLib::PVAmountToCents).
  double value = 0;
  PV_RECORD(TPVCarnetItem);
};

/// The payer's address; unlike a billet payer's, the number is a JSON number.
class TAddressClass {
 public:
  /// City.
  std::string city;
  /// Address complement (flat, block).
  std::string complement;
  /// Neighbourhood.
  std::string neighborhood;
  /// House number.
  double number = 0;
  /// Two-letter state code.
  std::string state;
  /// Street.
  std::string street;
  /// Postal code, 8 digits.
  std::string zipcode;
  PV_RECORD(TAddressClass);
};

/// The payer as a company; a blank CNPJ means a person payer.
class TJuridical_personClass {
 public:
  /// The company's CNPJ, 14 digits; blank for a person payer.
  std::string cnpj;
  /// Company name.
  std::string corporate_name;
  PV_RECORD(TJuridical_personClass);
};

/// The payer. Address and juridical person start empty; a person payer fills
/// cpf and leaves the CNPJ blank, a company the other way round.
class TCustomerClass {
 public:
  /// Creates an empty address and juridical person.
  TCustomerClass();
  /// Frees the address, then the juridical person.
  ~TCustomerClass();
  /// The payer's address.
  std::unique_ptr<TAddressClass> address;
  /// The person's CPF, 11 digits; blank for a company (then left out of the body).
  std::string cpf;
  /// The company payer; dropped by TPVCarnet::CreateCarnet when its CNPJ is blank.
  std::unique_ptr<TJuridical_personClass> juridical_person;
  /// Payer's name.
  std::string name;
  /// Phone number, digits only.
  std::string phone_number;
  PV_RECORD(TCustomerClass);
};

/// The carnet's metadata; the same members as PVCharge::TPVMetadata.
class TCarneMetadata {
 public:
  /// The caller's own reference for the carnet.
  std::string custom_id;
  /// URL the provider calls to announce changes (see PVNotification).
  std::string notification_url;
  PV_RECORD(TCarneMetadata);
};

// ---------------------------------------------------------------------------
// The creation answer.

/// One parcel's charge in the creation answer.
class TPVCarneResponseCharge {
 public:
  /// The parcel billet's barcode line.
  std::string barcode;
  /// ID of the parcel's charge (the key of TPVCarnet::GetCharge).
  double charge_id = 0;
  /// The parcel's due date.
  std::string expire_at;
  /// Parcel number; text here, a number in the lookups.
  std::string parcel;
  /// The charge's status.
  std::string status;
  /// Link to the parcel's billet.
  std::string url;
  /// The parcel's value.
  double value = 0;
  PV_RECORD(TPVCarneResponseCharge);
};

/// The created carnet.
class TPVCarneResponseData {
 public:
  /// Starts with an empty charge list.
  TPVCarneResponseData() = default;
  /// Frees the charges first to last.
  ~TPVCarneResponseData();
  /// The new carnet's ID, the key of every carnet operation.
  double carnet_id = 0;
  /// One charge per parcel.
  std::vector<std::unique_ptr<TPVCarneResponseCharge> > charges;
  /// Link to the carnet's cover.
  std::string cover;
  /// Link to the carnet.
  std::string link;
  /// The carnet's status, as the API names it.
  std::string status;
  PV_RECORD(TPVCarneResponseData);
};

/// The answer of TPVCarnet::CreateCarnet.
class TPVCarneResponse {
 public:
  /// Creates an empty data record.
  TPVCarneResponse();
  /// Result code returned by the API.
  double code = 0;
  /// The created carnet; null in the answer leaves it absent.
  std::unique_ptr<TPVCarneResponseData> data;
  PV_RECORD(TPVCarneResponse);
};

// ---------------------------------------------------------------------------
// Bodies of the maintenance operations.

/// Body of the resend operations.
class TPVMailDataClass {
 public:
  /// Address the API sends the carnet or parcel to.
  std::string email;
  PV_RECORD(TPVMailDataClass);
};

/// Body of TPVCarnet::HistoryCarnet.
class TPVdescriptionDataClass {
 public:
  /// The line to add to the carnet's history.
  std::string description;
  PV_RECORD(TPVdescriptionDataClass);
};

// ---------------------------------------------------------------------------
// The carnet lookup tree.

/// One parcel's charge of a looked-up carnet.
class TPVCarneCharge {
 public:
  /// The parcel billet's barcode line.
  std::string barcode;
  /// Key of TPVCarnet::GetCharge.
  double charge_id = 0;
  /// The parcel's due date.
  std::string expire_at;
  /// Key of the parcel operations.
  double parcel = 0;
  /// The charge's status.
  std::string status;
  /// Link to the parcel's billet.
  std::string url;
  PV_RECORD(TPVCarneCharge);
};

/// One event of a looked-up carnet.
class TPVCarneHistory {
 public:
  /// When the event happened.
  PVLib::TDateTime created_at = 0;
  /// The event's text.
  std::string message;
  PV_RECORD(TPVCarneHistory);
};

/// A looked-up carnet.
class TPVCarneDetailData {
 public:
  /// Starts with empty lists.
  TPVCarneDetailData() = default;
  /// Frees the charges, then the history, each first to last.
  ~TPVCarneDetailData();
  /// The carnet's ID.
  double carnet_id = 0;
  /// One charge per parcel.
  std::vector<std::unique_ptr<TPVCarneCharge> > charges;
  /// Link to the carnet's cover.
  std::string cover;
  /// When the carnet was created.
  PVLib::TDateTime created_at = 0;
  /// The caller's reference (metadata).
  std::string custom_id;
  /// The carnet's history.
  std::vector<std::unique_ptr<TPVCarneHistory> > history;
  /// Notification URL (metadata).
  std::string notification_url;
  /// Number of parcels.
  double repeats = 0;
  /// The split flag given at creation.
  bool split_items = false;
  /// The carnet's status, as the API names it.
  std::string status;
  /// The carnet's value, as the API reports it.
  double value = 0;
  PV_RECORD(TPVCarneDetailData);
};

/// The answer of TPVCarnet::GetCarnet.
class TPVCarneDetail {
 public:
  /// Creates an empty data record.
  TPVCarneDetail();
  /// Result code returned by the API.
  double code = 0;
  /// The carnet; null in the answer leaves it absent.
  std::unique_ptr<TPVCarneDetailData> data;
  PV_RECORD(TPVCarneDetail);
};

// ---------------------------------------------------------------------------
// A parcel's charge: the parcel's billet stands under payment.carnet.

/// The carnet a parcel's charge belongs to.
class TPVChargeCarnet_Carnet {
 public:
  /// The carnet's ID.
  double carnet_id = 0;
  /// The carnet's status.
  std::string status;
  PV_RECORD(TPVChargeCarnet_Carnet);
};

/// The payer's address of a parcel's charge. The number is text here, unlike the
/// creation address.
class TPVChargeCarnetAddress {
 public:
  /// City.
  std::string city;
  /// Address complement.
  std::string complement;
  /// Neighbourhood.
  std::string neighborhood;
  /// House number, as text.
  std::string number;
  /// State code.
  std::string state;
  /// Street.
  std::string street;
  /// Postal code.
  std::string zipcode;
  PV_RECORD(TPVChargeCarnetAddress);
};

/// The payer of a parcel's charge.
class TPVChargeCarnetCustomer {
 public:
  /// Creates an empty address.
  TPVChargeCarnetCustomer();
  /// The payer's address; null in the answer leaves it absent.
  std::unique_ptr<TPVChargeCarnetAddress> address;
  /// The payer's CPF.
  std::string cpf;
  /// The payer's name.
  std::string name;
  /// The payer's phone number.
  std::string phone_number;
  PV_RECORD(TPVChargeCarnetCustomer);
};

/// One event of a parcel's charge.
class TPVChargeCarnetHistory {
 public:
  /// When the event happened.
  PVLib::TDateTime created_at = 0;
  /// The event's text.
  std::string message;
  PV_RECORD(TPVChargeCarnetHistory);
};

/// One item of a parcel's charge.
class TPVChargeCarnetItem {
 public:
  /// Quantity.
  double amount = 0;
  /// Description of the item.
  std::string name;
  /// Value as the API reports it.
  double value = 0;
  PV_RECORD(TPVChargeCarnetItem);
};

/// The parcel's billet.
class TPVChargeCarnet_001 {
 public:
  /// The billet's barcode line.
  std::string barcode;
  /// The parcel's due date.
  std::string expire_at;
  /// The parcel number.
  double parcel = 0;
  /// Link to the billet.
  std::string url;
  PV_RECORD(TPVChargeCarnet_001);
};

/// The payment of a parcel's charge.
class TPVChargeCarnetPayment {
 public:
  /// Creates an empty billet.
  TPVChargeCarnetPayment();
  /// The parcel's billet; null in the answer leaves it absent.
  std::unique_ptr<TPVChargeCarnet_001> carnet;
  /// When the payment was set up.
  PVLib::TDateTime created_at = 0;
  /// Payment method, as the API names it.
  std::string method;
  PV_RECORD(TPVChargeCarnetPayment);
};

/// A parcel's charge.
class TPVChargeCarnetData {
 public:
  /// Creates empty carnet, customer and payment records; the lists start empty.
  TPVChargeCarnetData();
  /// Frees the items, the history, then carnet, customer and payment.
  ~TPVChargeCarnetData();
  /// The carnet the charge belongs to.
  std::unique_ptr<TPVChargeCarnet_Carnet> carnet;
  /// The charge's ID.
  double charge_id = 0;
  /// When the charge was created.
  PVLib::TDateTime created_at = 0;
  /// The caller's reference.
  std::string custom_id;
  /// The payer.
  std::unique_ptr<TPVChargeCarnetCustomer> customer;
  /// The charge's history.
  std::vector<std::unique_ptr<TPVChargeCarnetHistory> > history;
  /// The items billed.
  std::vector<std::unique_ptr<TPVChargeCarnetItem> > items;
  /// Notification URL.
  std::string notification_url;
  /// How the charge is paid; the billet stands under payment.carnet.
  std::unique_ptr<TPVChargeCarnetPayment> payment;
  /// The charge's status.
  std::string status;
  /// The charge's total, as the API reports it.
  double total = 0;
  PV_RECORD(TPVChargeCarnetData);
};

/// The answer of TPVCarnet::GetCharge.
class TPVChargeCarnet {
 public:
  /// Creates an empty data record (with its nested records).
  TPVChargeCarnet();
  /// Result code returned by the API.
  double code = 0;
  /// The charge; null in the answer leaves it absent.
  std::unique_ptr<TPVChargeCarnetData> data;
  PV_RECORD(TPVChargeCarnet);
};

// ---------------------------------------------------------------------------

/// The carnet creation request and the home of every carnet operation.
/// Results are owned by the caller; an empty answer gives nullptr. Failures
/// throw PVLib::EPVException whose message starts with the operation's label.
///
/// After the label comes the inner message, as for PVCharge::TPVCharge: "Access
/// Token is nil! Get Access Token before make request!", "Request Error: " and the
/// transport failure, the API's error text or the status line, or a reading
/// failure of the answer. See @ref failures "Failures".
class TPVCarnet {
 public:
  /// Creates the customer (with its address and juridical person) and the metadata.
  TPVCarnet();
  /// Frees the items, the customer, then the metadata.
  ~TPVCarnet();
  /// The items billed: by every parcel, unless split_items is set.
  std::vector<std::unique_ptr<TPVCarnetItem> > items;
  /// The payer.
  std::unique_ptr<TCustomerClass> customer;
  /// First due date, YYYY-MM-DD.
  std::string Expire_at;
  /// Number of parcels, one a month.
  double repeats = 0;
  /// false (the default): **each parcel charges all the items**. One item of
  /// R$ 2,400.00 with repeats 3 makes three parcels of R$ 2,400.00, R$ 7,200.00
  /// in all. true: the items' total is divided among the parcels, three of
  /// R$ 800.00. Set it to sell one thing in instalments.
  bool split_items = false;
  /// Billet instruction lines.
  std::vector<std::string> instructions;
  /// The caller's reference and notification URL.
  std::unique_ptr<TCarneMetadata> metadata;

  /// Appends the item as the last one; the carnet owns it.
  void AddItem(std::unique_ptr<TPVCarnetItem> AItem);
  /// Appends one billet instruction line.
  void AddInstruction(const std::string& AInstruction);

  /// `POST carnet`. A juridical person with a blank CNPJ is dropped from the
  /// customer first, for good, so that a person payer is not sent as a company;
  /// a blank cpf and an absent juridical person are left out of the body.
  /// @return The created carnet with one charge per parcel, or nullptr for an empty
  ///   answer.
  /// @throws PVLib::EPVException "CreateCarne Error: " and the inner message, which
  ///   may also be "the carnet has no customer" (nothing is sent then).
  std::unique_ptr<TPVCarneResponse> CreateCarnet();

  /// `GET carnet/<id>`: the carnet with its parcels' charges.
  /// @return The carnet, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "GetCarne Error: " and the inner message.
  static std::unique_ptr<TPVCarneDetail> GetCarnet(int32_t ACarnetID);
  /// `PUT carnet/<id>/cancel`: cancels the carnet.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ChargeCancel Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> CancelCarnet(double ACarnetID);
  /// `GET charge/<id>`, read as a parcel's charge.
  /// @return The charge, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "Carnet GetCharge Error: " and the inner message.
  static std::unique_ptr<TPVChargeCarnet> GetCharge(double AChargeID);
  /// `PUT carnet/<id>/metadata`: replaces the metadata; the body is
  /// AMetadata.MetaDataToJsonString().
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "UpdateMetadata Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> UpdateMetadata(
      double ACarnetID, const PVCharge::TPVMetadata& AMetadata);
  /// `PUT carnet/<id>/parcel/<parcel>`: moves the parcel's due date (YYYY-MM-DD).
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "UpdateParcel Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> UpdateParcel(double ACarnetID, int32_t AParcel,
                                                                  const std::string& AExpireAt);
  /// `PUT carnet/<id>/parcel/<parcel>/cancel`: cancels one parcel.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ChargeCancel Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> CancelParcel(double ACarnetID,
                                                                  int32_t AParcel);
  /// `POST carnet/<id>/resend`: e-mails the carnet to AEmail.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ResendCarne Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarnet(double ACarnetID,
                                                                  const std::string& AEmail);
  /// `POST carnet/<id>/parcel/<parcel>/resend`: e-mails one parcel's billet to AEmail.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ResendCarneParcel Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> ResendCarneParcel(double ACarnetID,
                                                                       int32_t AParcel,
                                                                       const std::string& AEmail);
  /// `POST carnet/<id>/history`: adds a line to the carnet's history.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "HistoryCarne Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCarnet(double ACarnetID,
                                                                   const std::string& ADescription);

  PV_RECORD(TPVCarnet);
};

}  // namespace PVCarnet

#endif  // C++20

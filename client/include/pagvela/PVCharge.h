/// @file
/// Charges: creation with items and metadata, billet payment, lookup and
/// maintenance. Every operation but CreateCharge is static and addressed by the
/// charge's identifier.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <pagvela/PVLib.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// Charges: creation with items and metadata, billet payment, lookup and
/// maintenance, all operations of TPVCharge.
namespace PVCharge {

/// One line of a charge; also the item of a looked-up charge.
class TPVChargeItem {
 public:
  /// Quantity.
  double Amount = 0;
  /// Description of the item.
  std::string Name;
  /// Value in cents (see PVLib::PVAmountToCents).
  double Value = 0;
  PV_RECORD(TPVChargeItem);
};

/// Caller-defined data attached to a charge or a carnet.
class TPVMetadata {
 public:
  /// The caller's own reference.
  std::string custom_id;
  /// URL the provider calls to announce changes (see PVNotification).
  std::string notification_url;
  /// The body of the metadata updates: blank members are left out, except that
  /// an object never loses its last member.
  std::string MetaDataToJsonString() const;
  PV_RECORD(TPVMetadata);
};

/// Body of the billet due-date updates (charge and carnet parcel).
class TPVBilletData {
 public:
  /// New due date, YYYY-MM-DD.
  std::string expire_at;
  PV_RECORD(TPVBilletData);
};

/// Body of TPVCharge::ResendCharge.
class TPVMailData {
 public:
  /// Address the billet is sent to again.
  std::string email;
  PV_RECORD(TPVMailData);
};

/// Body of TPVCharge::HistoryCharge.
class TPVDescriptionData {
 public:
  /// Free text of the history entry.
  std::string description;
  PV_RECORD(TPVDescriptionData);
};

/// The created charge as the API reports it.
class TPVChargeResponseData {
 public:
  /// The new charge's identifier, the key of every later charge operation.
  double charge_id = 0;
  /// Moment of creation.
  PVLib::TDateTime created_at = 0;
  /// The charge's state, as the API names it.
  std::string status;
  /// The charge's total value.
  double total = 0;
  PV_RECORD(TPVChargeResponseData);
};

/// The answer of TPVCharge::CreateCharge.
class TPVChargeResponse {
 public:
  /// Creates an empty data record.
  TPVChargeResponse();
  /// The API's status code of the answer.
  double code = 0;
  /// The created charge; null in the answer leaves it absent.
  std::unique_ptr<TPVChargeResponseData> data;
  PV_RECORD(TPVChargeResponse);
};

// ---------------------------------------------------------------------------
// The detail tree of a looked-up charge.

/// Payer of a looked-up charge.
class TPVChargeCustomer {
 public:
  /// Individual taxpayer number (CPF).
  std::string cpf;
  /// E-mail address.
  std::string email;
  /// Payer's name.
  std::string name;
  /// Phone number.
  std::string phone_number;
  PV_RECORD(TPVChargeCustomer);
};

/// One event of a looked-up charge.
class TPVChargeDetailHistory {
 public:
  /// Moment of the event.
  PVLib::TDateTime created_at = 0;
  /// The API's description of the event.
  std::string message;
  PV_RECORD(TPVChargeDetailHistory);
};

/// The billet of a looked-up charge.
class TPVChargeDetailBillet {
 public:
  /// The billet's barcode line.
  std::string barcode;
  /// Due date as the API writes it.
  std::string expire_at;
  /// URL of the billet document.
  std::string link;
  PV_RECORD(TPVChargeDetailBillet);
};

/// The payment of a looked-up charge.
class TPVChargeDetailPayment {
 public:
  /// Creates an empty billet.
  TPVChargeDetailPayment();
  /// The billet; null in the answer leaves it absent.
  std::unique_ptr<TPVChargeDetailBillet> banking_billet;
  /// Moment the payment was registered.
  PVLib::TDateTime created_at = 0;
  /// Payment method, as the API names it.
  std::string method;
  PV_RECORD(TPVChargeDetailPayment);
};

/// A looked-up charge. payment (and its banking_billet) is null until the charge
/// is paid by billet.
class TPVChargeDetailData {
 public:
  /// Creates an empty customer and payment; the lists start empty.
  TPVChargeDetailData();
  /// The charge's identifier.
  double charge_id = 0;
  /// Moment of creation.
  PVLib::TDateTime created_at = 0;
  /// The merchant's reference, kept as written ("0001").
  std::string custom_id;
  /// The payer.
  std::unique_ptr<TPVChargeCustomer> customer;
  /// Events of the charge, in the API's order.
  std::vector<std::unique_ptr<TPVChargeDetailHistory> > history;
  /// The charge's items.
  std::vector<std::unique_ptr<TPVChargeItem> > items;
  /// Notification URL given in the metadata.
  std::string notification_url;
  /// Value paid so far.
  double paid_value = 0;
  /// The payment; null until the charge is paid by billet.
  std::unique_ptr<TPVChargeDetailPayment> payment;
  /// The charge's state, as the API names it.
  std::string status;
  /// The charge's total value.
  double total = 0;
  PV_RECORD(TPVChargeDetailData);
};

/// The answer of TPVCharge::GetCharge.
class TPVChargeDetail {
 public:
  /// Creates an empty data record.
  TPVChargeDetail();
  /// The API's status code of the answer.
  double code = 0;
  /// The charge; null in the answer leaves it absent.
  std::unique_ptr<TPVChargeDetailData> data;
  PV_RECORD(TPVChargeDetail);
};

// ---------------------------------------------------------------------------

/// The charge creation request and the home of every charge operation. Results
/// are owned by the caller; an empty answer gives nullptr. Failures throw
/// PVLib::EPVException whose message starts with the operation's label.
///
/// After the label comes the inner message: "Access Token is nil! Get Access
/// Token before make request!" before any authorization; "Request Error: " and
/// the transport failure; for an answer outside 2xx the API's error text or the
/// status line (with HttpStatus(), Error() and ErrorDescription() kept); or a
/// reading failure of the answer such as "The input value is not a valid Object".
/// See @ref failures "Failures".
class TPVCharge {
 public:
  /// Creates an empty item list and empty metadata.
  TPVCharge();
  /// The charge's items, in the order added.
  std::vector<std::unique_ptr<TPVChargeItem> > Items;
  /// The charge's metadata; sent as null when detached.
  std::unique_ptr<TPVMetadata> Metadata;

  /// Appends the item as the last one (a null item too); the charge owns it.
  void AddItem(std::unique_ptr<TPVChargeItem> AItem);

  /// `POST charge`: registers the charge; its ToJsonString is the body.
  /// @return The created charge, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "CreateCharge Error: " and the inner message.
  std::unique_ptr<TPVChargeResponse> CreateCharge() const;

  /// `POST charge/<id>/pay`: pays the charge by billet; the body is
  /// APayment.PaymentJsonString().
  /// @return The paid charge with barcode and link, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "PayChargeBankBillet Error: " and the inner message,
  ///   which may also be "the payment request has no payment", "... no banking_billet"
  ///   or "... no customer" (nothing is sent then).
  static std::unique_ptr<PVPaymentBillet::TPVPaymentBilletResponse> PayBillet(
      double AChargeID, const PVPaymentBillet::TPVPaymentBillet& APayment);
  /// `GET charge/<id>`: the charge in full.
  /// @return The charge, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ChargeGet Error: " and the inner message.
  static std::unique_ptr<TPVChargeDetail> GetCharge(double AChargeID);
  /// `PUT charge/<id>/cancel`: cancels the charge.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ChargeCancel Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> CancelCharge(double AChargeID);
  /// `PUT charge/<id>/metadata`: replaces the metadata; the body is
  /// AMetadata.MetaDataToJsonString().
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "UpdateMetadata Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> UpdateMetadata(double AChargeID,
                                                                    const TPVMetadata& AMetadata);
  /// `PUT charge/<id>/billet`: moves the billet's due date (YYYY-MM-DD).
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "UpdateBilletData Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> BilletUpdate(double AChargeID,
                                                                  const std::string& AExpireAt);
  /// `POST charge/<id>/billet/resend`: e-mails the billet again to AEmail.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "ResendCarne Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> ResendCharge(double AChargeID,
                                                                  const std::string& AEmail);
  /// `POST charge/<id>/history`: adds a line to the charge's history.
  /// @return The API's result, or nullptr for an empty answer.
  /// @throws PVLib::EPVException "HistoryBillet Error: " and the inner message.
  static std::unique_ptr<PVRequest::TPVCodeResponse> HistoryCharge(double AChargeID,
                                                                   const std::string& ADescription);

  PV_RECORD(TPVCharge);
};

}  // namespace PVCharge

#endif  // C++20

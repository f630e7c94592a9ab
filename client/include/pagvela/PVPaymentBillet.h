/// @file
/// The billet payment request of a charge and its answer. The request tree is
/// complete on construction; callers detach (move out) what they do not send.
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

/// The billet payment request of a charge (PVCharge::TPVCharge::PayBillet) and its
/// answer. The request tree is complete on construction; callers detach (reset or
/// move out) the parts they do not send.
namespace PVPaymentBillet {

/// Late-payment settings. Reads with the helper pair (PVLib::PVJsonToObject).
class TPVConfigurationsClass {
 public:
  /// Fine charged after the due date.
  double fine = 0;
  /// Interest charged after the due date.
  double interest = 0;
  PV_RECORD(TPVConfigurationsClass);
};

/// Discount granted on the billet. Reads with the helper pair.
class TDiscountClass {
 public:
  /// Kind of discount, as the API names it.
  std::string type;
  /// Discount value.
  double value = 0;
  PV_RECORD(TDiscountClass);
};

/// The payer as a company. Reads with the helper pair.
class TJuridical_personClass {
 public:
  /// Company registry number (CNPJ), digits.
  std::string cnpj;
  /// Registered company name.
  std::string corporate_name;
  PV_RECORD(TJuridical_personClass);
};

/// The payer's postal address. Reads with the helper pair.
class TPost_office_addressClass {
 public:
  /// City.
  std::string city;
  /// Neighbourhood.
  std::string neighborhood;
  /// House number, as text.
  std::string number;
  /// State code, two letters.
  std::string state;
  /// Street.
  std::string street;
  /// Postal code (CEP), digits.
  std::string zipcode;
  PV_RECORD(TPost_office_addressClass);
};

/// The payer's address. Reads with the helper pair.
class TAddressClass {
 public:
  /// City.
  std::string city;
  /// Neighbourhood.
  std::string neighborhood;
  /// House number, as text.
  std::string number;
  /// State code, two letters.
  std::string state;
  /// Street.
  std::string street;
  /// Postal code (CEP), digits.
  std::string zipcode;
  PV_RECORD(TAddressClass);
};

/// The payer; dates are YYYY-MM-DD texts, numbers are digits.
class TCustomerClass {
 public:
  /// Creates empty address, juridical person and postal address records.
  TCustomerClass();
  /// Address; detach it to leave it out.
  std::unique_ptr<TAddressClass> address;
  /// Date of birth, YYYY-MM-DD; left out of the body when blank.
  std::string birth;
  /// Individual taxpayer number (CPF), digits; left out of the body when blank.
  std::string cpf;
  /// E-mail address; left out of the body when blank.
  std::string email;
  /// Company data when the payer is a company; detach it for a person.
  std::unique_ptr<TJuridical_personClass> juridical_person;
  /// Payer's name.
  std::string name;
  /// Phone number, digits.
  std::string phone_number;
  /// Postal address; detach it to leave it out.
  std::unique_ptr<TPost_office_addressClass> post_office_address;
  PV_RECORD(TCustomerClass);
};

/// The billet.
class TBanking_billetClass {
 public:
  /// Creates the customer (with its nested records), discount and configurations.
  TBanking_billetClass();
  /// The payer.
  std::unique_ptr<TCustomerClass> customer;
  /// Discount; detach it to leave it out.
  std::unique_ptr<TDiscountClass> discount;
  /// Due date, YYYY-MM-DD.
  std::string expire_at;
  /// Lines printed on the billet, in order.
  std::vector<std::string> instructions;
  /// Late-payment settings; detach them to leave them out.
  std::unique_ptr<TPVConfigurationsClass> configurations;
  /// Appends one line printed on the billet.
  void AddInstruction(const std::string& AInstruction);
  PV_RECORD(TBanking_billetClass);
};

/// The payment method.
class TPaymentClass {
 public:
  /// Creates the billet (with its whole tree).
  TPaymentClass();
  /// Payment by billet.
  std::unique_ptr<TBanking_billetClass> banking_billet;
  PV_RECORD(TPaymentClass);
};

/// Root of the request. ToJsonString drops the members of detached address,
/// post_office_address, juridical_person and discount records; PaymentJsonString
/// (the body that is sent) also drops blank cpf, birth and email and a detached
/// configurations record. Parts of the tree that are detached themselves
/// (payment, banking_billet, customer) are written as null and nothing under
/// them is dropped.
class TPVPaymentBillet {
 public:
  /// Creates the whole request tree, empty.
  TPVPaymentBillet();
  /// The payment.
  std::unique_ptr<TPaymentClass> payment;
  /// The request body: ToJsonString without blank cpf, birth and email and
  /// without a detached configurations record.
  std::string PaymentJsonString() const;
  PV_RECORD(TPVPaymentBillet);
};

/// The charge after payment, as the API reports it.
class TPVPaymentBilletResponseData {
 public:
  /// The billet's barcode line.
  std::string barcode;
  /// The paid charge's identifier.
  double charge_id = 0;
  /// Due date as the API writes it, such as "2023-01-20".
  std::string expire_at;
  /// URL of the billet document.
  std::string link;
  /// Payment method, as the API names it.
  std::string payment;
  /// The charge's state, as the API names it.
  std::string status;
  /// The charge's total value.
  double total = 0;
  PV_RECORD(TPVPaymentBilletResponseData);
};

/// The answer of PVCharge::TPVCharge::PayBillet.
class TPVPaymentBilletResponse {
 public:
  /// Creates an empty data record.
  TPVPaymentBilletResponse();
  /// The API's status code of the answer.
  double code = 0;
  /// The paid charge; null in the answer leaves it absent.
  std::unique_ptr<TPVPaymentBilletResponseData> data;
  PV_RECORD(TPVPaymentBilletResponse);
};

}  // namespace PVPaymentBillet

#endif  // C++20

// The billet payment request of a charge and its answer. The request tree is
// complete on construction; callers detach (move out) what they do not send.
#pragma once

#include <pagvela/PVLib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PVPaymentBillet {

// Late-payment settings.
class TPVConfigurationsClass {
 public:
  double fine = 0;
  double interest = 0;
  PV_RECORD(TPVConfigurationsClass);
};

class TDiscountClass {
 public:
  std::string type;
  double value = 0;
  PV_RECORD(TDiscountClass);
};

// The payer as a company.
class TJuridical_personClass {
 public:
  std::string cnpj;
  std::string corporate_name;
  PV_RECORD(TJuridical_personClass);
};

class TPost_office_addressClass {
 public:
  std::string city;
  std::string neighborhood;
  std::string number;
  std::string state;
  std::string street;
  std::string zipcode;
  PV_RECORD(TPost_office_addressClass);
};

class TAddressClass {
 public:
  std::string city;
  std::string neighborhood;
  std::string number;
  std::string state;
  std::string street;
  std::string zipcode;
  PV_RECORD(TAddressClass);
};

// The payer; dates are YYYY-MM-DD texts, numbers are digits.
class TCustomerClass {
 public:
  TCustomerClass();
  std::unique_ptr<TAddressClass> address;
  std::string birth;
  std::string cpf;
  std::string email;
  std::unique_ptr<TJuridical_personClass> juridical_person;
  std::string name;
  std::string phone_number;
  std::unique_ptr<TPost_office_addressClass> post_office_address;
  PV_RECORD(TCustomerClass);
};

class TBanking_billetClass {
 public:
  TBanking_billetClass();
  std::unique_ptr<TCustomerClass> customer;
  std::unique_ptr<TDiscountClass> discount;
  std::string expire_at;  // YYYY-MM-DD
  std::vector<std::string> instructions;
  std::unique_ptr<TPVConfigurationsClass> configurations;
  // Appends one line printed on the billet.
  void AddInstruction(const std::string& AInstruction);
  PV_RECORD(TBanking_billetClass);
};

class TPaymentClass {
 public:
  TPaymentClass();
  std::unique_ptr<TBanking_billetClass> banking_billet;
  PV_RECORD(TPaymentClass);
};

// Root of the request. ToJsonString drops the members of detached address,
// post_office_address, juridical_person and discount records; PaymentJsonString
// (the body that is sent) also drops blank cpf, birth and email and a detached
// configurations record. Parts of the tree that are detached themselves
// (payment, banking_billet, customer) are written as null and nothing under
// them is dropped.
class TPVPaymentBillet {
 public:
  TPVPaymentBillet();
  std::unique_ptr<TPaymentClass> payment;
  std::string PaymentJsonString() const;
  PV_RECORD(TPVPaymentBillet);
};

class TPVPaymentBilletResponseData {
 public:
  std::string barcode;
  double charge_id = 0;
  std::string expire_at;  // as the API writes it, e.g. "2023-01-20"
  std::string link;
  std::string payment;
  std::string status;
  double total = 0;
  PV_RECORD(TPVPaymentBilletResponseData);
};

class TPVPaymentBilletResponse {
 public:
  TPVPaymentBilletResponse();
  double code = 0;
  std::unique_ptr<TPVPaymentBilletResponseData> data;
  PV_RECORD(TPVPaymentBilletResponse);
};

}  // namespace PVPaymentBillet

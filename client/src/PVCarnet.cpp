/*
 * Defines the carnet records (creation request, creation answer, carnet lookup, a parcel's charge,
 * maintenance bodies), listing the JSON fields of each with PV_DEFINE_RECORD and PV_GENERIC_JSON.
 * Constructors create the nested records up front, and destructors free owned parts in a chosen
 * order through FreeInOrder. Each operation is built in Detail as a TOperation: Describe pairs an
 * error prefix with a lambda that returns a TCall (name, method, path, body). The TPVCarnet
 * methods hand that operation to Run with GlobalSender(). CarnetBody edits the serialized carnet
 * before it is sent.
 */
#include <pagvela/PVCarnet.h>

#include "PVOperations.h"

namespace PVCarnet {

using PVRequest::TPVCodeResponse;

namespace {

// Frees owned records in the order given, list elements first to last, where
// member order alone would free them the other way round.
template <class T>
void Free(std::unique_ptr<T>& AOwned) {
  // Frees one owned record now rather than at member destruction; resetting an already null
  // pointer does nothing.
  AOwned.reset();
}
template <class T>
void Free(std::vector<std::unique_ptr<T>>& AList) {
  // Resets each element first to last. The vector keeps its null slots until it is destroyed with
  // its owner.
  for (auto& Element : AList) Element.reset();
}
// The comma fold calls Free on the arguments left to right, so the argument order is the freeing
// order.
template <class... T>
void FreeInOrder(T&... AOwned) {
  (Free(AOwned), ...);
}

}  // namespace

// ---------------------------------------------------------------------------
// The creation request

PV_DEFINE_RECORD(TPVCarnetItem, PV_FIELD(amount), PV_FIELD(name), PV_FIELD(value))
PV_GENERIC_JSON(TPVCarnetItem)

PV_DEFINE_RECORD(TAddressClass, PV_FIELD(city), PV_FIELD(complement), PV_FIELD(neighborhood),
                 PV_FIELD(number), PV_FIELD(state), PV_FIELD(street), PV_FIELD(zipcode))
PV_GENERIC_JSON(TAddressClass)

PV_DEFINE_RECORD(TJuridical_personClass, PV_FIELD(cnpj), PV_FIELD(corporate_name))
PV_GENERIC_JSON(TJuridical_personClass)

TCustomerClass::TCustomerClass()
    : address(std::make_unique<TAddressClass>()),
      juridical_person(std::make_unique<TJuridical_personClass>()) {}

TCustomerClass::~TCustomerClass() {
  FreeInOrder(address, juridical_person);
}

// CarnetBody depends on this order: cpf and juridical_person sit between address and name, so
// neither is the customer object's first or last key.
PV_DEFINE_RECORD(TCustomerClass, PV_FIELD(address), PV_FIELD(cpf), PV_FIELD(juridical_person),
                 PV_FIELD(name), PV_FIELD(phone_number))
PV_GENERIC_JSON(TCustomerClass)

PV_DEFINE_RECORD(TCarneMetadata, PV_FIELD(custom_id), PV_FIELD(notification_url))
PV_GENERIC_JSON(TCarneMetadata)

// ---------------------------------------------------------------------------
// The creation answer

PV_DEFINE_RECORD(TPVCarneResponseCharge, PV_FIELD(barcode), PV_FIELD(charge_id),
                 PV_FIELD(expire_at), PV_FIELD(parcel), PV_FIELD(status), PV_FIELD(url),
                 PV_FIELD(value))
PV_GENERIC_JSON(TPVCarneResponseCharge)

TPVCarneResponseData::~TPVCarneResponseData() {
  // The charges are freed first to last, before the other members go.
  FreeInOrder(charges);
}

PV_DEFINE_RECORD(TPVCarneResponseData, PV_FIELD(carnet_id), PV_FIELD(charges), PV_FIELD(cover),
                 PV_FIELD(link), PV_FIELD(status))
PV_GENERIC_JSON(TPVCarneResponseData)

TPVCarneResponse::TPVCarneResponse() : data(std::make_unique<TPVCarneResponseData>()) {}

PV_DEFINE_RECORD(TPVCarneResponse, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVCarneResponse)

// ---------------------------------------------------------------------------
// Maintenance bodies

PV_DEFINE_RECORD(TPVMailDataClass, PV_FIELD(email))
PV_GENERIC_JSON(TPVMailDataClass)

PV_DEFINE_RECORD(TPVdescriptionDataClass, PV_FIELD(description))
PV_GENERIC_JSON(TPVdescriptionDataClass)

// ---------------------------------------------------------------------------
// The carnet lookup tree

PV_DEFINE_RECORD(TPVCarneCharge, PV_FIELD(barcode), PV_FIELD(charge_id), PV_FIELD(expire_at),
                 PV_FIELD(parcel), PV_FIELD(status), PV_FIELD(url))
PV_GENERIC_JSON(TPVCarneCharge)

PV_DEFINE_RECORD(TPVCarneHistory, PV_DATE_FIELD(created_at), PV_FIELD(message))
PV_GENERIC_JSON(TPVCarneHistory)

TPVCarneDetailData::~TPVCarneDetailData() {
  // Both lists are freed first to last, charges before history.
  FreeInOrder(charges, history);
}

// created_at is read with PV_DATE_FIELD and the other members with PV_FIELD.
PV_DEFINE_RECORD(TPVCarneDetailData, PV_FIELD(carnet_id), PV_FIELD(charges), PV_FIELD(cover),
                 PV_DATE_FIELD(created_at), PV_FIELD(custom_id), PV_FIELD(history),
                 PV_FIELD(notification_url), PV_FIELD(repeats), PV_FIELD(split_items),
                 PV_FIELD(status), PV_FIELD(value))
PV_GENERIC_JSON(TPVCarneDetailData)

TPVCarneDetail::TPVCarneDetail() : data(std::make_unique<TPVCarneDetailData>()) {}

PV_DEFINE_RECORD(TPVCarneDetail, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVCarneDetail)

// ---------------------------------------------------------------------------
// A parcel's charge

PV_DEFINE_RECORD(TPVChargeCarnet_Carnet, PV_FIELD(carnet_id), PV_FIELD(status))
PV_GENERIC_JSON(TPVChargeCarnet_Carnet)

PV_DEFINE_RECORD(TPVChargeCarnetAddress, PV_FIELD(city), PV_FIELD(complement),
                 PV_FIELD(neighborhood), PV_FIELD(number), PV_FIELD(state), PV_FIELD(street),
                 PV_FIELD(zipcode))
PV_GENERIC_JSON(TPVChargeCarnetAddress)

TPVChargeCarnetCustomer::TPVChargeCarnetCustomer()
    : address(std::make_unique<TPVChargeCarnetAddress>()) {}

PV_DEFINE_RECORD(TPVChargeCarnetCustomer, PV_FIELD(address), PV_FIELD(cpf), PV_FIELD(name),
                 PV_FIELD(phone_number))
PV_GENERIC_JSON(TPVChargeCarnetCustomer)

PV_DEFINE_RECORD(TPVChargeCarnetHistory, PV_DATE_FIELD(created_at), PV_FIELD(message))
PV_GENERIC_JSON(TPVChargeCarnetHistory)

PV_DEFINE_RECORD(TPVChargeCarnetItem, PV_FIELD(amount), PV_FIELD(name), PV_FIELD(value))
PV_GENERIC_JSON(TPVChargeCarnetItem)

PV_DEFINE_RECORD(TPVChargeCarnet_001, PV_FIELD(barcode), PV_FIELD(expire_at), PV_FIELD(parcel),
                 PV_FIELD(url))
PV_GENERIC_JSON(TPVChargeCarnet_001)

TPVChargeCarnetPayment::TPVChargeCarnetPayment()
    : carnet(std::make_unique<TPVChargeCarnet_001>()) {}

// created_at is a date field here, as it is in the history records.
PV_DEFINE_RECORD(TPVChargeCarnetPayment, PV_FIELD(carnet), PV_DATE_FIELD(created_at),
                 PV_FIELD(method))
PV_GENERIC_JSON(TPVChargeCarnetPayment)

TPVChargeCarnetData::TPVChargeCarnetData()
    : carnet(std::make_unique<TPVChargeCarnet_Carnet>()),
      customer(std::make_unique<TPVChargeCarnetCustomer>()),
      payment(std::make_unique<TPVChargeCarnetPayment>()) {}

// The two lists go first, items then history, then the nested carnet, customer and payment records
// in that order.
TPVChargeCarnetData::~TPVChargeCarnetData() {
  FreeInOrder(items, history, carnet, customer, payment);
}

PV_DEFINE_RECORD(TPVChargeCarnetData, PV_FIELD(carnet), PV_FIELD(charge_id),
                 PV_DATE_FIELD(created_at), PV_FIELD(custom_id), PV_FIELD(customer),
                 PV_FIELD(history), PV_FIELD(items), PV_FIELD(notification_url), PV_FIELD(payment),
                 PV_FIELD(status), PV_FIELD(total))
PV_GENERIC_JSON(TPVChargeCarnetData)

TPVChargeCarnet::TPVChargeCarnet() : data(std::make_unique<TPVChargeCarnetData>()) {}

PV_DEFINE_RECORD(TPVChargeCarnet, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVChargeCarnet)

// ---------------------------------------------------------------------------
// Paths

namespace Detail {

// Appends the FloatToStr text of the ID and the suffix to "carnet/"; an empty suffix yields the
// bare carnet path.
std::string CarnetPath(double ACarnetID, std::string_view ASuffix) {
  return "carnet/" + PVLib::FloatToStr(ACarnetID) + std::string(ASuffix);
}

// std::to_string gives the parcel's decimal digits, so ParcelPath(id, 3, "/resend") becomes
// CarnetPath(id, "/parcel/3/resend").
std::string ParcelPath(double ACarnetID, int32_t AParcel, std::string_view ASuffix) {
  return CarnetPath(ACarnetID, "/parcel/" + std::to_string(AParcel) + std::string(ASuffix));
}

}  // namespace Detail

// ---------------------------------------------------------------------------
// The carnet and its operations

TPVCarnet::TPVCarnet()
    : customer(std::make_unique<TCustomerClass>()), metadata(std::make_unique<TCarneMetadata>()) {}

TPVCarnet::~TPVCarnet() {
  // items are freed first to last, then customer, then metadata.
  FreeInOrder(items, customer, metadata);
}

PV_DEFINE_RECORD(TPVCarnet, PV_FIELD(items), PV_FIELD(customer), PV_FIELD(Expire_at),
                 PV_FIELD(repeats), PV_FIELD(split_items), PV_FIELD(instructions),
                 PV_FIELD(metadata))
PV_GENERIC_JSON(TPVCarnet)

void TPVCarnet::AddItem(std::unique_ptr<TPVCarnetItem> AItem) {
  // Takes ownership and keeps insertion order; a null AItem is appended as it is.
  items.push_back(std::move(AItem));
}

void TPVCarnet::AddInstruction(const std::string& AInstruction) {
  // Copies the line, so the caller's string may change afterwards without affecting the carnet.
  instructions.push_back(AInstruction);
}

namespace Detail {

// Serializes the whole carnet, then edits only the text, so the caller's object is untouched.
// Without a customer the text is returned unchanged.
std::string CarnetBody(const TPVCarnet& ACarnet) {
  std::string Json = ACarnet.ToJsonString();
  // The customer's keys are never its object's first or last, so the member
  // goes with its trailing comma and the text stays valid.
  if (const TCustomerClass* Customer = ACarnet.customer.get()) {
    // Removes the cpf member whenever PVIsBlank holds for it.
    if (PVLib::PVIsBlank(Customer->cpf)) Json = PVLib::PVStripBlankKey(std::move(Json), "cpf");
    const TJuridical_personClass* Company = Customer->juridical_person.get();
    if (Company && PVLib::PVIsBlank(Company->cnpj)) {
      // Written as if absent, without touching the caller's carnet.
      const std::string Member = "\"juridical_person\":" + Company->ToJsonString();
      // Looks for the exact text that Company->ToJsonString() produces after the key. If the
      // nested record is written differently inside the carnet, nothing is found and the member
      // stays as it was written.
      if (const size_t At = Json.find(Member); At != std::string::npos)
        Json.replace(At, Member.size(), "\"juridical_person\":null");
      // Cleared so that the next line also strips the member that was just turned into null.
      Company = nullptr;
    }
    // Covers both a detached juridical_person, which is written as null, and one nulled above for
    // a blank cnpj.
    if (!Company) Json = PVLib::PVStripNullKey(std::move(Json), "juridical_person");
  }
  return Json;
}

}  // namespace Detail

using PVRequest::Detail::ChargePath;
using PVRequest::Detail::Describe;
using PVRequest::Detail::GlobalSender;
using PVRequest::Detail::OneFieldBody;
using PVRequest::Detail::Run;
using PVRequest::Detail::TCall;

namespace Detail {

TOperation<TPVCarneResponse> CreateCarnet(const TPVCarnet& ACarnet) {
  // The lambda captures ACarnet by reference, so it must run while the carnet is still alive.
  // TPVCarnet::CreateCarnet ensures this by passing the operation straight to Run.
  return Describe<TPVCarneResponse>("CreateCarne Error: ", [&] {
    // Without a customer there is nobody to bill; refuse before sending.
    if (!ACarnet.customer) throw PVLib::EPVException("the carnet has no customer");
    return TCall{"CreateCarnet", "POST", "carnet", CarnetBody(ACarnet)};
  });
}

TOperation<TPVCarneDetail> GetCarnet(int32_t ACarnetID) {
  return Describe<TPVCarneDetail>("GetCarne Error: ", [&] {
    // The int32 ID is widened to double so that it goes through the same FloatToStr path text as
    // the other operations.
    return TCall{"GetCarnet", "GET", CarnetPath(static_cast<double>(ACarnetID)), {}};
  });
}

TOperation<TPVCodeResponse> CancelCarnet(double ACarnetID) {
  // Shares the "ChargeCancel Error: " prefix with CancelParcel, so the message alone does not tell
  // the two apart.
  return Describe<TPVCodeResponse>("ChargeCancel Error: ", [&] {
    return TCall{"CancelCarnet", "PUT", CarnetPath(ACarnetID, "/cancel"), {}};
  });
}

TOperation<TPVChargeCarnet> GetCharge(double AChargeID) {
  return Describe<TPVChargeCarnet>("Carnet GetCharge Error: ", [&] {
    // Uses ChargePath from PVRequest::Detail instead of a carnet path; the answer is read as the
    // parcel-charge tree TPVChargeCarnet.
    return TCall{"CarnetGetCharge", "GET", ChargePath(AChargeID), {}};
  });
}

TOperation<TPVCodeResponse> UpdateMetadata(double ACarnetID,
                                           const PVCharge::TPVMetadata& AMetadata) {
  return Describe<TPVCodeResponse>("UpdateMetadata Error: ", [&] {
    // The body is exactly the metadata's MetaDataToJsonString text.
    return TCall{"CarnetUpdateMetadata", "PUT", CarnetPath(ACarnetID, "/metadata"),
                 AMetadata.MetaDataToJsonString()};
  });
}

TOperation<TPVCodeResponse> UpdateParcel(double ACarnetID, int32_t AParcel,
                                         const std::string& AExpireAt) {
  return Describe<TPVCodeResponse>("UpdateParcel Error: ", [&] {
    // OneFieldBody builds a body holding only the field named by TPVBilletData::expire_at, set to
    // AExpireAt.
    return TCall{"UpdateParcel", "PUT", ParcelPath(ACarnetID, AParcel),
                 OneFieldBody(&PVCharge::TPVBilletData::expire_at, AExpireAt)};
  });
}

TOperation<TPVCodeResponse> CancelParcel(double ACarnetID, int32_t AParcel) {
  return Describe<TPVCodeResponse>("ChargeCancel Error: ", [&] {
    return TCall{"CancelParcel", "PUT", ParcelPath(ACarnetID, AParcel, "/cancel"), {}};
  });
}

TOperation<TPVCodeResponse> ResendCarnet(double ACarnetID, const std::string& AEmail) {
  return Describe<TPVCodeResponse>("ResendCarne Error: ", [&] {
    // Same one-field body as ResendCarneParcel, but for the whole carnet path.
    return TCall{"ResendCarnet", "POST", CarnetPath(ACarnetID, "/resend"),
                 OneFieldBody(&TPVMailDataClass::email, AEmail)};
  });
}

TOperation<TPVCodeResponse> ResendCarneParcel(double ACarnetID, int32_t AParcel,
                                              const std::string& AEmail) {
  return Describe<TPVCodeResponse>("ResendCarneParcel Error: ", [&] {
    return TCall{"ResendCarneParcel", "POST", ParcelPath(ACarnetID, AParcel, "/resend"),
                 OneFieldBody(&TPVMailDataClass::email, AEmail)};
  });
}

TOperation<TPVCodeResponse> HistoryCarnet(double ACarnetID, const std::string& ADescription) {
  return Describe<TPVCodeResponse>("HistoryCarne Error: ", [&] {
    // The body carries only the description, through TPVdescriptionDataClass.
    return TCall{"HistoryCarnet", "POST", CarnetPath(ACarnetID, "/history"),
                 OneFieldBody(&TPVdescriptionDataClass::description, ADescription)};
  });
}

}  // namespace Detail

// Unlike CarnetBody, this resets juridical_person on the carnet itself when cnpj is blank, so
// later calls and serializations see it as detached. The body sent is the same either way.
std::unique_ptr<TPVCarneResponse> TPVCarnet::CreateCarnet() {
  // A company without a CNPJ is a person payer: dropped from the carnet for good.
  if (customer && customer->juridical_person && PVLib::PVIsBlank(customer->juridical_person->cnpj))
    customer->juridical_person.reset();
  return Run(GlobalSender(), Detail::CreateCarnet(*this));
}

// Each wrapper from here on builds its Detail operation and runs it with GlobalSender(). The
// caller owns the returned answer.
std::unique_ptr<TPVCarneDetail> TPVCarnet::GetCarnet(int32_t ACarnetID) {
  return Run(GlobalSender(), Detail::GetCarnet(ACarnetID));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::CancelCarnet(double ACarnetID) {
  return Run(GlobalSender(), Detail::CancelCarnet(ACarnetID));
}

std::unique_ptr<TPVChargeCarnet> TPVCarnet::GetCharge(double AChargeID) {
  return Run(GlobalSender(), Detail::GetCharge(AChargeID));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::UpdateMetadata(double ACarnetID,
                                                           const PVCharge::TPVMetadata& AMetadata) {
  return Run(GlobalSender(), Detail::UpdateMetadata(ACarnetID, AMetadata));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::UpdateParcel(double ACarnetID, int32_t AParcel,
                                                         const std::string& AExpireAt) {
  return Run(GlobalSender(), Detail::UpdateParcel(ACarnetID, AParcel, AExpireAt));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::CancelParcel(double ACarnetID, int32_t AParcel) {
  return Run(GlobalSender(), Detail::CancelParcel(ACarnetID, AParcel));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::ResendCarnet(double ACarnetID,
                                                         const std::string& AEmail) {
  return Run(GlobalSender(), Detail::ResendCarnet(ACarnetID, AEmail));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::ResendCarneParcel(double ACarnetID, int32_t AParcel,
                                                              const std::string& AEmail) {
  return Run(GlobalSender(), Detail::ResendCarneParcel(ACarnetID, AParcel, AEmail));
}

std::unique_ptr<TPVCodeResponse> TPVCarnet::HistoryCarnet(double ACarnetID,
                                                          const std::string& ADescription) {
  return Run(GlobalSender(), Detail::HistoryCarnet(ACarnetID, ADescription));
}

}  // namespace PVCarnet

/*
 * Declares the JSON records of a banking-billet payment request and of its response, each
 * constructor attaching its sub-records. The request writes itself through the record writer and
 * then trims keys. ToJsonString drops the keys of detached (null) sub-records. PaymentJsonString
 * starts from ToJsonString and also drops a blank cpf, birth or email and a detached
 * configurations. BilletOf and CustomerOf walk the payment chain, so a detached parent just skips
 * every trim below it.
 */
#include <pagvela/PVPaymentBillet.h>

namespace PVPaymentBillet {

PV_DEFINE_RECORD(TPVConfigurationsClass, PV_FIELD(fine), PV_FIELD(interest))
PV_HELPER_JSON(TPVConfigurationsClass)

PV_DEFINE_RECORD(TDiscountClass, PV_FIELD(type), PV_FIELD(value))
PV_HELPER_JSON(TDiscountClass)

PV_DEFINE_RECORD(TJuridical_personClass, PV_FIELD(cnpj), PV_FIELD(corporate_name))
PV_HELPER_JSON(TJuridical_personClass)

PV_DEFINE_RECORD(TPost_office_addressClass, PV_FIELD(city), PV_FIELD(neighborhood),
                 PV_FIELD(number), PV_FIELD(state), PV_FIELD(street), PV_FIELD(zipcode))
PV_HELPER_JSON(TPost_office_addressClass)

PV_DEFINE_RECORD(TAddressClass, PV_FIELD(city), PV_FIELD(neighborhood), PV_FIELD(number),
                 PV_FIELD(state), PV_FIELD(street), PV_FIELD(zipcode))
PV_HELPER_JSON(TAddressClass)

TCustomerClass::TCustomerClass()
    : address(std::make_unique<TAddressClass>()),
      juridical_person(std::make_unique<TJuridical_personClass>()),
      post_office_address(std::make_unique<TPost_office_addressClass>()) {}

PV_DEFINE_RECORD(TCustomerClass, PV_FIELD(address), PV_FIELD(birth), PV_FIELD(cpf), PV_FIELD(email),
                 PV_FIELD(juridical_person), PV_FIELD(name), PV_FIELD(phone_number),
                 PV_FIELD(post_office_address))
PV_GENERIC_JSON(TCustomerClass)

TBanking_billetClass::TBanking_billetClass()
    : customer(std::make_unique<TCustomerClass>()),
      discount(std::make_unique<TDiscountClass>()),
      configurations(std::make_unique<TPVConfigurationsClass>()) {}

// Appends in call order; duplicates are kept and blank text is not checked.
void TBanking_billetClass::AddInstruction(const std::string& AInstruction) {
  instructions.push_back(AInstruction);
}

PV_DEFINE_RECORD(TBanking_billetClass, PV_FIELD(customer), PV_FIELD(discount), PV_FIELD(expire_at),
                 PV_FIELD(instructions), PV_FIELD(configurations))
PV_GENERIC_JSON(TBanking_billetClass)

TPaymentClass::TPaymentClass() : banking_billet(std::make_unique<TBanking_billetClass>()) {}

PV_DEFINE_RECORD(TPaymentClass, PV_FIELD(banking_billet))
PV_GENERIC_JSON(TPaymentClass)

TPVPaymentBillet::TPVPaymentBillet() : payment(std::make_unique<TPaymentClass>()) {}

// Only the record layout is defined here; ToJsonString and FromJsonString are written out below
// instead of coming from PV_GENERIC_JSON.
PV_DEFINE_RECORD(TPVPaymentBillet, PV_FIELD(payment))

namespace {

// The parts the shaping looks into; each is null when it or a parent is detached.
const TBanking_billetClass* BilletOf(const TPVPaymentBillet& ARequest) {
  // A null payment stops the walk, so the billet and customer trims are skipped instead of
  // dereferencing null.
  return ARequest.payment ? ARequest.payment->banking_billet.get() : nullptr;
}

const TCustomerClass* CustomerOf(const TPVPaymentBillet& ARequest) {
  const TBanking_billetClass* Billet = BilletOf(ARequest);
  return Billet ? Billet->customer.get() : nullptr;
}

}  // namespace

std::string TPVPaymentBillet::ToJsonString() const {
  // The writer's output is then trimmed key by key, and each PVStripNullKey call is made only when
  // its matching pointer is null.
  std::string Json = PVLib::Detail::WriteRecord(RecordInfo(), this);
  if (const TCustomerClass* Customer = CustomerOf(*this)) {
    // The constructor attaches all three customer sub-records, so these trims apply only after a
    // caller resets one of them.
    if (!Customer->juridical_person)
      Json = PVLib::PVStripNullKey(std::move(Json), "juridical_person");
    if (!Customer->post_office_address)
      Json = PVLib::PVStripNullKey(std::move(Json), "post_office_address");
    if (!Customer->address) Json = PVLib::PVStripNullKey(std::move(Json), "address");
  }
  if (const TBanking_billetClass* Billet = BilletOf(*this)) {
    if (!Billet->discount) Json = PVLib::PVStripNullKey(std::move(Json), "discount");
    // An empty list is written as [], so this only matters to a writer that
    // would write it as null; the empty array is sent.
    if (Billet->instructions.empty()) Json = PVLib::PVStripNullKey(std::move(Json), "instructions");
  }
  return Json;
}

// Reading goes through ReadGeneric alone, so the writers' trimming has no counterpart on input.
std::unique_ptr<TPVPaymentBillet> TPVPaymentBillet::FromJsonString(std::string_view AJsonString) {
  return PVLib::Detail::ReadGeneric<TPVPaymentBillet>(AJsonString);
}

std::string TPVPaymentBillet::PaymentJsonString() const {
  // Starting from ToJsonString keeps its null trims; the blank-value trims below are made only for
  // the payment body.
  std::string Json = ToJsonString();
  if (const TCustomerClass* Customer = CustomerOf(*this)) {
    // Each field is checked on its own, so a customer with only a cpf sends no birth or email keys
    // at all.
    if (PVLib::PVIsBlank(Customer->cpf)) Json = PVLib::PVStripBlankKey(std::move(Json), "cpf");
    if (PVLib::PVIsBlank(Customer->birth)) Json = PVLib::PVStripBlankKey(std::move(Json), "birth");
    if (PVLib::PVIsBlank(Customer->email)) Json = PVLib::PVStripBlankKey(std::move(Json), "email");
    if (!Customer->juridical_person)
      Json = PVLib::PVStripNullKey(std::move(Json), "juridical_person");
  }
  if (const TBanking_billetClass* Billet = BilletOf(*this)) {
    // configurations is trimmed only here, while ToJsonString still writes it when it is null.
    if (!Billet->configurations) Json = PVLib::PVStripNullKey(std::move(Json), "configurations");
  }
  return Json;
}

PV_DEFINE_RECORD(TPVPaymentBilletResponseData, PV_FIELD(barcode), PV_FIELD(charge_id),
                 PV_FIELD(expire_at), PV_FIELD(link), PV_FIELD(payment), PV_FIELD(status),
                 PV_FIELD(total))
PV_GENERIC_JSON(TPVPaymentBilletResponseData)

TPVPaymentBilletResponse::TPVPaymentBilletResponse()
    : data(std::make_unique<TPVPaymentBilletResponseData>()) {}

// The constructor allocates data, so a response has it attached before any reading.
PV_DEFINE_RECORD(TPVPaymentBilletResponse, PV_FIELD(code), PV_FIELD(data))
PV_GENERIC_JSON(TPVPaymentBilletResponse)

}  // namespace PVPaymentBillet

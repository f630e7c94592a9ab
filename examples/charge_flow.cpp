// Creates a charge, pays it by bank billet, prints the barcode and the link,
// reads it back and cancels it.
#include <pagvela/PVClient.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "Settings.h"

namespace {

// Adds ADays whole days of 86400 seconds to the current time and formats the local date as
// YYYY-MM-DD; for example, 10 adds 864000 seconds. The 16-byte buffer holds the 10 characters and
// the terminator.
std::string DaysFromToday(int ADays) {
  const std::time_t T = std::time(nullptr) + ADays * 86400;
  std::tm Local{};
  localtime_r(&T, &Local);
  char Buf[16];
  std::strftime(Buf, sizeof Buf, "%Y-%m-%d", &Local);
  return Buf;
}

}  // namespace

int main() try {
  const auto Client = Connect();

  PVCharge::TPVCharge Charge;
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Amount = 2;
  Item->Name = "Caneca de cerâmica";
  // The item's value goes through PVAmountToCents, and the total read back at the end goes through
  // PVCentsToAmount.
  Item->Value = PVLib::PVAmountToCents(39.90);
  Charge.AddItem(std::move(Item));
  Charge.Metadata->custom_id = "pedido-1001";

  const auto Created = Client->CreateCharge(Charge);
  // Without a charge there is no id for the later calls, so the run stops here through the
  // std::exception handler with exit status 1.
  if (!Created || !Created->data) throw std::runtime_error("the API answered no charge");
  const double Id = Created->data->charge_id;
  std::cout << "created charge " << PVLib::FloatToStr(Id) << " (" << Created->data->status << ")\n";

  PVPaymentBillet::TPVPaymentBillet Payment;
  // These dereferences rely on the payment record starting with its billet and customer parts
  // attached, as the reset calls below also assume.
  auto& Billet = *Payment.payment->banking_billet;
  Billet.expire_at = DaysFromToday(10);
  Billet.AddInstruction("Não receber após o vencimento");
  auto& Customer = *Billet.customer;
  Customer.name = "Maria da Silva";
  Customer.cpf = "52998224725";
  Customer.email = "maria@example.com";
  Customer.phone_number = "11987654321";
  // Parts left attached are sent even when empty: detach what this payer and
  // billet do not have.
  Customer.address.reset();
  Customer.post_office_address.reset();
  Customer.juridical_person.reset();  // a person, not a company
  Billet.discount.reset();
  Billet.configurations.reset();  // no late-payment settings

  // A missing paid answer is not treated as an error: nothing is printed and the flow goes on.
  const auto Paid = Client->PayBillet(Id, Payment);
  if (Paid && Paid->data) {
    std::cout << "barcode " << Paid->data->barcode << "\n";
    std::cout << "link    " << Paid->data->link << "\n";
  }

  if (const auto Detail = Client->GetCharge(Id); Detail && Detail->data)
    std::cout << "status  " << Detail->data->status << ", total "
              << PVLib::FloatToStr(PVLib::PVCentsToAmount(Detail->data->total)) << "\n";

  const auto Cancelled = Client->CancelCharge(Id);
  // Only an answer code of 200 counts as confirmed. Anything else prints "not confirmed", but the
  // program still exits 0.
  std::cout << "cancel  " << (Cancelled && Cancelled->code == 200 ? "ok" : "not confirmed") << "\n";
  return 0;
} catch (const PVLib::EPVException& E) {
  std::cerr << E.what();
  if (E.HttpStatus()) std::cerr << " (HTTP " << E.HttpStatus() << ")";
  std::cerr << "\n";
  return 1;
} catch (const std::exception& E) {
  std::cerr << E.what() << "\n";
  return 1;
}

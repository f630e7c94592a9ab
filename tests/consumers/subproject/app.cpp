// Links the library built as a subproject and runs a mapping round trip and a
// callback body; needs no network.
#include <pagvela/PVCharge.h>
#include <pagvela/PVNotification.h>

#include <iostream>
#include <memory>

int main() try {
  PVCharge::TPVCharge Charge;
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Amount = 2;
  Item->Name = "Caneca de cerâmica";
  Item->Value = PVLib::PVAmountToCents(39.90);
  Charge.AddItem(std::move(Item));
  Charge.Metadata->custom_id = "pedido-1001";
  const std::string Json = Charge.ToJsonString();
  const auto Back = PVCharge::TPVCharge::FromJsonString(Json);
  if (!Back || Back->ToJsonString() != Json) {
    std::cerr << "subproject consumer: the charge did not read back: " << Json << "\n";
    return 1;
  }
  if (PVNotification::PVReadCallbackToken("notification=a%2Fb") != "a/b") {
    std::cerr << "subproject consumer: wrong callback token\n";
    return 1;
  }
  std::cout << "subproject consumer: " << Json << "\n";
  return 0;
} catch (const std::exception& E) {
  std::cerr << "subproject consumer: " << E.what() << "\n";
  return 1;
}

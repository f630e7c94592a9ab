// Reading answers into the largest record trees, both reading variants: no
// crash, leak or UB, and what is read writes out stably (write, read back,
// write again gives the same text).
#include <pagvela/PVCarnet.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVErrorMessage.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVPaymentBillet.h>
#include <pagvela/PVRequest.h>

#include <cstdlib>
#include <string_view>

namespace {

template <class T>
void RoundTrip(std::string_view AText) {
  std::unique_ptr<T> R;
  try {
    R = T::FromJsonString(AText);
  } catch (const PVLib::EPVException&) {
    return;
  }
  if (!R) return;
  const std::string Once = R->ToJsonString();
  auto Again = T::FromJsonString(Once);
  if (!Again || Again->ToJsonString() != Once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view Text(reinterpret_cast<const char*>(AData), ASize);
  RoundTrip<PVCarnet::TPVCarneDetail>(Text);
  RoundTrip<PVCarnet::TPVChargeCarnet>(Text);
  RoundTrip<PVCarnet::TPVCarneResponse>(Text);
  RoundTrip<PVCharge::TPVChargeDetail>(Text);
  RoundTrip<PVPaymentBillet::TPVPaymentBilletResponse>(Text);
  RoundTrip<PVNotification::TPVNotificationResult>(Text);
  RoundTrip<PVErrorMessage::TError500Class>(Text);
  RoundTrip<PVErrorMessage::TErrorMessageClass>(Text);
  RoundTrip<PVRequest::TAuthTokenClass>(Text);
  return 0;
}

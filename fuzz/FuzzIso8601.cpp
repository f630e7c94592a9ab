// The date-time reader of answers: any text either gives a value whose
// written form reads back to the same value, or fails with the library's error.
#include <pagvela/PVLib.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view Text(reinterpret_cast<const char*>(AData), ASize);
  try {
    const PVLib::TDateTime V = PVLib::ISO8601ToDateTime(Text);
    const std::string Written = PVLib::DateTimeToISO8601(V);
    if (PVLib::DateTimeToISO8601(PVLib::ISO8601ToDateTime(Written)) != Written) std::abort();
  } catch (const PVLib::EPVException&) {
  }
  return 0;
}

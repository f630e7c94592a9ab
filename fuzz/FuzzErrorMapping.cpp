// Error answers: whatever the body, the mapping raises the library's error
// with a non-empty message and the status kept.
#include <pagvela/PVRequest.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const int Statuses[] = {400, 401, 404, 422, 500, 503};
  const int Status = Statuses[AData[0] % 6];
  const std::string Body(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  try {
    PVRequest::PVRaiseHttpError(Status, "HTTP/1.1 " + std::to_string(Status) + " X", Body);
  } catch (const PVLib::EPVException& E) {
    if (std::string(E.what()).empty() || E.HttpStatus() != Status) std::abort();
    return 0;
  }
  std::abort();  // it must always raise
}

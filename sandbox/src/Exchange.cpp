/*
 * Adapts one framed request to the stream that cpp-httplib reads and writes. Reads come from the
 * buffered request, and writes go over TLS until WriteRaw or Drop silences the exchange. A
 * thread_local pointer, set and cleared by TCurrent, lets code called from inside cpp-httplib find
 * the exchange it is serving.
 */
#include "Exchange.h"

#include <algorithm>
#include <cstring>

namespace PagvelaSandbox::Detail {
namespace {

thread_local TExchange* CurrentExchange = nullptr;

}  // namespace

ssize_t TExchange::Read(char* APtr, size_t ASize) {
  // Once FPos reaches the end, every read returns 0, which marks the end of the request.
  const size_t N = std::min(ASize, FRequest.size() - FPos);
  std::memcpy(APtr, FRequest.data() + FPos, N);
  FPos += N;
  return static_cast<ssize_t>(N);
}

ssize_t TExchange::Write(const char* APtr, size_t ASize) {
  // After WriteRaw or Drop, cpp-httplib's own answer fails here instead of following the raw
  // bytes.
  if (FSilenced) return -1;
  return FConnection.WriteAll(std::string_view(APtr, ASize), FStopping)
             ? static_cast<ssize_t>(ASize)
             : -1;
}

bool TExchange::CanWrite() const {
  return !FSilenced && FConnection.WaitReady(true, 0, FStopping);
}

bool TExchange::WriteRaw(std::string_view ABytes) {
  FSilenced = true;
  return FConnection.WriteAll(ABytes, FStopping);
}

void TExchange::Drop() {
  FSilenced = true;
  FConnection.Drop();
}

TExchange* TExchange::Current() {
  return CurrentExchange;
}

TExchange::TCurrent::TCurrent(TExchange& AExchange) {
  CurrentExchange = &AExchange;
}

// Resets to nullptr, not to any exchange that was current before.
TExchange::TCurrent::~TCurrent() {
  CurrentExchange = nullptr;
}

}  // namespace PagvelaSandbox::Detail

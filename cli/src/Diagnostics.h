// What the command line writes on standard error: its messages and, with
// --verbose, one line per attempt of a request.
#pragma once

#include <pagvela/PVClient.h>

#include <string>
#include <string_view>

namespace PagvelaCli {

// Writes "pagvela: AMessage" as one line on standard error, secrets masked and
// control characters escaped; safe from any thread.
void Diagnose(const std::string& AMessage);

// Method, path, status and time, then in brackets the attempt, the operation
// when the calling thread named one and the request ID when the attempt
// carried one, then the failure, if any.
std::string RequestLogLine(const PVClient::TPVRequestLog& AEntry);

// Names, for the --verbose lines of the calling thread's requests while it
// lives, the library operation being sent (the client logs every request sent
// raw as "Send").
class TOperationName {
 public:
  explicit TOperationName(std::string_view AName);
  ~TOperationName();
  TOperationName(const TOperationName&) = delete;
  TOperationName& operator=(const TOperationName&) = delete;

 private:
  std::string_view FOuter;
};

}  // namespace PagvelaCli

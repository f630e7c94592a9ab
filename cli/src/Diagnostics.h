// What the command line writes on standard error: its messages and, with
// --verbose, one line per attempt of a request.
#pragma once

#include <pagvela/PVClient.h>

#include <string>

namespace PagvelaCli {

// Writes "pagvela: AMessage" as one line on standard error, secrets masked and
// control characters escaped; safe from any thread.
void Diagnose(const std::string& AMessage);

// "GET charge/12: 200 in 0.012 s (attempt 1)", then the failure, if any.
std::string RequestLogLine(const PVClient::TPVRequestLog& AEntry);

}  // namespace PagvelaCli

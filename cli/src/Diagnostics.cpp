/*
 * Writes the command line's standard-error output: messages as whole lines under one mutex, and a
 * summary per request attempt that names the operation from the innermost TOperationName alive on
 * that thread.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#include "Settings.h"
#include "TerminalText.h"

namespace PagvelaCli {

void Diagnose(const std::string& AMessage) {
  static std::mutex Guard;
  // Built before locking, so masking and escaping hold no other thread back; one insertion keeps
  // the line whole.
  const std::string Line = "pagvela: " + Printable(Redact(AMessage)) + "\n";
  std::lock_guard<std::mutex> Lock(Guard);
  std::cerr << Line << std::flush;
}

namespace {

thread_local std::string_view CurrentOperation;

}  // namespace

// Saving the outer name lets scopes nest; the destructor restores it, so they must end in reverse
// order.
TOperationName::TOperationName(std::string_view AName) : FOuter(CurrentOperation) {
  CurrentOperation = AName;
}

TOperationName::~TOperationName() {
  CurrentOperation = FOuter;
}

std::string RequestLogLine(const PVClient::TPVRequestLog& AEntry) {
  char Seconds[32];
  std::snprintf(Seconds, sizeof Seconds, "%.3f s", AEntry.Seconds);
  std::string Line = AEntry.Method + " " + AEntry.Path + ": " +
                     (AEntry.Status > 0 ? std::to_string(AEntry.Status) : "no answer") + " in " +
                     Seconds + " (attempt " + std::to_string(AEntry.Attempt);
  if (AEntry.Operation == "Send" && !CurrentOperation.empty())
    Line += ", " + std::string(CurrentOperation);
  if (!AEntry.RequestId.empty()) Line += ", request " + AEntry.RequestId;
  Line += ")";
  if (!AEntry.Error.empty()) Line += ": " + AEntry.Error;
  return Line;
}

}  // namespace PagvelaCli

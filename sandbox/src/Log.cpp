/*
 * Writes escaped, prefixed lines to standard error, holding a mutex so lines never interleave.
 */
#include "Log.h"

#include "Escaping.h"

#include <iostream>

namespace PagvelaSandbox::Detail {

void TLog::Line(std::string_view AText) {
  // Quiet mode drops every line before any work is done.
  if (FQuiet) return;
  const std::string Line = "pagvela-sandbox: " + EscapeForLog(AText);
  std::lock_guard<std::mutex> Lock(FMutex);
  std::cerr << Line << std::endl;
}

}  // namespace PagvelaSandbox::Detail

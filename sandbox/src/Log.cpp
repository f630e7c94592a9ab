#include "Log.h"

#include "Escaping.h"

#include <iostream>

namespace PagvelaSandbox::Detail {

void TLog::Line(std::string_view AText) {
  if (FQuiet) return;
  const std::string line = "pagvela-sandbox: " + EscapeForLog(AText);
  std::lock_guard<std::mutex> lock(FMutex);
  std::cerr << line << std::endl;
}

}  // namespace PagvelaSandbox::Detail

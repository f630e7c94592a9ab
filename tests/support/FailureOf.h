// The message of the library failure that an action raises, for tests that
// compare failure texts.
#pragma once

#include <pagvela/PVLib.h>

#include <string>

namespace PagvelaTest {

// "<no failure>" when the action returns normally; other exceptions pass.
template <class F>
std::string FailureOf(F&& AAction) {
  try {
    AAction();
  } catch (const PVLib::EPVException& E) {
    return E.what();
  }
  return "<no failure>";
}

}  // namespace PagvelaTest

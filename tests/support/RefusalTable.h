// A table of library calls that the API refuses, each with the message the
// caller must see.
#pragma once

#include <gtest/gtest.h>
#include <pagvela/PVLib.h>

#include <functional>
#include <string>
#include <vector>

namespace PagvelaTest {

struct TRefusalCase {
  const char* What;
  std::function<void()> Call;
  std::string Message;  // the exception's what(), label included
};

// Every call must fail with its message, as a 400 that names its error code.
inline void ExpectRefusals(const std::vector<TRefusalCase>& ACases) {
  for (const auto& C : ACases) {
    SCOPED_TRACE(C.What);
    try {
      C.Call();
      ADD_FAILURE() << "no failure";
    } catch (const PVLib::EPVException& E) {
      EXPECT_EQ(E.what(), C.Message);
      EXPECT_EQ(E.HttpStatus(), 400);
      EXPECT_FALSE(E.Error().empty());
    }
  }
}

}  // namespace PagvelaTest

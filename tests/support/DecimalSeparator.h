// The process-wide decimal separator set for one scope and put back when the
// scope ends, a failed ASSERT or an exception included.
#pragma once

#include <pagvela/PVLib.h>

namespace PagvelaTest {

class TDecimalSeparatorScope {
 public:
  explicit TDecimalSeparatorScope(char ASeparator)
      : FSaved(PVLib::FormatSettings().DecimalSeparator) {
    Set(ASeparator);
  }
  ~TDecimalSeparatorScope() { PVLib::FormatSettings().DecimalSeparator = FSaved; }
  TDecimalSeparatorScope(const TDecimalSeparatorScope&) = delete;
  TDecimalSeparatorScope& operator=(const TDecimalSeparatorScope&) = delete;

  void Set(char ASeparator) { PVLib::FormatSettings().DecimalSeparator = ASeparator; }

 private:
  char FSaved;
};

}  // namespace PagvelaTest

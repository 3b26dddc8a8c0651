#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/FormatSize.h"

TEST(FormatSize, StepsAtEachBinaryMultiple) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 bytes"},
      {1000, "1000.00 bytes"},
      {1023, "1023.00 bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},  // just below 1 MB rounds up but keeps its unit
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {5LL * 1073741824, "5.00 GB"},  // no step above GB
      {4LL * 1024 * 1073741824 * 1024, "4194304.00 GB"},
      {-1536, "-1.50 KB"},  // the magnitude chooses the unit
      {-5, "-5.00 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatSize, ExtremesDoNotOverflow) {
  EXPECT_EQ(FormatSize(std::numeric_limits<int64_t>::max()), "8589934592.00 GB");
  EXPECT_EQ(FormatSize(std::numeric_limits<int64_t>::min()), "-8589934592.00 GB");
}

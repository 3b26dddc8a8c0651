/*
 * Checks string-table lookups by number: line breaks come out as characters and an unknown number
 * gives empty text.
 */
#include <gtest/gtest.h>

#include "base/StringTable.h"

TEST(StringTable, LoadsTextsWithEscapes) {
  EXPECT_EQ(LoadString(598), "Processing image file...");
  EXPECT_EQ(LoadString(427),
            "This process can not be resumed from the current stage.\n\n Do you want to abort the current process?");
  EXPECT_TRUE(LoadString(999999).empty());
  EXPECT_FALSE(HasString(999999));
}

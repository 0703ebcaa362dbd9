/*
 * Checks that os_error_text gives the system message for an errno value followed by its number.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "base/result.hpp"

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(orvane::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(orvane::os_error_text(EACCES), "Permission denied (os error 13)");
}

/*
 * Checks httpDate's exact text at the epoch and at later instants, among them the last second of a
 * leap day.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(HttpDateTest, ImfFixdate) {
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(1961711999), "Sun, 29 Feb 2032 23:59:59 GMT");
  EXPECT_EQ(httpDate(1797379200), "Wed, 16 Dec 2026 00:00:00 GMT");
}

}  // namespace
}  // namespace brimol

/*
 * Checks that windowsCommandLine builds exactly the expected line stored with each shared test
 * case.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "platform/testdata/windows_command_lines.h"

namespace brimol {
namespace {

TEST(WindowsCommandLineTest, QuotesAsTheCRuntimeSplits) {
  for (const testdata::WindowsCommandLineCase& c : testdata::windowsCommandLineCases()) {
    // The expected line is printed on failure so that the case is named.
    EXPECT_EQ(windowsCommandLine(c.argv), c.line) << c.line;
  }
}

}  // namespace
}  // namespace brimol

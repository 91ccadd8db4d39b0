// The quoting checked against Windows's own splitter: each command line,
// split by CommandLineToArgvW, gives back exactly the arguments it was made
// from. (The splitter reads the first word as a program path, by other
// rules, so a program name goes before each line.)
#include "platform/windows_command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/testdata/windows_command_lines.h"
#include "platform/wide_text.h"

namespace brimol {
namespace {

std::vector<std::string> splitByWindows(const std::string& line) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(wideFromUtf8("program " + line).c_str(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

TEST(WindowsCommandLineTest, WindowsSplitsItBackIntoTheSameArguments) {
  for (const testdata::WindowsCommandLineCase& c : testdata::windowsCommandLineCases()) {
    EXPECT_EQ(splitByWindows(windowsCommandLine(c.argv)), c.argv) << c.line;
  }
}

}  // namespace
}  // namespace brimol

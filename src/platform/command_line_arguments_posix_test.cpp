/*
 * Checks that the arguments after argv[0] come back byte for byte, including spaces, non-ASCII
 * UTF-8 and empty ones.
 */
#include "platform/command_line_arguments.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(CommandLineArgumentsTest, ArgumentsAfterTheProgramNameUnchanged) {
  char program[] = "brimol-agent";
  char run[] = "run";
  char spaced[] = "a b";
  char utf8[] = "C:\\Users\\J\xc3\xb6rg";
  char empty[] = "";
  const struct {
    std::vector<char*> argv;
    std::vector<std::string> args;
  } cases[] = {
      {{}, {}},
      {{program}, {}},
      {{program, run}, {"run"}},
      {{program, run, spaced, utf8, empty}, {"run", "a b", "C:\\Users\\J\xc3\xb6rg", ""}},
  };
  for (auto c : cases) {
    const int argc = static_cast<int>(c.argv.size());
    // Each case is a copy (auto c), so the terminating null added here touches only that copy;
    // argc counts the entries before it.
    c.argv.push_back(nullptr);  // as main receives it
    EXPECT_EQ(commandLineArguments(argc, c.argv.data()), c.args) << argc;
  }
}

}  // namespace
}  // namespace brimol

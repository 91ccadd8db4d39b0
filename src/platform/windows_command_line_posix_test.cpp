// The quoting checked against another implementation of the same rules on
// the build machine.
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "platform/testdata/windows_command_lines.h"
#include "platform/tools.h"

namespace brimol {
namespace {

// Python's subprocess builds Windows command lines by the same rules; every
// case above must come out as it does.
TEST(WindowsCommandLineTest, AgreesWithPythonsSubprocess) {
  JsonWriter json;
  json.beginArray();
  std::string ours;
  for (const testdata::WindowsCommandLineCase& c : testdata::windowsCommandLineCases()) {
    json.beginArray();
    for (const std::string& argument : c.argv) json.string(argument);
    json.endArray();
    ours += windowsCommandLine(c.argv) + "\n";
  }
  json.endArray();
  RealTools tools;
  const ToolRun python = tools.run({"python3", "-c",
                                    "import json, subprocess, sys\n"
                                    "for argv in json.loads(sys.argv[1]):\n"
                                    "    print(subprocess.list2cmdline(argv))",
                                    json.text()});
  ASSERT_EQ(python.exitStatus, 0) << python.output;
  EXPECT_EQ(ours, python.output);
}

}  // namespace
}  // namespace brimol

#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "platform/tools.h"

namespace brimol {
namespace {

struct Case {
  std::vector<std::string> argv;
  std::string line;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {{"net", "session"}, "net session"},
      {{"schtasks", "/Create", "/TN", "Brimol Agent"}, R"(schtasks /Create /TN "Brimol Agent")"},
      // The scheduled task's action: a quoted path with spaces, then "run".
      {{"schtasks", "/TR", R"("C:\Program Files\Brimol Agent\brimol-agent.exe" run)"},
       R"(schtasks /TR "\"C:\Program Files\Brimol Agent\brimol-agent.exe\" run")"},
      {{"powershell", "-Command", "Remove-NetFirewallRule -DisplayName 'Brimol Agent'"},
       R"(powershell -Command "Remove-NetFirewallRule -DisplayName 'Brimol Agent'")"},
      {{"netsh", "name=Brimol Agent (mDNS)", "localport=5353"}, R"x(netsh "name=Brimol Agent (mDNS)" localport=5353)x"},
      {{"a", ""}, R"(a "")"},
      {{"a", R"(x"y)"}, R"(a x\"y)"},
      {{"a", R"(C:\dir\)"}, R"(a C:\dir\)"},              // backslashes alone stay as they are
      {{"a", R"(C:\my dir\)"}, R"(a "C:\my dir\\")"},     // doubled before the closing quote
      {{"a", R"(back\\"slash)"}, R"(a back\\\\\"slash)"},  // doubled before an inner quote
      {{"a", "tab\there"}, "a \"tab\there\""},
  };
  return all;
}

TEST(WindowsCommandLineTest, QuotesAsTheCRuntimeSplits) {
  for (const Case& c : cases()) EXPECT_EQ(windowsCommandLine(c.argv), c.line) << c.line;
}

// Python's subprocess builds Windows command lines by the same rules; every
// case above must come out as it does.
TEST(WindowsCommandLineTest, AgreesWithPythonsSubprocess) {
  JsonWriter json;
  json.beginArray();
  std::string ours;
  for (const Case& c : cases()) {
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

// Argument lists and the Windows command lines that carry them, as the C
// runtime's rules quote them: the cases that the quoting's tests share.
#pragma once

#include <string>
#include <vector>

namespace brimol::testdata {

struct WindowsCommandLineCase {
  std::vector<std::string> argv;
  std::string line;
};

inline const std::vector<WindowsCommandLineCase>& windowsCommandLineCases() {
  static const std::vector<WindowsCommandLineCase> all = {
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
      {{"a", R"(C:\dir\)"}, R"(a C:\dir\)"},               // backslashes alone stay as they are
      {{"a", R"(C:\my dir\)"}, R"(a "C:\my dir\\")"},      // doubled before the closing quote
      {{"a", R"(back\\"slash)"}, R"(a back\\\\\"slash)"},  // doubled before an inner quote
      {{"a", "tab\there"}, "a \"tab\there\""},
  };
  return all;
}

}  // namespace brimol::testdata

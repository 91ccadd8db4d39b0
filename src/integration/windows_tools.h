// How the agent runs the Windows tools behind its firewall work: with a
// hidden window and the output collected, PowerShell with a fixed set of
// switches, and literal texts quoted for PowerShell scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/tools.h"

namespace brimol {

// What a tool wrote and whether it worked. `text` is kept when the run
// failed: the firewall's problem messages quote it.
struct CommandOutput {
  std::string text;  // standard output and standard error, as they came
  Status status;     // "exit status N", or why the tool could not be started
};

// Runs `name` with `args` and a hidden window, waits for it and collects its
// output.
CommandOutput cmdOut(Tools& tools, const std::string& name, std::vector<std::string> args);

// Whether this process has administrator rights: `net session` succeeds only
// for an administrator. Its window is not hidden and its output is ignored.
bool isAdmin(Tools& tools);

// `text` as a PowerShell literal string: between single quotes, each single
// quote inside doubled. PowerShell also ends a literal at the typographic
// single quotes (‘ ’ ‚ ‛), so those are doubled too; PowerShell reads any
// doubled quote back as the one character.
std::string psQuote(std::string_view text);

// Runs `script` with PowerShell (no profile, no prompts, any execution
// policy) through cmdOut.
CommandOutput ps(Tools& tools, const std::string& script);

}  // namespace brimol

/*
 * Runs commands in sequence through Tools, stopping at the first failure and naming its program in
 * the error.
 */
#include "integration/run_all.h"

namespace brimol {

Status runAll(Tools& tools, const std::vector<CommandLine>& commands) {
  for (const CommandLine& command : commands) {
    const ToolRun run = tools.run(command);
    if (Status ran = run.status(); !ran) return Error(command[0] + ": " + ran.error().message() + ": " + run.output);
  }
  return {};
}

}  // namespace brimol

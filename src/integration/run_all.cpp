#include "integration/run_all.h"

namespace brimol {

Status runAll(Tools& tools, const std::vector<CommandLine>& commands) {
  for (const CommandLine& command : commands) {
    const ToolRun run = tools.run(command);
    if (run.startError) {
      return Error(command[0] + ": " + run.startError->message() + ": " + run.output);
    }
    if (run.exitStatus != 0) {
      return Error(command[0] + ": exit status " + std::to_string(run.exitStatus) + ": " + run.output);
    }
  }
  return {};
}

}  // namespace brimol

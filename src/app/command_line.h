// The program's command line: the first argument names the command (run when
// there is none); console commands print for the user on `out` and end
// through must().
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/flavour.h"
#include "platform/tools.h"

namespace brimol {

struct Console {
  const Environment& env;
  Tools& tools;
  const Flavour& flavour;
  const Clock& clock;
  std::ostream& out;
  std::ostream& err;
};

// Runs the command named by args[0] (args excludes the program's own name)
// and returns the exit status: 0 success, 1 error, 2 unknown command or
// missing arguments.
int runCommandLine(const std::vector<std::string>& args, Console& console);

// The end of a console command: a failure prints "error: " and its text as
// one line on `err` and gives status 1; success gives 0.
int must(const Status& status, std::ostream& err);

}  // namespace brimol

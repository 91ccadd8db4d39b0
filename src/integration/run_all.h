// Runs a list of commands one after the other, stopping at the first failure.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/tools.h"

namespace brimol {

using CommandLine = std::vector<std::string>;  // the program first, then its arguments

// Runs each command in order (no hidden window), collecting its output. At
// the first that can't be started or ends with a non-zero status, returns
// "<program>: <what went wrong>: <its output>" and runs none after it.
// REQUIRES: no command is empty
Status runAll(Tools& tools, const std::vector<CommandLine>& commands);

}  // namespace brimol

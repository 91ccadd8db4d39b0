#pragma once

#include "agent/command_line.h"

namespace brimol {

// The `run` command: brings the agent up, keeps it running until an
// interrupt or termination request, then saves the state. Returns the exit
// status. REQUIRES: no other thread is running yet (see stopOnSignals).
int runAgent(Console& console);

}  // namespace brimol

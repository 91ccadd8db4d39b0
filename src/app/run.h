#pragma once

#include "app/command_line.h"

namespace brimol {

// The `run` command: brings the agent up, keeps it running until an
// interrupt or termination request, then saves the state and ends the
// process with status 0. Returns the exit status only when the agent does
// not start (configuration error, another agent or program on the port).
// REQUIRES: no other thread is running yet (see stopOnSignals).
int runAgent(Console& console);

}  // namespace brimol

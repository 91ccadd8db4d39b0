#pragma once

#include "app/command_line.h"

namespace brimol {

// The `run` command, in phases: the preflight (configuration, the one agent
// on the API port, the network, the firewall), the services built once,
// the tasks started (the API server, the pairing banner, then mDNS and the
// monitor), and at an interrupt or termination request the stop with the
// last save. Returns the exit status: 0 after a stop, 1 when the API
// server failed or the configuration can't be loaded, 0 or 1 when another
// agent or program holds the port. Tasks that did not end within the stop's
// bound may still run: the caller ends the process at once (endProcess).
// REQUIRES: no other thread is running yet (see stopOnSignals).
int runAgent(Console& console);

}  // namespace brimol

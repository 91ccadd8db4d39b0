#pragma once

#include <stop_token>

namespace brimol {

// From now on an interrupt, a termination request or a hang-up (SIGINT,
// SIGTERM, SIGHUP: Ctrl+C, `kill`, a closed terminal or an ended SSH
// session; Ctrl+Break and the console close, log-off and shut-down events on
// Windows, a log-off only where it ends the agent's own session: see
// answerConsoleEvent) requests `stop`, so the agent ends the way it does on
// Ctrl+C: it logs "stopping" and saves its state. A hang-up that the process was
// started ignoring (nohup) stays ignored: it was asked to outlive its
// terminal. The handling lasts as long as the process.
// REQUIRES: called before the process starts any other thread, so that every
// thread inherits the blocked signals and only the watcher takes them.
void stopOnSignals(std::stop_source stop);

}  // namespace brimol

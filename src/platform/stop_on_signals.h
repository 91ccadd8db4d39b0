#pragma once

#include <stop_token>

namespace brimol {

// From now on an interrupt or a termination request (SIGINT, SIGTERM;
// Ctrl+C, Ctrl+Break and the console close, log-off and shut-down events on
// Windows) requests `stop`. The handling lasts as long as the process.
// REQUIRES: called before the process starts any other thread, so that every
// thread inherits the blocked signals and only the watcher takes them.
void stopOnSignals(std::stop_source stop);

}  // namespace brimol

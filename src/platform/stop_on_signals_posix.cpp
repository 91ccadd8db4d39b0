#include "platform/stop_on_signals.h"

#include <csignal>
#include <thread>

#include <pthread.h>

namespace brimol {

void stopOnSignals(std::stop_source stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked here, and so in every thread started later: the signals then
  // wait for sigwait in the watcher instead of running a handler, which
  // could not safely wake other threads.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([stop, signals]() mutable {
    int received = 0;
    while (sigwait(&signals, &received) == 0) stop.request_stop();
  }).detach();
}

}  // namespace brimol

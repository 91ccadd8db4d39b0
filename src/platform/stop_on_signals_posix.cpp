#include "platform/stop_on_signals.h"

#include <csignal>
#include <thread>

#include <pthread.h>

namespace brimol {

namespace {

// Whether the process started with `signal` ignored, as nohup leaves SIGHUP.
bool startedIgnoring(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void stopOnSignals(std::stop_source stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A blocked signal is kept for sigwait even when it is ignored, so an
  // ignored hang-up must stay out of the set to stay ignored.
  if (!startedIgnoring(SIGHUP)) sigaddset(&signals, SIGHUP);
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

#include "speed/transfer.h"

#include <thread>
#include <vector>

#include "speed/speed_service.h"

namespace brimol {

double megabitsPerSecond(int64_t moved, int64_t baseline, std::chrono::nanoseconds elapsed) {
  const double effectiveSeconds = 0.75 * std::chrono::duration<double>(elapsed).count();
  if (!(effectiveSeconds > 0)) return 0;
  return 8.0 * static_cast<double>(moved - baseline) / effectiveSeconds / 1e6;
}

double measureTransfer(const Clock& clock, std::chrono::nanoseconds duration, const TransferWorker& worker) {
  std::atomic<int64_t> moved{0};
  int64_t baseline = 0;
  const SteadyTime start = clock.steadyNow();
  const SteadyTime deadline = steadyAfter(start, duration);
  const SteadyTime warmedUp = steadyAfter(start, duration / 4);

  std::stop_source workersDone;
  // The baseline task copies the count at the end of the warm-up. It is
  // joined rather than left behind: when the workers end first it is woken
  // and, the warm-up not being over, leaves the baseline at 0.
  std::jthread baselineTask([&] {
    clock.sleepFor(duration / 4, workersDone.get_token());
    if (clock.steadyNow() >= warmedUp) baseline = moved.load();
  });
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < kTransferWorkers; ++i) {
      workers.emplace_back([&] { worker(deadline, moved); });
    }
  }  // joins the workers
  const SteadyTime finished = clock.steadyNow();
  workersDone.request_stop();
  baselineTask.join();
  return megabitsPerSecond(moved.load(), baseline, finished - start);
}

namespace {

void downloadUntil(const SpeedSettings& settings, const Clock& clock, SteadyTime deadline,
                   std::atomic<int64_t>& moved) {
  SpeedConnection connection(settings);
  while (clock.steadyNow() < deadline) {
    if (!connection.download(clock, deadline, moved)) {
      clock.sleepFor(settings.downloadRetryPause, std::stop_token());
    }
  }
}

// A failed upload request is sent again at once.
void uploadUntil(const SpeedSettings& settings, const Clock& clock, SteadyTime deadline, std::atomic<int64_t>& moved) {
  SpeedConnection connection(settings);
  while (clock.steadyNow() < deadline) (void)connection.upload(clock, deadline, moved);
}

}  // namespace

double transfer(bool download, const SpeedSettings& settings, const Clock& clock) {
  return measureTransfer(clock, settings.transferDuration, [&](SteadyTime deadline, std::atomic<int64_t>& moved) {
    if (download) {
      downloadUntil(settings, clock, deadline, moved);
    } else {
      uploadUntil(settings, clock, deadline, moved);
    }
  });
}

}  // namespace brimol

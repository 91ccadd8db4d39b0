/*
 * Drives the agent on one clock: run checks for a power cut, starts a thread per periodic task
 * (and the speed loop when set), then sleeps until the scan timer, a scan request or the stop.
 * Each later scan is timed from the end of the one before. every schedules from the planned tick,
 * not from when a run ends. heartbeat stores LastBeatAt, which detectPowerCut reads at the next
 * start.
 */
#include "monitor/monitor.h"

#include <cmath>
#include <thread>

#include <fmt/core.h>

#include "common/duration_text.h"

namespace brimol {

namespace {

constexpr auto kPowerCutThreshold = std::chrono::seconds(180);

// "07 Mar 14:05"
std::string dayMonthTime(const Instant& local) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Instant::Civil c = local.civil();
  // Civil months count from 1, hence the minus one.
  return fmt::format("{:02} {} {:02}:{:02}", c.day, kMonths[c.month - 1], c.hour, c.minute);
}

}  // namespace

void Monitor::run(std::stop_token stop) {
  detectPowerCut();

  State& st = agent_.st;
  std::vector<std::jthread> periodic;
  auto start = [&](std::chrono::nanoseconds period, std::function<void()> task) {
    // The thread is joined as the vector is destroyed when run returns, after the final save.
    periodic.emplace_back([this, stop, period, task = std::move(task)] { every(stop, period, task); });
  };
  start(kHeartbeatPeriod, [this] { heartbeat(); });
  start(kInternetCheckPeriod, [this] { checkInternet(); });
  start(kWatchedCheckPeriod, [this] { checkWatched(); });
  if (seams_.speedLoop) periodic.emplace_back([this, stop] { seams_.speedLoop(stop); });
  start(kStateSavePeriod, [&st] { st.Save(); });

  const Clock& clock = seams_.clock;
  Instant scanAt = clock.now().plus(kFirstScanDelay);
  while (!stop.stop_requested()) {
    {
      // Wake for whichever comes first: a scan request, the timer, the stop.
      std::stop_source wake;
      std::stop_callback onStop(stop, [&] { wake.request_stop(); });
      std::stop_callback onRequest(agent_.scanNow.bell(), [&] { wake.request_stop(); });
      clock.sleepFor(scanAt.since(clock.now()), wake.get_token());
    }
    if (stop.stop_requested()) break;
    const bool requested = agent_.scanNow.take();
    // Woken without a request before the deadline: sleep again toward the same scanAt.
    if (!requested && clock.now() < scanAt) continue;
    scan();
    int minutes;
    {
      std::lock_guard lock(agent_.cfg.mu);
      minutes = agent_.cfg.ScanMin;
    }
    // A negative ScanMin puts scanAt in the past, so scans follow each other at once.
    scanAt = clock.now().plus(std::chrono::minutes(minutes));
  }
  st.Save();
}

void Monitor::every(std::stop_token stop, std::chrono::nanoseconds period,
                    const std::function<void()>& task) {
  const Clock& clock = seams_.clock;
  task();
  Instant next = clock.now().plus(period);
  while (clock.sleepFor(next.since(clock.now()), stop)) {
    task();
    // Run started at tick 120 s, ends at 270 s: next 180 becomes 180 + 1·60 = 240, already due, so
    // one run at once, then 300 s.
    next = next.plus(period);
    const Instant now = clock.now();
    // Ticks that fell while the task ran collapse into one, due at once.
    if (next <= now) next = next.plus((now.since(next) / period) * period);
  }
}

void Monitor::heartbeat() {
  {
    std::lock_guard lock(agent_.cfg.mu);
    agent_.cfg.LastBeatAt = seams_.clock.now();
  }
  (void)agent_.cfg.Save();  // a failed save is tried again at the next beat
}

void Monitor::detectPowerCut() {
  Instant lastBeat;
  {
    std::lock_guard lock(agent_.cfg.mu);
    lastBeat = agent_.cfg.LastBeatAt;
  }
  // Zero means no beat was ever saved, so a first start raises nothing.
  if (lastBeat.isZero()) return;
  const auto elapsed = seams_.clock.now().since(lastBeat);
  if (elapsed <= kPowerCutThreshold) return;
  // Rounded to the nearest minute: 629 s gives 10, 630 s gives 11.
  const auto minutes = std::llround(std::chrono::duration<double, std::ratio<60>>(elapsed).count());
  agent_.emit("info", "Power cut or agent was off",
              fmt::format("Down for {}, since {}", durationText(std::chrono::minutes(minutes)),
                          dayMonthTime(seams_.clock.toLocal(lastBeat))),
              "warn");
}

}  // namespace brimol

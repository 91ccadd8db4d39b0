#include <cmath>

#include <fmt/core.h>

#include "common/duration_text.h"
#include "monitor/monitor.h"
#include "platform/log.h"

namespace brimol {

namespace {

constexpr auto kTargetTimeout = std::chrono::seconds(3);

// "host:port", the host possibly in brackets; false when it isn't one.
bool splitHostPort(const std::string& target, std::string& host, int& port) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon + 1 == target.size()) return false;
  host = target.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  port = 0;
  for (char c : target.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return false;
    port = port * 10 + (c - '0');
  }
  return !host.empty() && port > 0 && port <= 65535;
}

// "14:03"
std::string hourMinute(const Instant& local) {
  const Instant::Civil c = local.civil();
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

}  // namespace

void Monitor::checkInternet() {
  int answered = 0;
  double best = -1;
  for (const std::string& target : seams_.internetTargets) {
    std::string host;
    int port;
    if (!splitHostPort(target, host, port)) continue;
    if (auto took = seams_.probes.connectTime(host, port, kTargetTimeout)) {
      const double ms = static_cast<double>(took->count()) / 1000;
      ++answered;
      if (best < 0 || ms < best) best = ms;
    }
  }
  const double tried = static_cast<double>(seams_.internetTargets.size());
  agent_.st.addLatency(best, tried == 0 ? 1 : 1 - answered / tried);

  const Instant now = seams_.clock.now();
  bool wasUp, isUp;
  Instant downAt;
  {
    std::unique_lock writing(agent_.st.mu);
    wasUp = agent_.st.NetUp;
    downAt = agent_.st.NetDownAt;
    if (answered == 0 && wasUp) {
      agent_.st.NetUp = false;
      agent_.st.NetDownAt = now.utc();
    } else if (answered > 0 && !wasUp) {
      agent_.st.NetUp = true;
    }
    isUp = agent_.st.NetUp;
  }
  {
    std::lock_guard lock(agent_.cfg.mu);
    if (!agent_.cfg.Rules.InternetDown) return;
  }
  if (wasUp && !isUp) logLine("internet down");
  if (!wasUp && isUp) {
    const auto seconds = std::llround(std::chrono::duration<double>(now.since(downAt)).count());
    agent_.emit("internetDown", "Internet was down " + durationText(std::chrono::seconds(seconds)),
                "From " + hourMinute(seams_.clock.toLocal(downAt)) + " to " +
                    hourMinute(seams_.clock.toLocal(now)),
                "critical");
  }
}

}  // namespace brimol

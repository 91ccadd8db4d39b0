/*
 * Runs one round of the internet check. Each "host:port" target is parsed and probed for a connect
 * time with a 3 s timeout. The round is reduced to the best time in milliseconds and the share of
 * targets that gave no answer. The agent's state records that sample and reports whether the net
 * went down or came back. onBack fires on any comeback whatever the rules, while the log line and
 * the critical "internetDown" event need the internetDown rule.
 */
#include "monitor/internet_check.h"

#include <cmath>

#include <fmt/core.h>

#include "common/duration_text.h"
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
    // The bound is checked before each digit so long digit runs stop early. The range is checked
    // again after the loop, so "70000" fails there.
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

void InternetCheck::run() {
  int answered = 0;
  double best = -1;
  for (const std::string& target : targets_) {
    std::string host;
    int port;
    if (!splitHostPort(target, host, port)) continue;
    if (auto took = probes_.connectTime(host, port, kTargetTimeout)) {
      // Dividing the count by 1000 gives milliseconds: the tests' 12345us becomes 12.345.
      const double ms = static_cast<double>(took->count()) / 1000;
      ++answered;
      if (best < 0 || ms < best) best = ms;
    }
  }
  const double tried = static_cast<double>(targets_.size());
  const InternetChange change =
      agent_.state().recordInternetCheck(best, tried == 0 ? 1 : 1 - answered / tried, answered > 0);
  if (change.cameBack && onBack_) onBack_();
  if (!agent_.config().rules().internetDown) return;
  if (change.wentDown) logLine("internet down");
  if (change.cameBack) {
    const Instant now = clock_.now();
    const auto seconds = std::llround(std::chrono::duration<double>(now.since(change.downAt)).count());
    agent_.emit("internetDown", "Internet was down " + durationText(std::chrono::seconds(seconds)),
                "From " + hourMinute(clock_.toLocal(change.downAt)) + " to " + hourMinute(clock_.toLocal(now)),
                "critical");
  }
}

}  // namespace brimol

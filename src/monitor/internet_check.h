// The internet check: whether the internet answers and how fast, every 30 s.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "monitor/probes.h"
#include "platform/clock.h"

namespace brimol {

constexpr std::chrono::seconds kInternetCheckPeriod{30};

class InternetCheck {
 public:
  // `targets` are "host:port" (the host possibly in brackets), tried in
  // order; `onBack` is called whenever the internet answers again after a
  // check that found it down.
  InternetCheck(Agent& agent, const Clock& clock, Probes& probes, std::vector<std::string> targets,
                std::function<void()> onBack = {})
      : agent_(agent), clock_(clock), probes_(probes), targets_(std::move(targets)), onBack_(std::move(onBack)) {}

  // One round: connects to every target (3 s each) and records a latency
  // sample (the best connect time, -1 when none answered; the share that
  // failed). When the rule internetDown is on: logs "internet down" when the
  // connection goes down, and raises "Internet was down <duration>" when it
  // comes back.
  void run();

 private:
  Agent& agent_;
  const Clock& clock_;
  Probes& probes_;
  const std::vector<std::string> targets_;
  const std::function<void()> onBack_;
};

}  // namespace brimol

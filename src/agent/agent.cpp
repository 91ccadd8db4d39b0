#include "agent/agent.h"

#include <thread>

#include "platform/log.h"

namespace brimol {

void Agent::emit(const std::string& kind, const std::string& title, const std::string& detail,
                 const std::string& severity) {
  const Event event = st.addEvent(kind, title, detail, severity);
  logf("event: {} — {}", title, detail);
  if (!deliver_) return;
  std::string name;
  {
    std::lock_guard lock(cfg.mu);
    name = cfg.Name;
  }
  // Delivery may take seconds per channel; the raiser never waits for it.
  std::thread(deliver_, event, std::move(name)).detach();
}

}  // namespace brimol

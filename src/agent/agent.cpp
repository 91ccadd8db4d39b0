#include "agent/agent.h"

#include "common/quoted_text.h"
#include "platform/log.h"

namespace brimol {

void Agent::emit(const std::string& kind, const std::string& title, const std::string& detail,
                 const std::string& severity) {
  Event event = state_.addEvent(kind, title, detail, severity);
  // Titles and details hold names that users and devices chose.
  logf("event: {} — {}", escapedText(title), escapedText(detail));
  if (deliver_) deliver_(event, config_.name());
  saveRequests_.request();
}

}  // namespace brimol

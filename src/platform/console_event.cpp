/*
 * Maps each console event to stop and hold flags; only a log-off depends on the session.
 */
#include "platform/console_event.h"

namespace brimol {

ConsoleEventAnswer answerConsoleEvent(ConsoleEvent event, bool inServicesSession) {
  switch (event) {
    case ConsoleEvent::interrupt:
    case ConsoleEvent::breakKey:
      return {.stop = true, .holdUntilEnded = false};
    case ConsoleEvent::logoff:
      if (inServicesSession) return {};
      return {.stop = true, .holdUntilEnded = true};
    case ConsoleEvent::close:
    case ConsoleEvent::shutdown:
      return {.stop = true, .holdUntilEnded = true};
  }
  // An out-of-range event value neither stops nor holds.
  return {};
}

}  // namespace brimol

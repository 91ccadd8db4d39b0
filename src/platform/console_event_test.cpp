/*
 * Checks answerConsoleEvent for all five events in and out of the services' session, ten rows in
 * all.
 */
#include "platform/console_event.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(ConsoleEventTest, WhichEventsStopAndWhichHoldTheHandler) {
  const struct {
    ConsoleEvent event;
    bool inServicesSession;
    bool stop;
    bool hold;
  } cases[] = {
      {ConsoleEvent::interrupt, false, true, false},
      {ConsoleEvent::interrupt, true, true, false},
      {ConsoleEvent::breakKey, false, true, false},
      {ConsoleEvent::breakKey, true, true, false},
      {ConsoleEvent::close, false, true, true},
      {ConsoleEvent::close, true, true, true},
      {ConsoleEvent::shutdown, false, true, true},
      {ConsoleEvent::shutdown, true, true, true},
      {ConsoleEvent::logoff, false, true, true},
      // Another user's log-off, seen by the start-up task.
      {ConsoleEvent::logoff, true, false, false},
  };
  // Stop and hold are compared separately so a failure names the flag that differs; each message
  // carries the event's number and the session flag.
  for (const auto& c : cases) {
    const ConsoleEventAnswer answer = answerConsoleEvent(c.event, c.inServicesSession);
    EXPECT_EQ(answer.stop, c.stop) << static_cast<int>(c.event) << " " << c.inServicesSession;
    EXPECT_EQ(answer.holdUntilEnded, c.hold) << static_cast<int>(c.event) << " " << c.inServicesSession;
  }
}

}  // namespace
}  // namespace brimol

// What the agent does when Windows tells a console program that it is asked
// to end (by a console event, or by WM_ENDSESSION to a program with
// windows). Portable, so that the decisions are tested everywhere; the
// Windows stopOnSignals maps its events onto these.
#pragma once

namespace brimol {

enum class ConsoleEvent {
  interrupt,  // Ctrl+C
  breakKey,   // Ctrl+Break
  close,      // the console window is closed
  logoff,     // a user logs off (Windows does not say which one)
  shutdown,   // the system shuts down
};

struct ConsoleEventAnswer {
  bool stop = false;  // request the stop, as SIGTERM does on POSIX
  // Keep the event's handler from returning until the agent has saved its
  // state and ended itself: Windows ends the process as soon as the handler
  // of a close, log-off or shut-down returns.
  bool holdUntilEnded = false;
};

// Ctrl+C and Ctrl+Break stop the agent, which then saves and ends itself;
// a close, a log-off or a shut-down stops it and holds the handler.
// A log-off is not the agent's end when it runs in the services' session
// (session 0, the start-up task's LocalSystem account): there it tells of
// some user leaving, and the agent keeps running.
ConsoleEventAnswer answerConsoleEvent(ConsoleEvent event, bool inServicesSession);

}  // namespace brimol

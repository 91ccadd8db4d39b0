#include "platform/stop_on_signals.h"

#include <thread>

#include <windows.h>

#include "platform/console_event.h"

namespace brimol {

namespace {

// Set once by stopOnSignals and kept for the life of the process: the
// handlers run on threads of Windows' own until the process ends.
HANDLE stopRequested = nullptr;
bool inServicesSession = false;

// Console handlers run on threads that Windows makes for them, which the
// thread library behind std::thread does not know. Requesting the stop there
// would register such a thread with it, and that thread's end would then
// take the library's lock under Windows' loader lock, while a task thread
// ending at the same moment holds the library's lock and waits for the
// loader lock: the stop hangs. So a handler only sets an event, and a
// thread of ours requests the stop, as sigwait's thread does on POSIX.
void answer(ConsoleEvent event) {
  const ConsoleEventAnswer a = answerConsoleEvent(event, inServicesSession);
  if (a.stop) SetEvent(stopRequested);
  // The agent logs "stopping", saves its state and ends the process itself;
  // until then this handler must not return. Should the save outlast the
  // grace that Windows gives, Windows ends the process.
  if (a.holdUntilEnded) Sleep(INFINITE);
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      answer(ConsoleEvent::interrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
      answer(ConsoleEvent::breakKey);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      answer(ConsoleEvent::close);
      return TRUE;
    // Handled even when it does not stop the agent: the default handler
    // would end the process.
    case CTRL_LOGOFF_EVENT:
      answer(ConsoleEvent::logoff);
      return TRUE;
    case CTRL_SHUTDOWN_EVENT:
      answer(ConsoleEvent::shutdown);
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam) answer((lParam & ENDSESSION_LOGOFF) != 0 ? ConsoleEvent::logoff : ConsoleEvent::shutdown);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Once user32.dll is in the process (the wide command line loads it),
// Windows no longer passes the log-off and shut-down events to console
// handlers; it sends WM_ENDSESSION to top-level windows instead. A hidden
// one, with its own message loop, takes them.
void watchSessionEnd() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = onSessionMessage;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BrimolAgentSessionEnd";
  if (RegisterClassW(&windowClass) == 0) return;
  const HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

}  // namespace

void stopOnSignals(std::stop_source stop) {
  // Auto-reset: each event set requests the stop once more, which is harmless.
  stopRequested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD session = 0;
  inServicesSession = ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
  std::thread([stop]() mutable {
    while (WaitForSingleObject(stopRequested, INFINITE) == WAIT_OBJECT_0) stop.request_stop();
  }).detach();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::thread(watchSessionEnd).detach();
}

}  // namespace brimol

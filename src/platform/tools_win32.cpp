#include "platform/tools.h"

#include <vector>

#include <windows.h>

#include "platform/wide_text.h"
#include "platform/windows_command_line.h"

namespace brimol {

namespace {

Error startError(const std::string& program, DWORD code) {
  return Error("start " + program + ": Windows error " + std::to_string(code));
}

// Closes the handle on every path out.
struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
  }
};

// Starts argv[0] (found the way CreateProcess finds it, ".exe" added) with
// its standard input from NUL and its standard output and error to `output`
// when that is given. The window is hidden when asked (CREATE_NO_WINDOW).
// The child inherits these handles and no others: with many tools running
// at once, a pipe inherited by another tool would keep a reader waiting for
// that tool to end as well. Answers 0, or the system's error code.
DWORD startProcess(const std::vector<std::string>& argv, bool hideWindow, HANDLE output, PROCESS_INFORMATION& process) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
  if (nul.handle == INVALID_HANDLE_VALUE) return GetLastError();
  HANDLE inherited[] = {nul.handle, output};
  const DWORD inheritedCount = output != nullptr ? 2 : 1;

  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listMemory(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return GetLastError();
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { DeleteProcThreadAttributeList(list); }
  } listEnd{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, inheritedCount * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    return GetLastError();
  }

  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = nul.handle;
  start.StartupInfo.hStdOutput = output != nullptr ? output : nul.handle;
  start.StartupInfo.hStdError = start.StartupInfo.hStdOutput;
  start.lpAttributeList = list;
  std::wstring commandLine = wideFromUtf8(windowsCommandLine(argv));
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | (hideWindow ? CREATE_NO_WINDOW : 0);
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &start.StartupInfo,
                      &process)) {
    return GetLastError();
  }
  return 0;
}

}  // namespace

ToolRun RealTools::run(const std::vector<std::string>& argv, ToolOptions options) {
  ToolRun result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle readEnd, writeEnd;
  if (!CreatePipe(&readEnd.handle, &writeEnd.handle, &inheritable, 0) ||
      !SetHandleInformation(readEnd.handle, HANDLE_FLAG_INHERIT, 0)) {
    result.startError = startError(argv[0], GetLastError());
    return result;
  }
  PROCESS_INFORMATION process{};
  if (const DWORD error = startProcess(argv, options.hideWindow, writeEnd.handle, process); error != 0) {
    result.startError = startError(argv[0], error);
    return result;
  }
  OwnedHandle processHandle(process.hProcess), threadHandle(process.hThread);
  // Only the child holds the write end now, so reading ends when it exits.
  writeEnd.reset();
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(readEnd.handle, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    result.output.append(buffer, read);
  }
  WaitForSingleObject(processHandle.handle, INFINITE);
  DWORD exitCode = 0;
  result.exitStatus = GetExitCodeProcess(processHandle.handle, &exitCode) ? static_cast<int>(exitCode) : -1;
  return result;
}

Status RealTools::start(const std::vector<std::string>& argv) {
  PROCESS_INFORMATION process{};
  if (const DWORD error = startProcess(argv, false, nullptr, process); error != 0) {
    return startError(argv[0], error);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace brimol

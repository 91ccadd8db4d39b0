/*
 * Turns a Windows error code into an Error. A missing file or path becomes notFound; otherwise the
 * system's message text is fetched, stripped of trailing periods and line breaks, and put after
 * the caller's description.
 */
#include "platform/windows_error.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace brimol {

Error errorFromWindows(unsigned long code, const std::string& what) {
  const ErrorCode kind =
      code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ErrorCode::notFound : ErrorCode::failure;
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocates the text itself, and LocalFree releases it once it has been copied
  // into UTF-8.
  std::string message = length > 0 ? utf8FromWide(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  // The system's text ends in ".\r\n", unlike the rest of a log line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  // A code without system text still gets a message; for example, 1234 gives "Windows error 1234".
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return Error(kind, what + ": " + message);
}

}  // namespace brimol

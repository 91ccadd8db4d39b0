#include "platform/program_files.h"

#include <windows.h>

#include "platform/owner_only_files.h"
#include "platform/wide_text.h"
#include "platform/windows_error.h"

namespace brimol {

namespace {

// The longest path the wide APIs accept (with the \\?\ form).
constexpr DWORD kLongestPath = 32768;

}  // namespace

Result<std::string> runningProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return errorFromWindows(GetLastError(), "find the running program");
    // A full buffer means the path was cut short: try again with more room.
    if (n < path.size()) {
      path.resize(n);
      return utf8FromWide(path);
    }
    if (path.size() >= kLongestPath) return Error("find the running program: path too long");
    path.resize(path.size() * 2);
  }
}

// The target takes the access of the folder it is copied into (Program
// Files: readable and runnable by everybody, writable by administrators).
Status copyProgramFile(const std::string& source, const std::string& target) {
  auto contents = readWholeFile(source);
  if (!contents) return contents.error();
  return replaceFileThrough(target, target + ".new", *contents, 0755);
}

bool pathExists(const std::string& path) {
  return GetFileAttributesW(wideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace brimol

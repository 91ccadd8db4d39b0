#include "platform/environment.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace brimol {

// Through the wide API: the C runtime's getenv gives the ANSI code page, in
// which a path such as a user folder with letters outside it is lost.
std::string RealEnvironment::get(const std::string& name) const {
  const std::wstring wideName = wideFromUtf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    // Too small: n is the room needed, the final null included.
    if (n >= value.size()) {
      value.resize(n);
      continue;
    }
    value.resize(n);
    return utf8FromWide(value);
  }
}

}  // namespace brimol

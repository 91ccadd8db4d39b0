#include "testing/temp_dir.h"

#include <filesystem>
#include <stdexcept>

#include <windows.h>

#include "common/random.h"
#include "platform/wide_text.h"

namespace brimol {

namespace {

// Names tried before giving up; a clash with a random name is a freak.
constexpr int kNameTries = 16;

}  // namespace

// A random name made by CreateDirectoryW, which fails on a name that exists,
// as mkdtemp does. The directory inherits the temporary directory's access
// (the user's own %TEMP%).
TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  for (int i = 0; i < kNameTries; ++i) {
    const std::wstring candidate = std::wstring(base, length) + wideFromUtf8("brimol-" + randHex(8));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = utf8FromWide(candidate);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectoryW failed");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(wideFromUtf8(path_)), ignored);
}

}  // namespace brimol

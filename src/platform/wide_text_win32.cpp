/*
 * Converts between UTF-8 and the UTF-16 of Windows in two passes: one call measures the output,
 * and a second fills a string of exactly that many units.
 */
#include "platform/wide_text.h"

#include <windows.h>

namespace brimol {

std::wstring wideFromUtf8(std::string_view utf8) {
  // Empty input returns at once, because a zero-length source is rejected by the conversion call.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  // When measuring fails, the result is an empty string.
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
  return text;
}

std::string utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace brimol

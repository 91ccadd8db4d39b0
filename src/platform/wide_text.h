// Text between our UTF-8 strings and the UTF-16 of the Windows wide APIs,
// through which every path, name and argument passes on Windows so that
// letters outside the ANSI code page survive. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// A sequence that is not valid UTF-8 (or UTF-16) becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view utf8);
std::string utf8FromWide(std::wstring_view wide);

}  // namespace brimol

#pragma once

#include <string>
#include <string_view>

namespace brimol {

// `text` without its ASCII control characters (below 0x20, and 0x7F), so
// that text from outside can't break a log line, a mail header or a JSON
// consumer's display.
std::string withoutControlCharacters(std::string_view text);

// Whether `text` holds an ASCII control character (as above).
bool hasControlCharacter(std::string_view text);

}  // namespace brimol

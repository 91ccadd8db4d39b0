#pragma once

#include <string>
#include <string_view>

namespace brimol {

// Two lowercase hexadecimal digits per byte, high half first.
std::string hexEncode(std::string_view bytes);

// The value of one hexadecimal digit of either case; -1 for any other
// character.
int hexDigitValue(char c);

}  // namespace brimol

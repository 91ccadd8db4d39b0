#pragma once

#include <string>
#include <string_view>

namespace brimol {

// Two lowercase hexadecimal digits per byte, high half first.
std::string hexEncode(std::string_view bytes);

}  // namespace brimol

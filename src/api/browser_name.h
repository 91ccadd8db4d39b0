// The name under which a signed-in browser is listed among the paired
// clients.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

// "Browser (<browser> <major version> on <system>)" read from a User-Agent
// header: "Browser (Chrome 120 on Linux)", "Browser (Safari 17 on iPhone)".
// A part it can't tell is left out ("Browser (Firefox 121)", "Browser");
// nothing of the header is copied but the version's digits.
std::string browserDeviceName(std::string_view userAgent);

}  // namespace brimol

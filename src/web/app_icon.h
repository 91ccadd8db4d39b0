// What a phone's "Add to home screen" reads, built into the program: the
// web app manifest (manifest.webmanifest) and the icon it names (icon.png,
// 512 × 512).
#pragma once

#include <string_view>

namespace brimol {

std::string_view embeddedManifest();
std::string_view embeddedIcon();

}  // namespace brimol

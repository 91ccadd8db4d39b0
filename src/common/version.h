/*
 * Product name and version strings as compile-time constants for every file that includes this
 * header.
 */
#pragma once

namespace brimol {

inline constexpr const char* kProductName = "Brimol Agent";
inline constexpr const char* kVersion = "1.0.0";

}  // namespace brimol

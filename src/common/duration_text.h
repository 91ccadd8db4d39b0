#pragma once

#include <chrono>
#include <string>

namespace brimol {

// Whole hours, minutes and seconds, leading zero units left out and hours
// never folded into days: 45s, 4m0s, 1h5m0s, 26h40m0s; 0s for zero.
std::string durationText(std::chrono::seconds d);

}  // namespace brimol

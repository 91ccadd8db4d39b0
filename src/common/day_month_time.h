// The short local time form of console lines and event texts.
#pragma once

#include <string>

#include "common/instant.h"

namespace brimol {

// The instant in its own zone as two-digit day, English month abbreviation
// and 24-hour time: "07 Mar 14:05".
std::string dayMonthTime(const Instant& t);

}  // namespace brimol

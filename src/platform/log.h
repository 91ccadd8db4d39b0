// The one log: each message is one line on the standard error stream,
// "YYYY/MM/DD HH:MM:SS message", in local time. Safe from any thread; lines
// never interleave.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "common/instant.h"

namespace brimol {

void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// The line as written for a message logged at `localTime`, newline included.
std::string formatLogLine(const Instant& localTime, std::string_view message);

}  // namespace brimol

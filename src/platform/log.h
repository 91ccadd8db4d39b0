// The one log: each message is one line on the standard error stream,
// "YYYY/MM/DD HH:MM:SS message", in local time. Safe from any thread; lines
// never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "common/instant.h"

namespace brimol {

void logLine(std::string_view message);

// Where finished lines go ("YYYY/MM/DD HH:MM:SS message\n"); called under
// the log's lock, one line at a time.
using LogSink = std::function<void(std::string_view line)>;

// Sends every later line to `sink` instead of the standard error stream (to
// that stream again when `sink` is empty), and returns the sink it replaces.
// For tests that read the log.
LogSink setLogSink(LogSink sink);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// The line as written for a message logged at `localTime`, newline included.
std::string formatLogLine(const Instant& localTime, std::string_view message);

}  // namespace brimol

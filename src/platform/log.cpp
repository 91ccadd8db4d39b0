/*
 * Stamps each message with the local time and formats it. Under one mutex, it then hands the line
 * to the installed sink or writes it to stderr.
 */
#include "platform/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/local_zone.h"

namespace brimol {

std::string formatLogLine(const Instant& localTime, std::string_view message) {
  const Instant::Civil c = localTime.civil();
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     message);
}

namespace {

std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& currentSink() {  // guarded by logMutex()
  static LogSink sink;
  return sink;
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(logMutex());
  // The swap leaves the old sink in the argument, which is then returned.
  std::swap(currentSink(), sink);
  return sink;
}

void logLine(std::string_view message) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Instant now = Instant::fromUnixNanos(nanos);
  // The offset is looked up for this very moment, so lines near a daylight-saving change show the
  // clock then in force.
  now = now.inZone(localOffsetSeconds(now.unixSeconds()));
  // Formatting happens before the lock is taken, so only the write itself is serialised.
  const std::string line = formatLogLine(now, message);
  std::lock_guard lock(logMutex());
  // An empty std::function tests false, so lines go to stderr until a sink is set.
  if (const LogSink& sink = currentSink()) return sink(line);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace brimol

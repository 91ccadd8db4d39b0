// A wall-clock instant with the zone offset it was taken in, and its RFC 3339
// text form: up to nine fractional digits with trailing zeros dropped, "Z" for
// UTC, "+hh:mm" / "-hh:mm" otherwise.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brimol {

class Instant {
 public:
  // The zero instant, 0001-01-01T00:00:00Z: "never" in stored records.
  Instant() = default;

  // REQUIRES: 0 <= nanos < 1e9; |offsetSeconds| < 86400.
  static Instant fromUnix(int64_t seconds, int32_t nanos, int32_t offsetSeconds = 0);
  static Instant fromUnixNanos(int64_t nanos, int32_t offsetSeconds = 0);

  // Parses RFC 3339 text ("2026-12-15T10:00:00.5+01:00"). The offset is kept.
  static Result<Instant> parse(std::string_view text);

  int64_t unixSeconds() const { return seconds_; }
  int32_t nanos() const { return nanos_; }
  int32_t offsetSeconds() const { return offset_; }
  bool isZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

  // The same instant seen in another zone.
  Instant utc() const { return inZone(0); }
  Instant inZone(int32_t offsetSeconds) const;

  Instant plus(std::chrono::nanoseconds d) const;
  // Saturates at the limits of std::chrono::nanoseconds (about 292 years).
  std::chrono::nanoseconds since(const Instant& earlier) const;

  std::string text() const;
  void appendText(std::string& out) const;

  // The fields of the instant in its own zone.
  struct Civil {
    int year, month, day, hour, minute, second;
  };
  Civil civil() const;

  // Instants compare by the moment they name; the zone plays no part.
  friend bool operator==(const Instant& a, const Instant& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t seconds_ = kZeroSeconds;  // since 1970-01-01T00:00:00Z
  int32_t nanos_ = 0;
  int32_t offset_ = 0;  // east of UTC
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int& year, int& month, int& day);

}  // namespace brimol

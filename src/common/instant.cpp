/*
 * Converts between Instant's stored form (Unix seconds, a nanosecond part kept in [0, 1e9), and a
 * zone offset) and civil dates or RFC 3339 text. civil() adds the offset, splits days from the
 * second of the day, and hands the days to civilFromDays. appendText writes those fields into a
 * fixed buffer. parse reads the same fields, checks their ranges, and rebuilds Unix seconds with
 * daysFromCivil less the offset. plus and fromUnixNanos carry with floor division, so nanos never
 * go negative.
 */
#include "common/instant.h"

#include <cstdint>

namespace brimol {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// C++ division truncates toward zero. Subtracting one when there is a remainder and the signs
// differ rounds toward minus infinity instead: floorDiv(-1, 86400) is -1, not 0, so the second
// before the epoch falls on 1969-12-31.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// kDays is indexed by month - 1, so month must be 1..12; parse checks the month before it calls
// here.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Writes `value` as exactly `width` decimal digits ending before `end`.
void putDigits(char* end, int64_t value, int width) {
  // Digits are written from `end` backwards, lowest first, and zeros fill the width once value
  // reaches 0. For example, putDigits(buf + 7, 6, 2) writes "06".
  for (int i = 0; i < width; ++i, value /= 10) *--end = static_cast<char>('0' + value % 10);
}

// Reads exactly `width` decimal digits at `pos`.
bool readDigits(std::string_view s, size_t& pos, int width, int& out) {
  // On failure, pos and out are left as they were. A sign, space or short field fails, so
  // "2026-1-15" is refused.
  if (pos + width > s.size()) return false;
  int value = 0;
  for (int i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Howard Hinnant's civil-calendar algorithms, exact for every proleptic
// Gregorian date that fits the types.
int64_t daysFromCivil(int year, int month, int day) {
  // The year is shifted to begin in March, which makes the leap day the last day of the year. For
  // 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  int64_t y = static_cast<int64_t>(year) - (month <= 2);
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Months are counted from March (March 0 through February 11), and (153 * m + 2) / 5 gives the
  // days before month m in that year.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  // The three corrections take out the leap days of the 400-year era, so dividing by 365 gives the
  // year within the era, 0..399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the following civil year.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

Instant Instant::fromUnix(int64_t seconds, int32_t nanos, int32_t offsetSeconds) {
  Instant t;
  t.seconds_ = seconds;
  t.nanos_ = nanos;
  t.offset_ = offsetSeconds;
  return t;
}

Instant Instant::fromUnixNanos(int64_t nanos, int32_t offsetSeconds) {
  // Floor division keeps nanos non-negative: -1 nanosecond becomes second -1 with 999999999 nanos.
  return fromUnix(floorDiv(nanos, kNanosPerSecond),
                  static_cast<int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond), offsetSeconds);
}

Instant Instant::inZone(int32_t offsetSeconds) const {
  Instant t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Instant Instant::plus(std::chrono::nanoseconds d) const {
  // d is split into whole seconds (truncated) and a remainder in (-1e9, 1e9). Adding the remainder
  // to nanos_ gives a total in (-1e9, 2e9), and floorDiv carries one second either way. For
  // example, 100 s 900000000 ns minus 950 ms gives total -50000000, which becomes 99 s 950000000
  // ns.
  const int64_t total = nanos_ + d.count() % kNanosPerSecond;
  Instant t = *this;
  t.seconds_ += d.count() / kNanosPerSecond + floorDiv(total, kNanosPerSecond);
  t.nanos_ = static_cast<int32_t>(total - floorDiv(total, kNanosPerSecond) * kNanosPerSecond);
  return t;
}

std::chrono::nanoseconds Instant::since(const Instant& earlier) const {
  // About 292 years fit in nanoseconds; longer spans (from the zero instant)
  // saturate instead of wrapping round.
  constexpr int64_t kMaxSeconds = INT64_MAX / kNanosPerSecond - 1;
  // kMaxSeconds leaves one second of headroom, so adding the nanosecond difference (less than 1e9
  // in size) cannot overflow.
  const int64_t seconds = seconds_ - earlier.seconds_;
  if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
  if (seconds < -kMaxSeconds) return std::chrono::nanoseconds::min();
  return std::chrono::nanoseconds(seconds * kNanosPerSecond + (nanos_ - earlier.nanos_));
}

Instant::Civil Instant::civil() const {
  // The offset is applied before splitting, so every field is local time. floorDiv keeps
  // secondOfDay in [0, 86400) for instants before 1970.
  const int64_t local = seconds_ + offset_;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secondOfDay = local - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secondOfDay / 3600);
  c.minute = static_cast<int>(secondOfDay / 60 % 60);
  c.second = static_cast<int>(secondOfDay % 60);
  return c;
}

void Instant::appendText(std::string& out) const {
  // Formatted in a local buffer and appended once: instants are written tens
  // of thousands of times per state save.
  char buf[36] = "0000-00-00T00:00:00";
  const Civil c = civil();
  putDigits(buf + 4, c.year, 4);
  putDigits(buf + 7, c.month, 2);
  putDigits(buf + 10, c.day, 2);
  putDigits(buf + 13, c.hour, 2);
  putDigits(buf + 16, c.minute, 2);
  putDigits(buf + 19, c.second, 2);
  char* p = buf + 19;
  if (nanos_ != 0) {
    int digits = 9;
    int32_t fraction = nanos_;
    // Trailing zeros are stripped while the digit count is kept. 500000000 becomes 5 with one
    // digit ("0.5"), and 1000 becomes 1 with six digits, which putDigits pads to "000001". The
    // loop ends because nanos_ is not 0.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    *p++ = '.';
    putDigits(p + digits, fraction, digits);
    p += digits;
  }
  if (offset_ == 0) {
    *p++ = 'Z';
  } else {
    // Only the size of the offset, in whole minutes, is written; any seconds are dropped. -19800
    // becomes 330 minutes, written as "-05:30".
    const int32_t minutes = (offset_ < 0 ? -offset_ : offset_) / 60;
    *p++ = offset_ < 0 ? '-' : '+';
    putDigits(p + 2, minutes / 60, 2);
    p[2] = ':';
    putDigits(p + 5, minutes % 60, 2);
    p += 5;
  }
  out.append(buf, p);
}

std::string Instant::text() const {
  std::string out;
  out.reserve(35);
  appendText(out);
  return out;
}

Result<Instant> Instant::parse(std::string_view s) {
  auto fail = [&] { return Error("cannot parse \"" + std::string(s) + "\" as an RFC 3339 time"); };
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(s, pos, 4, year) || !expect(s, pos, '-') || !readDigits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !readDigits(s, pos, 2, day) || !expect(s, pos, 'T') || !readDigits(s, pos, 2, hour) || !expect(s, pos, ':') ||
      !readDigits(s, pos, 2, minute) || !expect(s, pos, ':') || !readDigits(s, pos, 2, second)) {
    return fail();
  }
  // The leap day passes only in leap years, and a leap second (second 60) is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return fail();
  }
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are below a nanosecond and dropped.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return fail();
    // The fraction is scaled up to nanoseconds: ".25" is read as 25 from two digits, then
    // multiplied by 10 seven times to give 250000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool west = s[pos] == '-';
    ++pos;
    int oh, om;
    // Only the "+hh:mm" form is accepted; "+0100" fails at the colon, and an hour of 24 is
    // refused.
    if (!readDigits(s, pos, 2, oh) || !expect(s, pos, ':') || !readDigits(s, pos, 2, om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = (oh * 3600 + om * 60) * (west ? -1 : 1);
  } else {
    return fail();
  }
  if (pos != s.size()) return fail();
  // Seconds are computed as if the fields were UTC, then the offset is subtracted, so
  // "11:00:00+01:00" and "10:00:00Z" give the same Unix seconds.
  const int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return fromUnix(local - offset, nanos, offset);
}

}  // namespace brimol

#include "platform/local_zone.h"

#include <cstdint>

#include <windows.h>

#include "platform/local_time_offset.h"

namespace brimol {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01, 11644473600 s before 1970.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;
constexpr int64_t kFileTimeStepsPerSecond = 10'000'000;

}  // namespace

// The moment converted to local time with the current zone's rules for the
// moment's own year (so that past years use the rules they had), and
// the offset read off the difference. Moments Windows cannot convert (before
// 1601, past 30827) have offset 0.
int32_t localOffsetSeconds(int64_t unixSeconds) {
  if (unixSeconds < -kFileTimeEpochSeconds ||
      unixSeconds > INT64_MAX / kFileTimeStepsPerSecond - kFileTimeEpochSeconds) {
    return 0;
  }
  const uint64_t steps = static_cast<uint64_t>(unixSeconds + kFileTimeEpochSeconds) * kFileTimeStepsPerSecond;
  FILETIME file{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&file, &utc)) return 0;
  TIME_ZONE_INFORMATION zone{};
  if (!GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return 0;
  return offsetOfLocalReading(unixSeconds,
                              {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond});
}

}  // namespace brimol

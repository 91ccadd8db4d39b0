/*
 * Formats epoch seconds as HTTP Date text from a day count and the second within that day, and
 * keeps each thread's text for the current second so that calls within it reuse one string.
 */
#include "http/http_date.h"

#include <chrono>

#include <fmt/core.h>

#include "common/instant.h"

namespace brimol {

std::string httpDate(int64_t seconds) {
  static constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Floor division, so a negative time falls on the day before: -1 gives day -1 and second 86399.
  const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t secondOfDay = seconds - days * 86400;
  int year = 0, month = 0, day = 0;
  civilFromDays(days, year, month, day);
  // Kept in 0..6 for days before the epoch: day -1 gives 6, "Wed".
  const int64_t weekday = ((days % 7) + 7) % 7;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[weekday], day, kMonths[month - 1], year,
                     secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
}

std::string_view httpDateNow() {
  thread_local int64_t madeFor = -1;
  thread_local std::string text;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (now != madeFor) {
    text = httpDate(now);
    madeFor = now;
  }
  // The view points into this thread's string, which a call in a later second overwrites.
  return text;
}

}  // namespace brimol

// Calendar arithmetic on the proleptic Gregorian calendar, in days since
// 1970-01-01 (negative before it). No time zones: callers work in UTC.
#pragma once
#include <cstdint>

namespace fw {

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  bool operator==(const CivilDate&) const = default;
};

// The day number of a date. `month` must be 1 to 12; a `day` past the end of
// its month (or below 1) counts on into the next (or back into the previous)
// month, so parsers may hand over unchecked days without overflow up to
// about 2^40.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// The inverse of days_from_civil.
CivilDate civil_from_days(int64_t days);

}  // namespace fw

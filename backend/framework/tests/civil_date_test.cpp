/*
 * Checks the conversion between calendar dates and day counts from 1970-01-01 in both directions,
 * and that the clock's units tell the same time. Fixed rows pin leap days, century years and years
 * before 1; a round trip over a long run of days checks that the two functions undo each other.
 */
#include "framework/civil_date.h"

#include <gtest/gtest.h>

#include "framework/clock.h"

namespace {

TEST(CivilDate, DaysAndDates) {
  struct Case {
    int64_t y, m, d, days;
  } cases[] = {
      {1970, 1, 1, 0},          {1969, 12, 31, -1},      {2000, 2, 29, 11016},    {2000, 3, 1, 11017},
      {2024, 2, 29, 19782},     {2024, 3, 1, 19783},     {2100, 2, 28, 47540},    {2100, 3, 1, 47541},
      {1600, 3, 1, -135080},    {1, 1, 1, -719162},      {0, 3, 1, -719468},      {-1, 12, 31, -719529},
      {-400, 2, 29, -865566},   {9999, 12, 31, 2932896},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(fw::civil_from_days(c.days), (fw::CivilDate{c.y, static_cast<unsigned>(c.m), static_cast<unsigned>(c.d)}))
        << c.days;
  }
  // Every day of four centuries on each side of the epoch goes there and back.
  for (int64_t z = -146097 * 2; z < 146097 * 2; ++z) {
    auto c = fw::civil_from_days(z);
    ASSERT_EQ(fw::days_from_civil(c.year, c.month, c.day), z);
  }
}

// The day is simply added to the month's start: day 0 of March 2024 is 29 February, and day -30 of
// January lies 31 days before the 1st, on 1 December 2023.
TEST(CivilDate, DaysPastTheMonthCountOn) {
  struct Case {
    int64_t y, m, d;
    fw::CivilDate is;
  } cases[] = {
      {2100, 2, 29, {2100, 3, 1}},  // 2100 is no leap year
      {2024, 2, 30, {2024, 3, 1}},  {2023, 12, 32, {2024, 1, 1}},
      {2024, 3, 0, {2024, 2, 29}},  {2024, 1, -30, {2023, 12, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::civil_from_days(fw::days_from_civil(c.y, c.m, c.d)), c.is) << c.y << "-" << c.m << "-" << c.d;
  // Parsers hand over unchecked days this large; the sum must stay exact.
  const int64_t big = int64_t{1} << 40;
  EXPECT_EQ(fw::days_from_civil(2000, 1, big + 1) - fw::days_from_civil(2000, 1, 1), big);
}

TEST(Clock, TheUnitsAgree) {
  const uint64_t s0 = fw::unix_seconds();
  const uint64_t ms = fw::unix_ms();
  const uint64_t ns = fw::unix_ns();
  const uint64_t s1 = fw::unix_seconds();
  EXPECT_GT(s0, 1'600'000'000u);
  // The reads were taken in this order, so the truncated seconds may only stay equal or grow;
  // equality would fail when a second ticks over between two reads.
  EXPECT_LE(s0, ms / 1000);
  EXPECT_LE(ms / 1000, ns / 1'000'000'000);
  EXPECT_LE(ns / 1'000'000'000, s1);
}

}  // namespace

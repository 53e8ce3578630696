/*
 * Checks how process rows are read from ps text: elapsed times first, then whole rows on fixed
 * text, then the live table. The live case finds the test's own pid and compares it with the
 * kernel's answers, so it needs a working ps and a readable process list.
 */
#include "monitor/memory.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using monitor::memory::parse_etime;
using monitor::memory::parse_ps_output;

TEST(ProcessList, ElapsedTimes) {
  // The day form folds to 51 hours, 3064 minutes and then 183845 seconds.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"00:05", 5},
      {"59:59", 3599},
      {"01:00:00", 3600},
      {"2-03:04:05", ((2 * 24 + 3) * 60 + 4) * 60 + 5},
      {"2-04:05", std::nullopt},  // a day count comes with hours
      {"5", std::nullopt},
      {"1:60", std::nullopt},
      {"", std::nullopt},
      {"a:b", std::nullopt},
      {"1:2:3:4", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_etime(text), want) << text;
}

TEST(ProcessList, RowsThatParseAndRowsThatDoNot) {
  auto rows = parse_ps_output(
      "    1     0     1     0 11520    3-01:02:03 /sbin/init splash\n"
      "  812     1   812  1000  2048       00:42 /opt/Zeb Korvane/lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon  \n"
      "garbage line\n"
      "  900   812   812  1000     0       00:01\n"        // no command
      "  901   812   812  -1       0       00:01 sh\n"     // bad uid
      "  902   812   812  1000     0       00:01 sh -c 'x'\r\n"
      "\n");
  // Seven lines go in and three rows come out; a bad line is dropped without failing the rest.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pid, 1u);
  // 3 days and 1 hour are 73 hours: 73 * 3600 + 2 * 60 + 3 = 262923.
  EXPECT_EQ(rows[0].age_secs, 262923u);
  EXPECT_EQ(rows[0].command, "/sbin/init splash");
  EXPECT_EQ(rows[1].ppid, 1u);
  EXPECT_EQ(rows[1].pgid, 812u);
  EXPECT_EQ(rows[1].uid, 1000u);
  EXPECT_EQ(rows[1].rss_kib, 2048u);
  // The command is the rest of the line, inner space kept and trailing spaces cut.
  EXPECT_EQ(rows[1].command, "/opt/Zeb Korvane/lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon");
  EXPECT_EQ(rows[2].command, "sh -c 'x'");
}

TEST(ProcessList, TheLiveTableHoldsThisProcess) {
  auto rows = monitor::memory::read_processes();
  ASSERT_TRUE(rows) << rows.error();
  bool found = false;
  for (const auto& r : *rows) {
    if (r.pid != static_cast<uint32_t>(::getpid())) continue;
    found = true;
    EXPECT_EQ(r.ppid, static_cast<uint32_t>(::getppid()));
    EXPECT_EQ(r.uid, ::getuid());
    // Holds while the test binary's command line contains this name.
    EXPECT_NE(r.command.find("monitor_tests"), std::string::npos) << r.command;
  }
  EXPECT_TRUE(found);
}

}  // namespace

#include <gtest/gtest.h>

#include "terminal/term_meta_run.h"

using term_meta::Command;
using term_meta::output_within;

TEST(OutputWithin, OutputDeadlineAndEnvironment) {
  // More than a pipe holds: drained while waiting, so it still arrives whole.
  auto big = output_within(Command{"/bin/sh", {"-c", "head -c 300000 /dev/zero"}, {}}, 5);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 300000u);
  // Standard error is discarded and the exit status is not looked at.
  EXPECT_EQ(output_within(Command{"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, {}}, 5), "out\n");
  // Nothing inherited unless given.
  EXPECT_EQ(output_within(Command{"/usr/bin/env", {}, {}}, 5), "");
  EXPECT_EQ(output_within(Command{"/usr/bin/env", {}, {"A=1"}}, 5), "A=1\n");
  EXPECT_FALSE(output_within(Command{"/nonexistent/program", {}, {}}, 1).has_value());
  // Past the deadline (0 s plus 500 ms) the program and what it started are killed.
  EXPECT_FALSE(output_within(Command{"/bin/sh", {"-c", "echo early; sleep 30"}, {}}, 0).has_value());
  EXPECT_FALSE(output_within(Command{"/bin/sh", {"-c", "head -c 2000 /dev/zero"}, {}}, 5, 1000).has_value());
}

// The orphan clean-up on real processes, in a PID namespace the test makes
// so that what the driver leaves behind is adopted by pid 1 as on a real
// machine. The ten-minute age is shortened (test builds only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "framework/json.h"
#include "platform/process.h"

namespace {

// What the driver printed, parsed: one entry in runs per clean-up pass, in order, and the pids
// from its closing line.
struct Outcome {
  std::vector<fw::Json> runs;
  // In spec order, so started[i] is the process of specs[i].
  std::vector<int64_t> started;
  // Pids whose /proc command line was still non-empty at the end; a zombie's reads empty, so it
  // counts as gone.
  std::set<int64_t> alive;
};

// Runs the driver; nullopt (with the reason) when this machine cannot make a
// PID namespace.
std::optional<Outcome> drive(int runs, const std::vector<std::string>& specs, std::string& why) {
  const char* bin = std::getenv("ZK_BINARY_DIR");
  if (!bin) {
    why = "ZK_BINARY_DIR unset";
    return std::nullopt;
  }
  // Trying the same unshare flags on "true" first lets a machine without the permission skip,
  // while a later failure can only be reported as the driver's.
  platform::Command probe;
  probe.program = "unshare";
  probe.args = {"--pid", "--fork", "--mount-proc", "true"};
  auto p = platform::run(probe, {});
  if (!p || !p->success()) {
    why = "unshare --pid --fork --mount-proc is not permitted here";
    return std::nullopt;
  }
  platform::Command cmd;
  cmd.program = "unshare";
  cmd.args = {"--pid", "--fork", "--mount-proc", std::string(bin) + "/tests/orphan_driver", std::to_string(runs)};
  std::string joined;
  // Newlines go between specs only: a trailing one would make the driver's split yield an extra,
  // empty spec.
  for (const auto& s : specs) joined += (joined.empty() ? "" : "\n") + s;
  cmd.env = platform::Environment::inherited({{"ZK_TEST_ORPHAN_MIN_AGE", "0"}, {"ZK_ORPHAN_SPECS", joined}});
  platform::RunOptions o;
  o.deadline = std::chrono::seconds(300);
  auto r = platform::run(cmd, o);
  if (!r || !r->success()) {
    // Here why stays empty. The caller still reaches GTEST_SKIP, but gtest reports a test with a
    // recorded failure as failed, not skipped.
    ADD_FAILURE() << "driver failed: " << (r ? r->status.describe() + " " + r->err : r.error());
    return std::nullopt;
  }
  Outcome out;
  std::string_view text = r->out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    auto j = fw::Json::parse(text.substr(0, nl));
    // A last line without a newline is taken whole, and the empty view then ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (j.contains("run")) out.runs.push_back(j);
    else {
      for (auto& p : j["started"]) out.started.push_back(p);
      for (auto& p : j["alive"]) out.alive.insert(p.get<int64_t>());
    }
  }
  return out;
}

// Keyed by pid, so a pid reported twice in one run would collapse into its last entry.
std::map<int64_t, fw::Json> by_pid(const fw::Json& run) {
  std::map<int64_t, fw::Json> m;
  for (const auto& c : run["cleaned"]) m[c["pid"].get<int64_t>()] = c;
  return m;
}

TEST(OrphanCleanupLive, WhatIsEndedAndWhatIsSpared) {
  const std::string own = "/h/.zeb-korvane/mcp/zeb_korvane_mcp.py";
  // Positions matter below: "hub:0" names the first spec, and pid(i) looks up by index.
  std::vector<std::string> specs = {
      "term;python3;/x/mcp_hub.py;--port;9",                                   // 0 a hub
      "hub:0;npx;-y;tavily-mcp",                                               // 1 in the hub's group
      "term;python3;" + own + ";--codex-worker;0123456789abcdef0123456789abcdef",  // 2 a job worker
      "child;npx;-y;context7-mcp",                                             // 3 a live parent
      "term;npx;-y;@upstash/context7-mcp@latest",                              // 4 ends on SIGTERM
      "ignore;python3;/w/b_worker_mcp.py",                                     // 5 ignores it
      "morph;python3;-u;" + own,                                               // 6 its pid is reused
      "term;sleep-like;not-mcp",                                               // 7 not an MCP server
  };
  std::string why;
  auto out = drive(1, specs, why);
  if (!out) GTEST_SKIP() << why;
  ASSERT_EQ(out->runs.size(), 1u);
  ASSERT_EQ(out->started.size(), specs.size());
  auto cleaned = by_pid(out->runs[0]);
  auto pid = [&](int i) { return out->started[static_cast<size_t>(i)]; };
  // Specs 4, 5 and 6 are the three that get a SIGTERM.
  EXPECT_EQ(cleaned.size(), 3u) << out->runs[0].dump();
  // Asserted before indexing, since operator[] on the map would insert a null entry for a missing
  // pid.
  ASSERT_TRUE(cleaned.count(pid(4)));
  EXPECT_EQ(cleaned[pid(4)]["forced"], false);
  EXPECT_EQ(cleaned[pid(4)]["kind"], "context7");
  ASSERT_TRUE(cleaned.count(pid(5)));
  EXPECT_EQ(cleaned[pid(5)]["forced"], true);
  EXPECT_EQ(cleaned[pid(5)]["kind"], "worker");
  ASSERT_TRUE(cleaned.count(pid(6)));
  EXPECT_EQ(cleaned[pid(6)]["forced"], false) << "another command under the same pid is spared";
  // Spec 6 is both in cleaned and alive: its SIGTERM handler calls execve, which keeps the pid but
  // changes the command line.
  for (int spared : {0, 1, 2, 3, 6, 7}) EXPECT_TRUE(out->alive.count(pid(spared))) << "spec " << spared;
  for (int gone : {4, 5}) EXPECT_FALSE(out->alive.count(pid(gone))) << "spec " << gone;
}

// With 150 matching orphans, the first run ends 100 and the second the other 50, so none is left
// alive.
TEST(OrphanCleanupLive, AHundredPerRun) {
  std::vector<std::string> specs(150, "term;npx;-y;tavily-mcp");
  std::string why;
  auto out = drive(2, specs, why);
  if (!out) GTEST_SKIP() << why;
  ASSERT_EQ(out->runs.size(), 2u);
  EXPECT_EQ(out->runs[0]["cleaned"].size(), 100u);
  EXPECT_EQ(out->runs[1]["cleaned"].size(), 50u);
  EXPECT_TRUE(out->alive.empty());
}

}  // namespace

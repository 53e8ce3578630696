/*
 * Checks how a session's background tasks are read from its JSONL transcript, from timestamps and
 * notification texts up to the list of running tasks. The Session helper puts a transcript into a
 * fake config folder and takes snapshots of it. Between snapshots the state lives in BG_CACHE,
 * which is shared by the whole process and keyed by config folder and session id. The tests
 * therefore append to, shorten or delete the same file and take another snapshot, and some look
 * into the cache under its lock.
 */
#include <gtest/gtest.h>

#include "fixtures/detect/fake_system.h"
#include "fixtures/detect/transcript_lines.h"
#include "terminal/term_meta_bg.h"
#include "terminal/term_meta_context.h"

using namespace zk_test;

// Fractions are cut to milliseconds: ".5" adds 500, ".07" adds 70 and ".123456" adds 123. Days and
// seconds past the end roll over, so 31 February 2024 becomes 2 March and 23:59:60 becomes the
// next midnight. "2025-1-01T00:00:00ZZ" has the full twenty characters and is refused because its
// separators are out of place.
TEST(IsoTime, ParseIsoMs) {
  struct Case {
    const char* text;
    std::optional<uint64_t> ms;
  } cases[] = {
      {"2025-01-01T00:00:00Z", 1735689600000},
      {"2025-01-01T00:00:00.5Z", 1735689600500},
      {"2025-01-01T00:00:00.123456Z", 1735689600123},
      {"2025-01-01 00:00:00.07+09:00", 1735689600070},  // offsets are ignored
      {"2025-01-01T00:00:00+09:00", 1735689600000},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-02-31T00:00:00Z", 1709337600000},  // day not checked against month
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-01T24:00:00Z", std::nullopt},
      {"2025-01-01T00:00:00", std::nullopt},  // too short
      {"2025-1-01T00:00:00ZZ", std::nullopt},
      {"2025-01-01X00:00:00Z", std::nullopt},
      {"+025-01-01T00:00:00Z", std::nullopt},  // year 25: before 1970
      {"2025-01-01T0a:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::parse_iso_ms(c.text), c.ms) << c.text;
}

TEST(BackgroundTasks, SmallHelpers) {
  EXPECT_EQ(term_meta::bg_end_state("x<status>failed</status>"), "failed");
  EXPECT_EQ(term_meta::bg_end_state("<status>killed</status>"), "stopped");
  EXPECT_EQ(term_meta::bg_end_state("<status>completed</status>"), "done");
  // The id ends at the first character that cannot belong to one, here the "<" of the closing tag.
  EXPECT_EQ(term_meta::bg_id_at("bash_1</task-id>"), "bash_1");
  EXPECT_EQ(term_meta::bg_id_at("abc"), std::nullopt);
  EXPECT_EQ(term_meta::bg_id_at(std::string(65, 'a')), std::nullopt);
  // A notification ends a task when it carries both an id and a status tag; leading blanks do not
  // matter. The expired monitor two lines below is accepted without a status tag.
  EXPECT_EQ(term_meta::bg_notification_end_id("  <task-notification><task-id>b77x</task-id><status>x"), "b77x");
  EXPECT_EQ(term_meta::bg_notification_end_id("<task-notification><task-id>b77x</task-id>"), std::nullopt);
  EXPECT_EQ(term_meta::bg_notification_end_id("<task-notification>[Monitor expired] <task-id>mon_1</task-id>"), "mon_1");
  EXPECT_EQ(term_meta::bg_notification_end_id("<task-notification><status>done"), std::nullopt);
}

namespace {

struct Session : FakeSystem {
  std::string id = "5d1c0a6e-1111";
  // The folder "-w" is the project folder for the working folder "/w" that snap() passes, and the
  // file is named after the session id. If the two disagree, the snapshot finds no transcript.
  fs::path transcript = config / "projects" / "-w" / (id + ".jsonl");
  // The start time decides which records may start a task, and a changed value makes the cached
  // state be built again.
  term_meta::BgSnapshot snap(uint64_t started = kSessionStart) {
    return term_meta::bg_snapshot(id, std::string("/w"), config, started);
  }
  std::vector<std::string> running_ids(uint64_t started = kSessionStart) {
    std::vector<std::string> ids;
    // The loop binds to a member of the temporary snapshot, which keeps the whole snapshot alive
    // until the loop ends. The ids keep the snapshot's order, which the tests compare.
    for (const auto& t : snap(started).running) ids.push_back(t.id);
    return ids;
  }
};

}  // namespace

TEST(BackgroundTasks, ShellTaskLabelsAndEndings) {
  Session s;
  std::string long_cmd = std::string(70, 'c');
  // The first label is the first line of the description. The second description is blank, so its
  // label comes from the command, cut from 70 to 60 characters.
  write_file(s.transcript, background_shell("2025-01-01T00:01:00Z", "tu1", "bash_1", "Dev server\nsecond line") +
                               background_shell("2025-01-01T00:02:00Z", "tu2", "bash_2", "   ", long_cmd) +
                               // The announcement without the matching structured id starts nothing.
                               tool_use_line("2025-01-01T00:03:00Z", "tu3", "Bash", {{"command", "x"}}) +
                               tool_result_line("2025-01-01T00:03:00Z", "tu3", "Command running in background with ID: bash_3"));
  auto snap = s.snap();
  ASSERT_EQ(snap.running.size(), 2u);
  EXPECT_EQ(snap.running[0], (term_meta::BackgroundTask{std::nullopt, "bash_1", "shell", "Dev server", "running", 1735689660000}));
  EXPECT_EQ(snap.running[1].label, std::string(60, 'c'));
  ASSERT_TRUE(snap.last_tool.has_value());
  EXPECT_EQ(snap.last_tool->name, "Bash");
  // 00:03:00 is 180000 ms after 1735689600000. The last tool is thus the tu3 call, although that
  // call started no background task.
  EXPECT_EQ(snap.last_tool->end, 1735689780000u);

  append_file(s.transcript, notification_line("2025-01-01T00:04:00Z", "bash_1", "failed"));
  EXPECT_EQ(s.running_ids(), std::vector<std::string>{"bash_2"});
  {
    // The inner block gives the lock back before the next snapshot, which goes to the same cache.
    auto g = term_meta::BG_CACHE.lock_ignore_poison();
    const auto& entry = (*g).at(s.config.string() + ":" + s.id);
    EXPECT_EQ(entry.state.tasks.at("bash_1").state, "failed");
    // The end time is the notification's own timestamp, 00:04:00, and not the time of the scan.
    EXPECT_EQ(entry.state.tasks.at("bash_1").ended_at, 1735689840000u);
    EXPECT_EQ(entry.state.finished.at("bash_1"), 1735689840000u);
  }
  // A stopped task via the stop tool's result.
  append_file(s.transcript, line({{"type", "user"},
                                  {"timestamp", "2025-01-01T00:05:00Z"},
                                  {"message", {{"content", fw::Json::array()}}},
                                  {"toolUseResult", {{"message", "Successfully stopped task: bash_2"}, {"task_id", "bash_2"}}}}));
  // The message content is empty, so the task id in toolUseResult is what ends bash_2.
  EXPECT_TRUE(s.running_ids().empty());
}

TEST(BackgroundTasks, MonitorDeadlineSubagentsAndResume) {
  Session s;
  write_file(s.transcript,
             // A monitor that timed out long ago (no notification needed).
             tool_use_line("2025-01-01T00:01:00Z", "m1", "Monitor", {{"description", "Watch logs"}}) +
                 tool_result_line("2025-01-01T00:01:00Z", "m1", "Monitor started (task mon_1, timeout 60s)",
                                  {{"taskId", "mon_1"}, {"timeoutMs", 60000}}) +
                 // A monitor with a deadline far in the future.
                 tool_use_line("2025-01-01T00:01:00Z", "m2", "Monitor", {{"description", "Watch tests"}}) +
                 tool_result_line("2025-01-01T00:01:00Z", "m2", "Monitor started (task mon_2)",
                                  {{"taskId", "mon_2"}, {"timeoutMs", uint64_t(1) << 50}}) +
                 // An async sub-agent.
                 tool_use_line("2025-01-01T00:02:00Z", "a1", "Task", {{"description", "Research"}}) +
                 tool_result_line("2025-01-01T00:02:00Z", "a1", "Async agent launched successfully. agentId: agent_7 (x)",
                                  {{"agentId", "agent_7"}, {"status", "async_launched"}}) +
                 notification_line("2025-01-01T00:03:00Z", "agent_7", "completed"));
  auto snap = s.snap();
  // Of the three tasks mon_1 is past its 60 seconds and agent_7 was reported completed. The
  // timeout of mon_2, 2^50 ms, is more than 35000 years, so it stays whenever the test runs.
  ASSERT_EQ(snap.running.size(), 1u);
  EXPECT_EQ(snap.running[0].id, "mon_2");
  EXPECT_EQ(snap.running[0].kind, "monitor");
  EXPECT_EQ(snap.running[0].label, "Watch tests");

  // Resuming the finished sub-agent runs it again.
  append_file(s.transcript, line({{"type", "user"},
                                  {"timestamp", "2025-01-01T00:09:00Z"},
                                  {"message", {{"content", "resume"}}},
                                  {"toolUseResult", {{"resumedAgentId", "agent_7"}}}}));
  auto again = s.snap();
  ASSERT_EQ(again.running.size(), 2u);
  EXPECT_EQ(again.running[1].id, "agent_7");
  EXPECT_EQ(again.running[1].kind, "subagent");
  // The start is the time of the resume, 00:09:00 or 540000 ms past 1735689600000, not the
  // 00:02:00 of the first launch.
  EXPECT_EQ(again.running[1].started_at, 1735690140000u);
}

TEST(BackgroundTasks, RecordsBeforeTheSessionStartOnlyEndTasks) {
  Session s;
  write_file(s.transcript, background_shell("2025-01-01T00:01:00Z", "tu1", "bash_1", "a"));
  EXPECT_EQ(s.running_ids(), std::vector<std::string>{"bash_1"});
  // A new session start time rebuilds the state: the old result predates it.
  uint64_t later = kSessionStart + 3'600'000;
  // The cache key holds no start time, so both calls meet the same entry; without the rebuild
  // bash_1 would still be listed.
  EXPECT_TRUE(s.running_ids(later).empty());
  append_file(s.transcript, background_shell("2025-01-01T01:01:00Z", "tu2", "bash_2", "b") +
                                // An old-timestamped notification still ends a task.
                                notification_line("2024-12-31T00:00:00Z", "bash_2", "completed"));
  EXPECT_TRUE(s.running_ids(later).empty());
}

TEST(BackgroundTasks, HalfLinesTruncationAndSidechains) {
  Session s;
  std::string full = background_shell("2025-01-01T00:01:00Z", "tu1", "bash_1", "a");
  // Ten characters short of the end, the last line lacks its newline and is not yet whole JSON.
  size_t cut = full.size() - 10;
  write_file(s.transcript, full.substr(0, cut));
  EXPECT_TRUE(s.running_ids().empty());
  append_file(s.transcript, full.substr(cut));
  // The broken line must have been left for later: had the scan counted it as read, the rest alone
  // would not parse and bash_1 would be lost.
  EXPECT_EQ(s.running_ids(), std::vector<std::string>{"bash_1"});

  // Truncation starts over.
  write_file(s.transcript, "{}\n");
  // The file is now shorter than what was already read. Scanning on from the old position would
  // find nothing new and keep bash_1.
  EXPECT_TRUE(s.running_ids().empty());
  // Sub-agent (sidechain) records are ignored.
  std::string lines = background_shell("2025-01-01T00:02:00Z", "tu2", "bash_2", "b");
  std::string out;
  size_t start = 0;
  // Marks each record as a sidechain one and writes it back. The step to nl + 1 relies on every
  // line ending in a newline.
  while (start < lines.size()) {
    size_t nl = lines.find('\n', start);
    fw::Json j = fw::Json::parse(lines.substr(start, nl - start));
    j["isSidechain"] = true;
    out += line(j);
    start = nl + 1;
  }
  append_file(s.transcript, out);
  EXPECT_TRUE(s.running_ids().empty());
}

TEST(BackgroundTasks, LongTranscriptStartsNearTheSessionStart) {
  Session s;
  // 2 MB of history before the session, with an old task that never ended:
  // the first scan starts five minutes before the session start and so never
  // sees it.
  std::string body = background_shell("2024-12-01T00:00:00Z", "old", "bash_old", "old");
  // Each filler line is a little over 2000 characters and carries the old date, so about a
  // thousand of them make up the history.
  std::string filler = line({{"type", "progress"}, {"timestamp", "2024-12-01T00:00:00Z"}, {"data", std::string(2000, 'x')}});
  while (body.size() < 2'000'000) body += filler;
  body += background_shell("2025-01-01T00:01:00Z", "tu1", "bash_1", "new");
  write_file(s.transcript, body);
  // With the tool result accepted from the old records, bash_old would show.
  EXPECT_EQ(s.running_ids(kSessionStart - 86'400'000ull * 40), (std::vector<std::string>{"bash_old", "bash_1"}));
  // The changed start discards the state that still held bash_old, and the new scan does not pick
  // it up again.
  EXPECT_EQ(s.running_ids(), std::vector<std::string>{"bash_1"});
  auto g = term_meta::BG_CACHE.lock_ignore_poison();
  EXPECT_GT((*g).at(s.config.string() + ":" + s.id).offset, 1'500'000u);
}

TEST(BackgroundTasks, MissingTranscriptForgetsTheEntryAndTheCacheStaysBounded) {
  Session s;
  write_file(s.transcript, background_shell("2025-01-01T00:01:00Z", "tu1", "bash_1", "a"));
  EXPECT_EQ(s.running_ids().size(), 1u);
  fs::remove(s.transcript);
  EXPECT_TRUE(s.running_ids().empty());
  {
    auto g = term_meta::BG_CACHE.lock_ignore_poison();
    // The entry itself must be gone, not just its running tasks, so that deleted sessions take no
    // room.
    EXPECT_FALSE((*g).count(s.config.string() + ":" + s.id));
  }
  for (int i = 0; i < 70; ++i) {
    // Every round uses a new id and so a new cache key. The size is checked after each snapshot,
    // which means the limit must hold all along and not only at the end.
    std::string id = "bbbbbbbb-" + std::to_string(1000 + i);
    write_file(s.config / "projects" / "-w" / (id + ".jsonl"), "{}\n");
    term_meta::bg_snapshot(id, std::string("/w"), s.config, kSessionStart);
    // Taken inside the loop body, the lock is free again before the next round's snapshot.
    auto g = term_meta::BG_CACHE.lock_ignore_poison();
    EXPECT_LE((*g).size(), term_meta::kCacheLimit);
  }
}

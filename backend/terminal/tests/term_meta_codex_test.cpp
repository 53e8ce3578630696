/*
 * Checks how a Codex session's id, folder and state are read from its rollout file, and how a
 * process tree leads to that file. The tests build JSON lines, write or append them to a rollout
 * in a fake home, then ask again after each change. Answers are kept in a process-wide cache
 * between calls, so the order of writes and questions matters: a question asked before an append
 * is what makes the next one continue from remembered state. Detection tests add fake processes
 * with open files and go through the same reading.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fixtures/detect/fake_system.h"
#include "fixtures/detect/transcript_lines.h"
#include "terminal/term_meta_codex.h"

using namespace zk_test;

namespace {

const std::string kId = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

// The cwd is a JSON value, not a string, so that a test can also pass a number and see it
// rejected.
std::string meta_line(const std::string& id, const fw::Json& cwd = "/work/app") {
  return line({{"timestamp", "2025-01-01T00:00:00Z"}, {"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd}}}});
}
std::string event(const std::string& type) { return line({{"type", "event_msg"}, {"payload", {{"type", type}}}}); }
// The arguments are dumped to text first, so the line carries JSON inside a JSON string and the
// reader has to parse twice to reach the questions.
std::string question_call(const std::string& call_id) {
  fw::Json args = {{"questions", fw::Json::array({{{"question", "Deploy?"}, {"header", "Deploy"}, {"options", fw::Json::array({{{"label", "Yes"}, {"description", "ship"}}})}}})}};
  return line({{"type", "response_item"},
               {"payload", {{"type", "function_call"}, {"name", "request_user_input"}, {"call_id", call_id}, {"arguments", args.dump()}}}});
}

struct Rollouts : FakeSystem {
  fs::path dir = home / ".codex" / "sessions" / "2025" / "01" / "01";
  // Only builds the path and creates nothing, so a test can also ask about a rollout that was
  // never written.
  fs::path rollout(const std::string& id = kId) { return dir / ("rollout-2025-01-01T00-00-00-" + id + ".jsonl"); }
};

// Fixed seconds make two versions of a file differ in time however fast the test runs. A failed
// assertion here returns from this helper only, and the calling test goes on.
void set_mtime(const fs::path& p, long sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

// The id is taken only from a path with a sessions folder, a rollout- prefix, a .jsonl ending and
// a hexadecimal id. Each rejected case breaks one of these; the one ending in 5z has the right
// length but a letter outside a to f.
TEST(CodexRollout, NameRule) {
  struct Case {
    std::string path;
    std::optional<std::string> id;
  } cases[] = {
      {"/h/.codex/sessions/2025/01/01/rollout-2025-01-01T00-00-00-" + kId + ".jsonl", kId},
      {"/h/.codex/sessions/rollout-" + kId + ".jsonl", kId},  // exactly 50 characters
      {"/h/.codex/archive/rollout-x-" + kId + ".jsonl", std::nullopt},
      {"/h/.codex/sessions/rollout-x-" + kId + ".json", std::nullopt},
      {"/h/.codex/sessions/rollout-x-0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5z.jsonl", std::nullopt},
      {"/h/.codex/sessions/session-x-" + kId + ".jsonl", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::codex_rollout_id(c.path), c.id) << c.path;
}

TEST(CodexRollout, StateFollowsAppendedEvents) {
  Rollouts r;
  fs::path p = r.rollout();
  write_file(p, meta_line(kId) + event("task_started") + event("agent_message"));
  auto d = term_meta::codex_details(kId, p);
  EXPECT_EQ(d.cwd, "/work/app");
  EXPECT_EQ(d.status, "busy");

  // Half a line changes nothing until it is completed.
  std::string done = event("task_complete");
  // These 20 bytes hold no newline, so they must be kept or read again later, or the second half
  // would be a broken line and the change to idle would be lost.
  append_file(p, done.substr(0, 20));
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "busy");
  append_file(p, done.substr(20));
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "idle");
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "idle");

  append_file(p, event("task_started"));
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "busy");
  // The broken line contains the text event_msg, so a mere text search would take it for an event.
  // It must be passed over without hiding the turn_aborted that follows.
  append_file(p, "{not json but event_msg\n" + event("turn_aborted"));
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "idle");

  // Truncated: read again from the start.
  write_file(p, meta_line(kId) + event("task_started"));
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "busy");
  // Rewritten with the same size and a new modification time: read again.
  set_mtime(p, 1000);
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "busy");
  // task_started and turn_aborted both have 12 letters, so the file keeps its size and only the
  // modification time, 1000 against 2000, reveals the rewrite.
  std::string same = meta_line(kId) + event("turn_aborted");
  ASSERT_EQ(same.size(), fs::file_size(p));
  write_file(p, same);
  set_mtime(p, 2000);
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "idle");
}

// A first line that is not this session's valid session_meta leaves even the status empty,
// although a task_started follows. A cwd that is relative or not a text is dropped alone, and the
// status is still read.
TEST(CodexRollout, FirstLineDecidesWhetherTheFileIsTheSession) {
  Rollouts r;
  fs::path p = r.rollout();
  struct Case {
    std::string first;
    bool known;
    std::optional<std::string> cwd;
  } cases[] = {
      {meta_line(kId), true, "/work/app"},
      {meta_line(kId, "relative/dir"), true, std::nullopt},
      {meta_line(kId, 5), true, std::nullopt},
      {meta_line("0199a2b3-0000-7e6f-8a9b-0c1d2e3f4a5b"), false, std::nullopt},  // another session's id
      {line({{"type", "event_msg"}, {"payload", {{"id", kId}}}}), false, std::nullopt},
      {"\xff" + meta_line(kId), false, std::nullopt},
  };
  // The cases share one path, so the relative cwd case also shows that /work/app from the file
  // before it is not carried over.
  for (const auto& c : cases) {
    write_file(p, c.first + event("task_started"));
    auto d = term_meta::codex_details(kId, p);
    EXPECT_EQ(d.cwd, c.cwd) << c.first;
    EXPECT_EQ(d.status.has_value(), c.known) << c.first;
  }
  EXPECT_FALSE(term_meta::codex_details(kId, r.rollout("0199a2b3-ffff-7e6f-8a9b-0c1d2e3f4a5b")).status.has_value());
}

TEST(CodexRollout, FirstLineLimitIs65536Bytes) {
  Rollouts r;
  fs::path p = r.rollout();
  for (size_t total : {size_t(65'537), size_t(65'538)}) {
    // A session_meta line of `total` bytes with its newline: 65,536 bytes of
    // JSON still read, one more does not.
    std::string meta = meta_line(kId);
    meta.pop_back();
    meta.pop_back();  // the closing brace
    std::string padded = meta + ",\"pad\":\"\"}";
    // The insertion point lies between the two quotes of the empty pad value. One byte is held
    // back for the newline: a total of 65,537 gives 65,536 bytes of JSON.
    padded.insert(padded.size() - 2, std::string(total - 1 - padded.size(), 'x'));
    padded += "\n";
    ASSERT_EQ(padded.size(), total);
    write_file(p, padded + event("task_started"));
    auto d = term_meta::codex_details(kId, p);
    EXPECT_EQ(d.status.has_value(), total == 65'537) << total;
    EXPECT_EQ(d.cwd.has_value(), total == 65'537) << total;
  }
}

TEST(CodexRollout, OversizedLinesAreSkippedWhole) {
  Rollouts r;
  fs::path p = r.rollout();
  // The line is valid and says task_complete, so the status would turn idle if it were read.
  // Staying busy is the proof that it was skipped, and the later append shows that reading resumes
  // after its newline.
  std::string huge = "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_complete\"},\"x\":\"" + std::string(8'500'000, 'y') + "\"}\n";
  write_file(p, meta_line(kId) + event("task_started") + huge);
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "busy");  // the long line is never parsed
  append_file(p, event("task_complete"));
  EXPECT_EQ(term_meta::codex_details(kId, p).status, "idle");
}

TEST(CodexDetect, ProcessesRolloutsAndQuestions) {
  Rollouts r;
  std::string other = "0199a2b3-c4d5-7e6f-8a9b-000000000001";
  write_file(r.rollout(), meta_line(kId) + event("task_started"));
  write_file(r.rollout(other), meta_line(other, "/other") + event("task_complete"));
  r.process(10, 1, "/usr/bin/bash");
  r.process(20, 10, "/usr/bin/node", {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"});
  // Pid 31 is registered before pid 30, so the answer cannot come from the order of registration.
  // Both are children of the node launcher, which has no rollout open itself.
  r.process(31, 20, "/usr/lib/node_modules/@openai/codex/vendor/codex/codex-x86_64-un", {"codex"},
            {{3, "/dev/null"}, {7, r.rollout().string()}});
  r.process(30, 20, "/opt/codex", {"codex"}, {{5, r.rollout(other).string()}});
  // The smaller pid is asked first.
  auto a = r.detect(10);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, "codex");
  EXPECT_EQ(a->session_id, other);
  EXPECT_EQ(a->cwd, "/other");
  EXPECT_EQ(a->status, "idle");
  EXPECT_TRUE(a->flags.empty());

  // A pending request_user_input makes the session wait, whatever the events say.
  append_file(r.rollout(other), question_call("call_1"));
  a = r.detect(10);
  EXPECT_EQ(a->status, "waiting");
  EXPECT_EQ(a->waiting_for, "question");
  // The output carries the same call_id as the question, which settles it. The status then falls
  // back to the idle left by task_complete.
  append_file(r.rollout(other), line({{"type", "response_item"}, {"payload", {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "Yes"}}}}));
  a = r.detect(10);
  EXPECT_EQ(a->status, "idle");
  EXPECT_FALSE(a->waiting_for.has_value());
}

TEST(CodexDetect, NoRolloutOpenStillNamesCodex) {
  FakeSystem s;
  s.process(10, 1, "/usr/bin/bash");
  s.process(20, 10, "/usr/bin/codex", {"codex"}, {{1, "/dev/pts/1"}});
  term_meta::ForegroundAgent want;
  want.kind = "codex";
  EXPECT_EQ(s.detect(10), want);
  // Pins the whole JSON text: unknown values are written as null rather than left out, and the
  // keys keep this order.
  EXPECT_EQ(term_meta::to_json(want).dump(),
            R"({"kind":"codex","sessionId":null,"name":null,"cwd":null,"status":null,"waitingFor":null,)"
            R"("flags":[],"bridged":false,"contextTokens":null,"lastActiveMs":null,"version":null,"backgroundTasks":0})");
}

TEST(CodexRollout, CacheIsEmptiedAtItsLimit) {
  Rollouts r;
  for (int i = 0; i < 70; ++i) {
    char id[37];
    // The prefix has 24 characters and the padded number 12, which with the terminating zero fills
    // the 37 bytes exactly.
    snprintf(id, sizeof id, "0199a2b3-c4d5-7e6f-8a9b-%012d", i);
    write_file(r.rollout(id), meta_line(id) + event("task_started"));
    EXPECT_EQ(term_meta::codex_details(id, r.rollout(id)).status, "busy");
    // Taken after the question and released at the end of each round, so codex_details never runs
    // while the test holds the cache lock.
    auto g = term_meta::CODEX_CACHE.lock_ignore_poison();
    EXPECT_LE((*g).size(), 64u);
  }
}

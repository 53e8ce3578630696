/*
 * Checks how a claude session is found from a tab's shell: first the right process among the
 * shell's descendants, then the session record that carries its pid, then the details from the
 * record, the command line, the transcript and the heavy queue. FakeSystem supplies the process
 * table, the proc folder and the config folder, so each test sets these up and then calls detect
 * with the shell's pid. Two negative results are kept apart throughout: no value means no agent is
 * running, while unknown_foreground() means that it cannot be told.
 */
#include <gtest/gtest.h>

#include "fixtures/detect/fake_system.h"
#include "fixtures/detect/transcript_lines.h"
#include "terminal/term_meta.h"
#include "terminal/term_meta_context.h"

using namespace zk_test;

namespace {

constexpr uint32_t kShell = 10, kClaude = 20;
const std::string kSid = "5d1c0a6e-0000-4000-8000-00000000abcd";

// Extra fields are written last, so one named "pid" or "sessionId" would replace the value given
// as an argument. The result is the text of a record file, not yet written anywhere.
std::string record(uint32_t pid, const std::string& sid, const fw::Json& extra = fw::Json::object()) {
  fw::Json j = {{"pid", pid}, {"sessionId", sid}};
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j.dump();
}

// A shell (10) running claude (20).
struct ClaudeTab : FakeSystem {
  // The parent chain is 20, 10, 1: claude has to be a descendant of the shell for detection from
  // the shell to reach it.
  ClaudeTab(std::vector<std::string> argv = {"claude"}) {
    process(1, 0, "/sbin/init");
    process(kShell, 1, "/usr/bin/bash");
    process(kClaude, kShell, "/usr/bin/claude", argv);
  }
};

}  // namespace

TEST(ClaudeDetect, Preconditions) {
  FakeSystem s;
  s.process(1, 0, "/sbin/init");
  s.process(kShell, 1, "/usr/bin/bash");
  EXPECT_FALSE(s.detect(kShell).has_value());  // a plain shell prompt
  // Pid 99 is not in the table, and just below the table itself is an error. Neither shows that
  // the tab is free, so both give the unknown value where the bare prompt gives none.
  EXPECT_EQ(s.detect(99), term_meta::unknown_foreground());
  EXPECT_EQ(term_meta::foreground_agent_from_table(fw::err("process query failed"), kShell, s.config, true, s.proc),
            term_meta::unknown_foreground());
  // A shell whose child is no agent.
  s.process(11, kShell, "/usr/bin/vim", {"vim"});
  EXPECT_FALSE(s.detect(kShell).has_value());
}

TEST(ClaudeDetect, OnlyTheOutermostClaudeAmongDescendantsMatches) {
  ClaudeTab t;
  // Process 40 has 20 above it by way of this node process, so it is dropped although its direct
  // parent is no claude. Process 50 hangs under pid 1 and is no descendant of the shell.
  t.process(30, kClaude, "/usr/bin/node", {"node", "x.js"});
  t.process(40, 30, "/home/u/.local/bin/claude", {"claude", "--model", "haiku"});  // a sub-agent
  t.process(50, 1, "/usr/bin/claude");                                              // another tab's claude

  auto outer = term_meta::outermost_claude_pids(t.table, term_meta::claude_pids(t.table, term_meta::descendants(t.table, kShell)));
  EXPECT_EQ(outer, (std::set<uint32_t>{kClaude}));

  // Records of the sub-agent and of the other tab never match this tab.
  t.session_record("40.json", record(40, "aaaaaaaa-sub", {{"updatedAt", 999}}));
  t.session_record("50.json", record(50, "bbbbbbbb-other", {{"updatedAt", 999}}));
  EXPECT_EQ(t.detect(kShell), term_meta::unknown_foreground());  // claude runs, its session cannot be told

  t.session_record("20.json", record(kClaude, kSid, {{"status", "idle"}}));
  auto a = t.detect(kShell);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, "claude");
  EXPECT_EQ(a->session_id, kSid);
  EXPECT_EQ(a->config_dir, t.config.string());
}

TEST(ClaudeDetect, ParentLoopDropsTheProcess) {
  FakeSystem s;
  // The two shells are each other's parent, so a climb from claude finds no top. Collecting
  // descendants must still end and find pid 20, while the search for the outermost process leaves
  // it out.
  s.process(kShell, 11, "/usr/bin/bash");
  s.process(11, kShell, "/usr/bin/bash");
  s.process(kClaude, kShell, "/usr/bin/claude");
  auto claude = term_meta::claude_pids(s.table, term_meta::descendants(s.table, kShell));
  EXPECT_EQ(claude, (std::set<uint32_t>{kClaude}));
  EXPECT_TRUE(term_meta::outermost_claude_pids(s.table, claude).empty());
}

TEST(ClaudeDetect, RecordChoiceByUpdatedAt) {
  struct Case {
    std::optional<uint64_t> first, second;  // updatedAt of a.json and b.json
  } cases[] = {
      {100, 200},
      {200, 100},
      {100, 100},
      {100, std::nullopt},
      {std::nullopt, 5},
  };
  // The first record listed stands until a later one has a strictly greater updatedAt, and a
  // missing value counts as 0. With 100 and 100 the first listed wins; with 100 and none the one
  // with 100 wins in either order.
  for (const auto& c : cases) {
    ClaudeTab t;
    fw::Json ea = fw::Json::object(), eb = fw::Json::object();
    if (c.first) ea["updatedAt"] = *c.first;
    if (c.second) eb["updatedAt"] = *c.second;
    t.session_record("a.json", record(kClaude, "aaaaaaaa", ea));
    t.session_record("b.json", record(kClaude, "bbbbbbbb", eb));
    // Its 10000 would beat every other record here if the ending were compared without regard to
    // case.
    t.session_record("c.JSON", record(kClaude, "cccccccc", {{"updatedAt", 10000}}));  // not "json" exactly
    t.session_record("d.json", "{not json");
    // Which of a and b the folder lists first decides ties.
    std::string first_listed;
    // The order of a directory listing is unspecified, so the expected winner is worked out from
    // the order met here and not fixed in the table.
    for (const auto& e : std::filesystem::directory_iterator(t.config / "sessions")) {
      std::string n = e.path().filename().string();
      if (n == "a.json" || n == "b.json") {
        first_listed = n;
        break;
      }
    }
    auto value = [](const std::optional<uint64_t>& v) { return v.value_or(0); };
    uint64_t first_v = first_listed == "a.json" ? value(c.first) : value(c.second);
    std::optional<uint64_t> second_raw = first_listed == "a.json" ? c.second : c.first;
    // For 100 and 200 with b.json listed first, the second value is 100, which is not above 200,
    // so b.json stays.
    bool second_replaces = second_raw && *second_raw > first_v;
    std::string second_listed = first_listed == "a.json" ? "b.json" : "a.json";
    std::string winner = second_replaces ? second_listed : first_listed;
    auto rec = term_meta::choose_session_record(t.config / "sessions", {kClaude});
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->session_id, winner == "a.json" ? "aaaaaaaa" : "bbbbbbbb")
        << "first listed " << first_listed << " values " << value(c.first) << "/" << value(c.second);
  }
}

TEST(ClaudeDetect, StatusTable) {
  // Background tasks change the result for idle, which becomes busy. A busy record with 3 tasks
  // keeps the cause "turn", waiting stays waiting, and an unknown word or a missing status gives
  // no status even with a task running.
  struct Case {
    std::optional<std::string> record_status;
    size_t bg;
    std::optional<std::string> status, cause;
  } cases[] = {
      {"busy", 0, "busy", "turn"},
      {"busy", 3, "busy", "turn"},
      {"idle", 2, "busy", "background"},
      {"idle", 0, "idle", std::nullopt},
      {"shell", 0, "busy", "shell"},
      {"waiting", 1, "waiting", std::nullopt},
      {"compacting", 0, std::nullopt, std::nullopt},
      {std::nullopt, 1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = term_meta::map_claude_status(c.record_status, c.bg);
    EXPECT_EQ(m.status, c.status) << c.record_status.value_or("-") << " " << c.bg;
    EXPECT_EQ(m.busy_cause, c.cause) << c.record_status.value_or("-") << " " << c.bg;
  }
}

TEST(ClaudeDetect, IdleWithBackgroundTasksIsBusy) {
  ClaudeTab t;
  std::string cwd = "/work/app";
  t.session_record("20.json", record(kClaude, kSid, {{"status", "idle"}, {"cwd", cwd}, {"startedAt", kSessionStart}}));
  // The transcript is looked up by the record's cwd and session id, so this path has to be built
  // from the same two values.
  fs::path transcript = t.config / "projects" / term_meta::project_dir_name(cwd) / (kSid + ".jsonl");
  write_file(transcript, background_shell("2025-01-01T00:01:00Z", "tu1", "bash_1", "Dev server") +
                             background_shell("2025-01-01T00:02:00Z", "tu2", "bash_2", "Watcher") + usage_line(10, 2000, 300));
  auto a = t.detect(kShell);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, "busy");
  EXPECT_EQ(a->busy_cause, "background");
  EXPECT_EQ(a->background_tasks, 2u);
  // The three numbers of the usage line are added up: 10 + 2000 + 300 = 2310.
  EXPECT_EQ(a->context_tokens, 2310u);
  EXPECT_EQ(a->last_tool, "Bash");
  // Both times are 00:02:00, 120000 ms past 1735689600000, as the helper gives the call and its
  // result one timestamp.
  EXPECT_EQ(a->last_tool_at, 1735689720000u);
  EXPECT_EQ(a->last_tool_end_at, 1735689720000u);
  EXPECT_TRUE(a->last_active_ms.has_value());

  // Without the background scan the same session is idle.
  auto quiet = t.detect(kShell, false);
  // The files are unchanged, so the difference comes from the switch alone: it drops the task
  // count and, with it, the busy status and the last tool.
  EXPECT_EQ(quiet->status, "idle");
  EXPECT_EQ(quiet->background_tasks, 0u);
  EXPECT_FALSE(quiet->last_tool.has_value());
}

TEST(ClaudeDetect, HeavyQueuePosition) {
  struct Case {
    std::string status;
    std::optional<std::string> cause;
    std::optional<uint32_t> position;
  } cases[] = {
      {"shell", "heavy", 2},
      {"busy", "turn", std::nullopt},
      {"waiting", std::nullopt, std::nullopt},
      {"idle", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ClaudeTab t;
    t.process(200, 1, "/usr/bin/make");       // queued from another tab
    t.process(300, kClaude, "/usr/bin/make");  // this tab's job
    fs::path q = t.home / ".zeb-korvane" / "heavy.queue";
    // Only c-300 names a process below this tab's claude. Process 200 hangs under pid 1, no
    // process 100 exists, and the last two names carry no pid at all.
    for (const char* n : {"a-100", "b-200", "c-300", "d-x", "nodash"}) write_file(q / n, "");
    t.session_record("20.json", record(kClaude, kSid, {{"status", c.status}}));
    auto a = t.detect(kShell);
    ASSERT_TRUE(a.has_value());
    // The queue is the same in all four cases, yet it shows only for the status "shell", where
    // "heavy" takes the place of the usual cause.
    EXPECT_EQ(a->busy_cause, c.cause) << c.status;
    EXPECT_EQ(a->heavy_position, c.position) << c.status;
  }
}

TEST(ClaudeDetect, WaitingFor) {
  // "type" goes before "kind", and a type that is no string yields nothing instead of falling back
  // to kind. The limit of 80 counts characters, not bytes: 79 x and one Korean letter are kept
  // whole, though they take 82 bytes.
  struct Case {
    fw::Json value;
    std::optional<std::string> text;
  } cases[] = {
      {{{"type", 5}, {"kind", "permission"}}, std::nullopt},
      {{{"kind", "permission"}}, "permission"},
      {{{"type", "tool"}, {"kind", "permission"}}, "tool"},
      {"question", "question"},
      {5, std::nullopt},
      {fw::Json::array({"x"}), std::nullopt},
      {std::string(90, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + "한국", std::string(79, 'x') + "한"},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::waiting_for_text(c.value), c.text) << c.value.dump();

  ClaudeTab t;
  t.session_record("20.json", record(kClaude, kSid, {{"status", "waiting"}, {"waitingFor", {{"kind", "permission"}}}}));
  EXPECT_EQ(t.detect(kShell)->waiting_for, "permission");
}

TEST(ClaudeDetect, FieldsFromTheRecordAndCommandLine) {
  // The value "opus 4" holds a space: read exactly from /proc it is one
  // (refused) value, not "--model opus" plus a stray "4".
  ClaudeTab t({"claude", "--model", "opus 4", "--permission-mode=plan", "--dangerously-skip-permissions"});
  t.session_record("20.json", record(kClaude, kSid,
                                     {{"status", "busy"}, {"statusUpdatedAt", 1234}, {"name", "  \t"}, {"version", "2.1.3"},
                                      {"bridgeSessionId", "remote-1"}, {"cwd", "/nowhere"}}));
  auto a = t.detect(kShell);
  ASSERT_TRUE(a.has_value());
  // The refused value takes its "--model" with it, so no flag is left without its argument.
  // "--permission-mode=plan" comes out as two entries, the same form as a flag and value given
  // apart.
  EXPECT_EQ(a->flags, (std::vector<std::string>{"--permission-mode", "plan", "--dangerously-skip-permissions"}));
  EXPECT_EQ(a->status_since_ms, 1234u);
  // A name of blanks counts as no name. The one below keeps its outer blanks, so the text is
  // tested for content but not trimmed.
  EXPECT_FALSE(a->name.has_value());
  EXPECT_EQ(a->version, "2.1.3");
  EXPECT_TRUE(a->bridged);
  EXPECT_EQ(a->cwd, "/nowhere");
  EXPECT_FALSE(a->context_tokens.has_value());  // no transcript

  // The same file is written again, so the second detection must read the new record. A version
  // with other text behind the number is dropped whole, and an empty bridge id does not count as
  // bridged.
  t.session_record("20.json", record(kClaude, kSid, {{"name", " 이름 "}, {"version", "2.1.3; rm"}, {"bridgeSessionId", ""}}));
  a = t.detect(kShell);
  EXPECT_EQ(a->name, " 이름 ");
  EXPECT_FALSE(a->version.has_value());
  EXPECT_FALSE(a->bridged);
}

TEST(ClaudeDetect, UnsafeSessionIdKeepsTheRecordWithoutSessionFields) {
  ClaudeTab t;
  t.session_record("20.json", record(kClaude, "abc", {{"status", "idle"}, {"cwd", "/w"}, {"startedAt", kSessionStart}}));
  // The transcript for this id does exist, so the empty fields below come from the refused id and
  // not from a missing file.
  write_file(t.config / "projects" / "-w" / "abc.jsonl", usage_line(1, 2, 3) + background_shell("2025-01-01T00:01:00Z", "t", "bash_1", "x"));
  auto a = t.detect(kShell);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, "claude");
  EXPECT_EQ(a->status, "idle");
  EXPECT_FALSE(a->session_id.has_value());
  EXPECT_FALSE(a->context_tokens.has_value());
  EXPECT_FALSE(a->last_active_ms.has_value());
  EXPECT_EQ(a->background_tasks, 0u);
  EXPECT_FALSE(a->last_tool.has_value());
}

TEST(ClaudeDetect, NodeRunningClaudeCodeWithoutAClaudeProcessIsUnknown) {
  // The script path is matched without regard to case and with either kind of slash. Unreadable
  // arguments count as unknown, since they might name the CLI; a readable script of another name
  // means no agent.
  struct Case {
    std::vector<std::string> argv;
    bool unknown;
  } cases[] = {
      {{"node", "--no-warnings", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, true},
      {{"bun", "C:\\Users\\U\\AppData\\@Anthropic-AI\\Claude-Code\\cli.js"}, true},
      {{"node", "/home/u/bin/Claude.cmd"}, true},
      {{"node", "/srv/app/server.js"}, false},
      {{"node", "--inspect"}, false},
      {{}, true},  // arguments that cannot be read
  };
  for (const auto& c : cases) {
    FakeSystem s;
    s.process(kShell, 1, "/usr/bin/bash");
    // An empty argument list must be tested before argv[0] is read; that case runs as node.
    s.process(30, kShell, c.argv.empty() || c.argv[0] == "node" ? "/usr/bin/node" : "/usr/local/bin/bun", c.argv);
    auto a = s.detect(kShell);
    if (c.unknown) {
      EXPECT_EQ(a, term_meta::unknown_foreground()) << (c.argv.empty() ? "" : c.argv.back());
    } else {
      EXPECT_FALSE(a.has_value()) << c.argv.back();
    }
  }
}

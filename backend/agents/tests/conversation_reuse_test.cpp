// Worker overviews through conversation_action with the scripted stand-in
// daemon, which counts its runs: an overview is answered again without a run
// while the files it comes from are unchanged, and runs again as soon as one
// of them changes, appears or is too fresh to tell.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "agents/conversation.h"
#include "testing/ipc_client.h"
#include "testing/source_dir.h"
#include "testing/test_support.h"
#include "testing/write_file.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using zk_test::write_file;

namespace {

// Wall-clock time, because it is compared with file times and with the start times of jobs.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets a file's modification time `ago_ms` back from now; answers it in ms.
int64_t age(const fs::path& p, int64_t ago_ms) {
  // A negative `ago_ms` puts the file into the future.
  int64_t at = now_ms() - ago_ms;
  // Whole seconds and the rest in nanoseconds: 1,500 ms becomes 1 s and 500,000,000 ns. Keeping
  // whole milliseconds lets the returned value match the file's time exactly when it is used as a
  // job's end.
  timespec times[2] = {{at / 1000, (at % 1000) * 1'000'000}, {at / 1000, (at % 1000) * 1'000'000}};
  EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
  return at;
}

// The id and the payload below belong together: the same id with an empty payload is not kept, as
// a later case shows.
const std::string kEvery = "terminal-worker-overview";
const Json kEveryPayload = {{"includeWorkers", true}, {"scope", "all"}};

class OverviewReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_ = temp_.dir();
    fs::create_directories(home_ / ".fake-daemon");
    exe_ = root_ / "res/daemon-dist/korvane-daemon/korvane-daemon";
    fs::create_directories(exe_.parent_path());
    fs::copy_file(zk_test::source_path("backend/agents/tests/fixtures/daemon/korvane-daemon"), exe_);
    ::chmod(exe_.c_str(), 0755);
    conversations_ = home_ / ".zeb-korvane/conversation/conversations.sqlite3";
    jobs_ = home_ / ".zeb-korvane/codex-workers/jobs.sqlite3";
    // Plain text instead of real databases is enough, since the tests only vary the stores as
    // files.
    write_file(conversations_, "conversations v1");
    write_file(jobs_, "jobs v1");
    done_events_ = jobs_.parent_path() / "job1.jsonl";
    write_file(done_events_, "{}\n");
    write_file(jobs_.parent_path() / "job2.jsonl", "{}\n");
    // Everything as it would be at rest: last changed a while ago.
    for (const fs::path& p : {exe_, conversations_, jobs_, jobs_.parent_path() / "job2.jsonl"}) age(p, 3'600'000);
    // This exact time is also the endedAt of job1 in the scripted answer. The two must agree, or
    // the answer is not kept. It has to be set after the file is written, since writing renews the
    // time.
    ended_ = age(done_events_, 3'600'000);
  }

  IpcClient::Options options() {
    IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"TMPDIR", root_.string()},
                 {"ZK_TEST_RESOURCE_DIR", (root_ / "res").string()}};
    return o;
  }
  // The overview of every panel: a finished job (its end is its event
  // file's time) and a running one, whose event file is not read.
  Json every_answer(int64_t started) {
    // Uses the value of ended_ at the time of the call, so after moving the event file's time a
    // test has to build and script the answer again.
    return {{"jobs", Json::array({{{"id", "job1"}, {"state", "done"}, {"startedAt", started}, {"endedAt", ended_}},
                                  {{"id", "job2"}, {"state", "running"}, {"startedAt", started}}})},
            {"entries", Json::array()},
            {"recipient", nullptr},
            {"routing", {{"revision", 1}, {"preferred", "auto"}}},
            {"progress", Json::array()}};
  }
  // Scripts the reply to the "get" action only; script() replaces the whole file, which also
  // allows raw, malformed output.
  void answer(const Json& get) { write_file(home_ / ".fake-daemon/conversation.json", Json{{"answers", {{"get", get}}}}.dump()); }
  void script(const Json& s) { write_file(home_ / ".fake-daemon/conversation.json", s.dump()); }
  // The daemon logs one line per request. Before its first run there is no file, and the count is
  // 0.
  size_t runs() {
    std::ifstream f(home_ / ".fake-daemon/requests.jsonl");
    size_t n = 0;
    for (std::string line; std::getline(f, line);) n += !line.empty();
    return n;
  }

  // HOME, TMPDIR and the data folder of this process, which the harness inherits.
  zk_test::TempHome temp_;
  fs::path root_, home_, exe_, conversations_, jobs_, done_events_;
  int64_t ended_ = 0;
};

Json call(IpcClient& ipc, const std::string& id, const Json& payload, const std::string& action = "get") {
  return ipc.call("conversation_action", {{"id", id}, {"action", action}, {"payload", payload}});
}

TEST_F(OverviewReuse, EveryPanelRunsAgainOnlyWhenItsFilesChange) {
  const Json first = every_answer(now_ms());
  answer(first);
  IpcClient ipc(options());
  ASSERT_EQ(call(ipc, kEvery, kEveryPayload)["ok"], first);
  ASSERT_EQ(runs(), 1u);
  EXPECT_EQ(call(ipc, kEvery, kEveryPayload)["ok"], first);
  EXPECT_EQ(runs(), 1u) << "nothing changed: no second run";

  const fs::path jobs_wal = jobs_.native() + "-wal";
  // The changes build on each other within one client. Each rewritten file is dated back, because
  // one changed just now counts as too fresh: its answer would not be kept and the second call in
  // the loop would run the daemon again. "jobs v2" is exactly as long as "jobs v1", so size alone
  // could not reveal that change.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"the job store rewritten with the same size", [&] { write_file(jobs_, "jobs v2"), age(jobs_, 1'800'000); }},
      {"the job store grown", [&] { write_file(jobs_, "jobs v2 and more"), age(jobs_, 1'800'000); }},
      {"the job store's -wal appearing", [&] { write_file(jobs_wal, "frames"), age(jobs_wal, 1'800'000); }},
      {"the -wal written again", [&] { write_file(jobs_wal, "frameZ"), age(jobs_wal, 1'700'000); }},
      {"the conversation store replaced", [&] {
         write_file(conversations_.native() + ".new", "conversations v1");
         fs::rename(conversations_.native() + ".new", conversations_);
         age(conversations_, 3'600'000);
       }},
      {"the daemon replaced", [&] { fs::copy_file(exe_, exe_.native() + ".new"), fs::rename(exe_.native() + ".new", exe_), age(exe_, 3'600'000); }},
      {"a finished job's event file touched", [&] {
         // The scripted answer must follow the file's new time. With the old endedAt it would no
         // longer match, and the new answer could not be kept.
         ended_ = age(done_events_, 1'000'000);
         answer(every_answer(now_ms()));
       }},
  };
  for (const auto& c : changes) {
    size_t before = runs();
    c.change();
    auto r = call(ipc, kEvery, kEveryPayload);
    EXPECT_TRUE(r.contains("ok")) << c.name << r.dump();
    EXPECT_EQ(runs(), before + 1) << c.name;
    call(ipc, kEvery, kEveryPayload);
    EXPECT_EQ(runs(), before + 1) << c.name << ": kept again";
  }
  // A running job's event file is not read: its changes run nothing.
  age(jobs_.parent_path() / "job2.jsonl", 10'000);
  call(ipc, kEvery, kEveryPayload);
  // One first run and one for each of the seven changes.
  EXPECT_EQ(runs(), 8u);
}

TEST_F(OverviewReuse, AnswersThatCannotBeVouchedForAreNotKept) {
  IpcClient ipc(options());
  // Cases run in order on the same files: the second dates the job store back after the first left
  // it in the future, and the third makes the event file and ended_ agree again. That leaves one
  // reason at a time for not keeping an answer.
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string id;
    Json payload;
  } cases[] = {
      // (Dated a minute ahead, so that it stays too fresh however slow the calls.)
      {"a store changed just now", [&] { answer(every_answer(now_ms())), write_file(jobs_, "jobs v3"), age(jobs_, -60'000); },
       kEvery, kEveryPayload},
      {"an event file whose time is not the answer's end",
       [&] { answer(every_answer(now_ms())), age(jobs_, 3'600'000), age(done_events_, 5'000'000); }, kEvery, kEveryPayload},
      {"a finished job about to be a day old",
       [&] {
         // The end matches its file here, so only the job's age counts. It started a day less 500
         // ms ago and lapses one second before its day is full, which is already 500 ms in the
         // past.
         ended_ = age(done_events_, 3'600'000);
         answer(every_answer(now_ms() - 86'400'000 + 500));
       },
       kEvery, kEveryPayload},
      {"a panel with a conversation", [&] { answer({{"id", "terminal-router"}, {"jobs", Json::array()}, {"entries", Json::array()}}); },
       "terminal-router", Json{{"includeWorkers", true}, {"includeMessages", true}}},
      {"another action", [&] { answer(every_answer(now_ms())); }, kEvery, Json::object()},
      {"a failed run", [&] { script({{"raw", "{\"error\":\"잠김\"}"}}); }, kEvery, kEveryPayload},
      {"an answer that is not an overview", [&] { script({{"raw", "[]"}}); }, kEvery, kEveryPayload},
  };
  for (const auto& c : cases) {
    c.setup();
    size_t before = runs();
    auto a = call(ipc, c.id, c.payload);
    auto b = call(ipc, c.id, c.payload);
    a.erase("id"), b.erase("id");  // the calls' own numbers
    EXPECT_EQ(a, b) << c.name;
    // Both calls must run the daemon; a single run would mean that the first answer had been kept.
    EXPECT_EQ(runs(), before + 2) << c.name;
  }
  // After a failed run, the next good answer is kept as usual.
  answer(every_answer(now_ms()));
  // The files are at rest again at this point, so one run has to serve both calls.
  size_t before = runs();
  call(ipc, kEvery, kEveryPayload);
  call(ipc, kEvery, kEveryPayload);
  EXPECT_EQ(runs(), before + 1);
}

TEST_F(OverviewReuse, APanelWithoutAConversationIsKeptUntilTheStoreChanges) {
  // Unlike the answer of a panel with a conversation in the test above, this one has no "id".
  const Json none = {{"jobs", Json::array()}, {"entries", Json::array()}, {"recipient", nullptr},
                     {"routing", {{"revision", 1}, {"preferred", "auto"}}}, {"progress", Json::array()}};
  answer(none);
  IpcClient ipc(options());
  const Json payload = {{"includeWorkers", true}, {"includeMessages", true}};
  EXPECT_EQ(call(ipc, "terminal-plain", payload)["ok"], none);
  EXPECT_EQ(call(ipc, "terminal-plain", payload)["ok"], none);
  EXPECT_EQ(runs(), 1u);
  // Each panel and each payload has its own answer.
  call(ipc, "terminal-other", payload);
  call(ipc, "terminal-plain", Json{{"includeWorkers", true}});
  EXPECT_EQ(runs(), 3u);
  // The job store is no input of it; the conversation store is.
  write_file(jobs_, "jobs v9");
  // The job store was just written and not dated back. If it were an input, its freshness alone
  // would force a run here.
  call(ipc, "terminal-plain", payload);
  EXPECT_EQ(runs(), 3u);
  write_file(conversations_, "conversations v2 with a conversation"), age(conversations_, 60'000);
  call(ipc, "terminal-plain", payload);
  EXPECT_EQ(runs(), 4u);
}

// The earliest finished job decides, less a margin of one second: starts at 50,000 and 20,000 give
// 20,000 + 86,400,000 - 1,000 = 86,419,000. "failed" counts as finished, while running, queued and
// delivery_unknown jobs are ignored even when they started earlier. An answer that is not an
// object has no lapse time and must not throw.
TEST(OverviewLapse, AFinishedJobLapsesADayAfterItsStart) {
  using conversation::overview_lapses_at;
  const int64_t day = 86'400'000;
  const struct {
    Json answer;
    std::optional<int64_t> want;
  } cases[] = {
      {Json{{"jobs", Json::array()}}, std::nullopt},
      {Json{{"jobs", Json::array({{{"state", "running"}, {"startedAt", 5}}, {{"state", "queued"}, {"startedAt", 6}},
                                  {{"state", "delivery_unknown"}, {"startedAt", 7}}})}},
       std::nullopt},
      {Json{{"jobs", Json::array({{{"state", "done"}, {"startedAt", 50'000}}, {{"state", "failed"}, {"startedAt", 20'000}},
                                  {{"state", "running"}, {"startedAt", 1}}})}},
       20'000 + day - 1'000},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(overview_lapses_at(c.answer), c.want) << c.answer.dump();
}

}  // namespace

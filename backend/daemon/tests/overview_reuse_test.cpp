// The worker overview of every panel kept between runs of the built daemon,
// over real SQLite stores: whatever the daemon's answer reads, changing it
// runs the daemon again and the new answer shows the change. This is what
// holds the list of files the keeping looks at to what the daemon reads.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "agents/conversation.h"
#include "daemon/tests/daemon_test_support.h"
#include "platform/process.h"

namespace daemon_test {
namespace {

fs::path daemon_exe() {
  const char* bin = std::getenv("ZK_BINARY_DIR");
  return fs::path(bin ? bin : ".") / "lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon";
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Dates every file under `dir` `ago_ms` back, as files at rest; answers the
// time in ms.
int64_t settle(const fs::path& dir, int64_t ago_ms) {
  int64_t at = now_ms() - ago_ms;
  timespec times[2] = {{at / 1000, (at % 1000) * 1'000'000}, {at / 1000, (at % 1000) * 1'000'000}};
  for (const auto& e : fs::recursive_directory_iterator(dir)) ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
  return at;
}

// Dates these files (those that exist) `ago_ms` back; answers the time in ms.
int64_t date(const std::vector<fs::path>& files, int64_t ago_ms) {
  int64_t at = now_ms() - ago_ms;
  timespec times[2] = {{at / 1000, (at % 1000) * 1'000'000}, {at / 1000, (at % 1000) * 1'000'000}};
  for (const auto& f : files) ::utimensat(AT_FDCWD, f.c_str(), times, 0);
  return at;
}

void sql(const fs::path& db, const std::string& script) {
  platform::Command cmd;
  cmd.program = "/usr/bin/sqlite3";
  cmd.args = {db.string()};
  platform::RunOptions o;
  o.stdin_bytes = script;
  auto r = platform::run(cmd, o);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());
}

class OverviewReuse : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ASSERT_TRUE(fs::exists(daemon_exe())) << daemon_exe();
    pipes_ = conversation::system_pipes();
    auto spawn = pipes_.spawn;
    pipes_.spawn = [this, spawn](const platform::Command& c) {
      ++runs_;
      return spawn(c);
    };
    jobs_ = home_ / ".zeb-korvane/codex-workers/jobs.sqlite3";
    fs::create_directories(jobs_.parent_path());
    sql(jobs_,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE jobs(id TEXT, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);"
        "INSERT INTO jobs VALUES('job1','/w','s-1','running','codex',strftime('%s','now'),'{\"task\":\"lint\"}');"
        "INSERT INTO jobs VALUES('job2','/w','s-2','done','codex',strftime('%s','now'),'{\"task\":\"docs\"}');");
    events_ = jobs_.parent_path() / "job2.jsonl";
    put(events_, "{}\n");
    // A copy of the built daemon, dated as an installed one would be.
    exe_ = home_ / "daemon/korvane-daemon";
    fs::create_directories(exe_.parent_path());
    fs::copy_file(daemon_exe(), exe_);
    settle(exe_.parent_path(), 60'000);
  }
  fw::Json overview() {
    auto r = conversation::request_or_reuse(exe_, "terminal-worker-overview", "get",
                                            {{"includeWorkers", true}, {"scope", "all"}}, {}, pipes_);
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : fw::Json();
  }
  static fw::Json job(const fw::Json& answer, const std::string& id) {
    for (const auto& j : answer["jobs"])
      if (j["id"] == id) return j;
    return nullptr;
  }

  conversation::Pipes pipes_;
  int runs_ = 0;
  fs::path jobs_, events_, exe_;
  int64_t settled_at_ = 0;
};

TEST_F(OverviewReuse, EveryChangeTheDaemonWouldSeeRunsItAgain) {
  overview();  // makes the conversation store
  settle(home_ / ".zeb-korvane", 60'000);
  fw::Json first = overview();
  int after_first = runs_;
  EXPECT_EQ(job(first, "job1")["state"], "running");
  EXPECT_EQ(overview(), first);
  EXPECT_EQ(runs_, after_first) << "the daemon's own reading changes nothing it looks at";

  // Each change dates only the files it wrote, as if it had been made a
  // while ago: every other file keeps the stamp the kept answer holds.
  const std::vector<fs::path> store = {jobs_, jobs_.native() + "-wal", jobs_.native() + "-shm"};
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<fs::path> wrote;
    std::function<bool(const fw::Json&)> shows;
  } changes[] = {
      {"a job's state changed", [&] { sql(jobs_, "UPDATE jobs SET state='done' WHERE id='job1';"); }, store,
       [](const fw::Json& a) { return job(a, "job1")["state"] == "done"; }},
      {"a new job", [&] { sql(jobs_, "INSERT INTO jobs VALUES('job3','/w','s-3','queued','agy',strftime('%s','now'),'{}');"); },
       store, [](const fw::Json& a) { return !job(a, "job3").is_null(); }},
      {"a finished job's event file written", [&] { put(events_, "{}\n{}\n"); }, {events_},
       [&](const fw::Json& a) { return job(a, "job2")["endedAt"] == settled_at_; }},
  };
  int64_t ago = 50'000;
  for (const auto& c : changes) {
    int before = runs_;
    c.change();
    settled_at_ = date(c.wrote, ago -= 1'000);
    fw::Json a = overview();
    EXPECT_EQ(runs_, before + 1) << c.name;
    EXPECT_TRUE(c.shows(a)) << c.name << " " << a.dump();
    // The daemon's reader may have made a -wal of its own after a writer
    // removed it; once that is at rest, nothing runs again.
    date(store, ago -= 1'000);
    EXPECT_EQ(overview(), a) << c.name;
    int settled = runs_;
    EXPECT_EQ(overview(), a) << c.name;
    EXPECT_EQ(runs_, settled) << c.name << ": kept again";
  }
}

TEST_F(OverviewReuse, APanelIsKeptOnlyUntilItHasAConversation) {
  auto panel = [&](const std::string& action, const fw::Json& payload) {
    auto r = conversation::request_or_reuse(exe_, "terminal-plain", action, payload, {}, pipes_);
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : fw::Json();
  };
  const fw::Json workers = {{"includeWorkers", true}, {"includeMessages", true}};
  panel("get", workers);  // makes the conversation store
  settle(home_ / ".zeb-korvane", 60'000);
  fw::Json none = panel("get", workers);
  int runs = runs_;
  EXPECT_FALSE(none.contains("id")) << none.dump();
  EXPECT_EQ(panel("get", workers), none);
  EXPECT_EQ(runs_, runs);

  // The tab becomes a conversation: its overview now carries it, and is
  // asked of the daemon every time.
  panel("get", fw::Json::object());
  settle(home_ / ".zeb-korvane", 30'000);
  fw::Json own = panel("get", workers);
  EXPECT_EQ(own["id"], "terminal-plain") << own.dump();
  runs = runs_;
  panel("get", workers);
  EXPECT_EQ(runs_, runs + 1);
}

}  // namespace
}  // namespace daemon_test

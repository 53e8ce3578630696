// agent_activity through the zebk-ipc harness on a fixture HOME: tabs running
// a stand-in for Claude Code with a real transcript, progress and autonomy
// files, a job store made with the system's sqlite3, worker job folders and a
// work-status board.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "agents/agent_activity.h"
#include "platform/process.h"
#include "testing/ipc_client.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

namespace {

// The session id that ties the fixtures together: it names the transcript and progress files and
// fills the source column of the job store.
const std::string kSid = "5d0e2a1b-7c3f-4e8a-9b6d-1f2e3a4b5c6d";

// ZK_SOURCE_DIR wins when it is set; otherwise the folder comes from the path this source was
// compiled under.
fs::path fixture_claude() {
  const char* src = std::getenv("ZK_SOURCE_DIR");
  fs::path base = src ? fs::path(src) / "backend/agents/tests" : fs::path(__FILE__).parent_path();
  return base / "fixtures/activity/claude";
}

// Wall-clock time, because the results are compared with file times and with timestamps written
// into JSON.
uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Adding 1000 and dropping the first digit pads the milliseconds to three places: 7 becomes 1007,
// then "007". gmtime_r gives UTC, which the closing Z promises.
std::string iso(uint64_t ms) {
  time_t s = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&s, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// Replaces the whole content and creates missing parent folders. Binary mode keeps the byte count
// exact, which the size-cap cases rely on.
void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Sets access and modification time to the millisecond, 1234 ms being 1 s and 234000 µs, so that
// tests can compare reported times for equality.
void set_mtime(const fs::path& p, uint64_t ms) {
  struct timeval tv[2];
  for (auto& t : tv) t = {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// Builds the folder name Claude Code's transcripts are looked up under: "/home/u/my.app" becomes
// "-home-u-my-app".
std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// A failed run is recorded as a non-fatal failure and gives an empty string, so the calling test
// goes on.
std::string sqlite(const fs::path& db, const std::string& sql) {
  platform::Command cmd;
  cmd.program = "/usr/bin/sqlite3";
  cmd.args = {db.string(), sql};
  auto r = platform::run(cmd, platform::RunOptions{});
  EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error());
  return r ? r->out : "";
}

// One test's private world: a temporary HOME and the IPC client started on it. Tests write files
// under home, ask for a collection and compare the reply, so no state passes from one test to
// another.
struct Harness {
  fs::path home;
  fs::path tmp_root;
  std::optional<IpcClient> ipc;

  Harness() {
    // mkdtemp fills in the X's in place and so needs a writable array. The canonical form matters
    // where /tmp is itself a link, because working folders are later compared as text.
    char tmpl[] = "/tmp/zk.XXXXXX";
    home = fs::canonical(mkdtemp(tmpl));
    tmp_root = home / "claude-tmp";
    fs::create_directories(home / ".claude");
    IpcClient::Options o;
    o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"},
                 {"ZK_TEST_CLAUDE_TMP_ROOT", tmp_root.string()}};
    // Left set, these variables of the calling shell could point the lookups away from the fixture
    // HOME.
    o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
    o.keep_events = false;
    ipc.emplace(std::move(o));
  }
  ~Harness() {
    // The client is destroyed before its HOME is deleted; the error code keeps a failed removal
    // from throwing out of the destructor.
    ipc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path zk() const { return home / ".zeb-korvane"; }

  // The ASSERT returns from this helper only, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. Creating the folder first gives the terminal a working folder that
  // exists.
  void open(const std::string& id, const fs::path& cwd) {
    fs::create_directories(cwd);
    Json r = ipc->call("term_open", {{"id", id}, {"cwd", cwd.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  // Sends the text as Base64, encoded here by hand. Bits collect in v and leave six at a time; a
  // lone carriage return gives "DQ==". Old bits shifted out of the top of v have already been
  // written, so v needs no masking.
  void type(const std::string& id, const std::string& text) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (unsigned char c : text) {
      v = (v << 8) | c;
      bits += 8;
      while (bits >= 6) out += t[(v >> (bits -= 6)) & 63];
    }
    if (bits) out += t[(v << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    Json r = ipc->call("term_write", {{"id", id}, {"data", out}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  // Moves the cache's clock forward by the given milliseconds and returns how many collections
  // have run so far; with 0 it serves as a plain reading of the counter.
  uint64_t collections(uint64_t advance = 0) {
    Json r = ipc->call("test_activity_hooks", {{"advanceMs", advance}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r["ok"].value("collections", uint64_t(0));
  }
  // Asks without touching the clock, so the reply may come from the cache. An error reply is
  // recorded as a failure and returned as null.
  Json raw() {
    Json r = ipc->call("agent_activity", Json::object());
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"] : Json();
  }
  // A fresh collection: the cache's clock is moved past the cached reply.
  Json fresh() {
    // 3000 ms is more than the 2 s for which a reply is reused.
    collections(3000);
    return raw();
  }
  // Repeats fresh collections until the predicate holds, for state that a started process brings
  // about later. 400 tries with 50 ms pauses wait at least 20 s; after that the last reply is
  // returned, so the caller's own checks still run and show the difference.
  Json poll(const std::function<bool(const Json&)>& pred) {
    Json last;
    for (int i = 0; i < 400; ++i) {
      last = fresh();
      if (pred(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "last reply: " << last.dump();
    return last;
  }
};

// Returns null when no job has the id, which the tests use to check that a job is left out.
Json job_by_id(const Json& a, const std::string& id) {
  for (const auto& j : a["jobs"])
    if (j["id"] == id) return j;
  return Json();
}

// Keeps the order of the reply, so a comparison also checks the sorting.
Json ids_of(const Json& a) {
  Json out = Json::array();
  for (const auto& j : a["jobs"]) out.push_back(j["id"]);
  return out;
}

}  // namespace

// Covers the job store, the worker job folders and the machine board with no terminal open, so no
// job can carry a panelId and no progress is expected.
TEST(AgentActivity, WorkerSourcesWithoutTabs) {
  Harness h;
  EXPECT_EQ(h.fresh().dump(), R"({"jobs":[]})");
  // Every fixture time is derived from this one reading, which lets the expected values below be
  // exact.
  const uint64_t now = now_ms();
  const double now_s = static_cast<double>(now) / 1000.0;

  // Job store: made with the system's sqlite3, with the columns the query reads.
  fs::path store_dir = h.zk() / "codex-workers";
  fs::create_directories(store_dir);
  fs::path db = store_dir / "jobs.sqlite3";
  sqlite(db, "CREATE TABLE jobs(id TEXT PRIMARY KEY, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);");
  EXPECT_EQ(h.fresh().dump(), R"({"jobs":[]})") << "an empty store prints nothing and is no error";
  // An empty provider is written as SQL NULL. The values are pasted into the statement between
  // single quotes, so the specs passed in must not contain one.
  auto row = [&](const std::string& id, const std::string& state, const std::string& provider, double created,
                 const std::string& spec) {
    std::string prov = provider.empty() ? "NULL" : "'" + provider + "'";
    sqlite(db, "INSERT INTO jobs VALUES('" + id + "','/w/codex','" + kSid + "','" + state + "'," + prov + "," +
                   std::to_string(created) + ",'" + spec + "');");
  };
  // In the raw string \n is a JSON escape, so the task has two lines once parsed and the title
  // keeps the first.
  row("done1", "completed", "codex", now_s - 600, R"({"task":"fix the bug\nand more","model":"gpt-5","effort":"high"})");
  row("err-1", "error", "agy", now_s - 500, R"({"task":"t","model":"m"})");
  // A spec that is not JSON still leaves the job listed, only with a null execution.
  row("run1", "running", "codex", now_s - 400, "not json");
  row("noprov", "running", "", now_s - 300, "{}");
  row("old1", "completed", "codex", now_s - 2 * 86400, "{}");
  // As old as old1, but the query also selects queued, running and delivery_unknown jobs whatever
  // their age, so this one stays while the completed one drops out.
  row("oldq", "queued", "codex", now_s - 2 * 86400, "{}");
  write_file(store_dir / "done1.jsonl", "{}\n");
  // The event file's modification time is expected back as the job's endedAt.
  set_mtime(store_dir / "done1.jsonl", now - 100'000);
  write_file(store_dir / "err-1.jsonl", "{}\n");

  // Worker job folders.
  fs::path cw = h.zk() / "company-worker/jobs";
  // Fields in extra override or join the defaults, and the id also names the file.
  auto meta = [&](const std::string& id, uint64_t started_ms, Json extra) {
    Json m = {{"job_id", id}, {"started", static_cast<double>(started_ms) / 1000.0}, {"cwd", "/w/cw"}, {"model", "opus"},
              {"effort", "max"}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    write_file(cw / (id + ".meta.json"), m.dump());
  };
  meta("cw-timeout", now - 3'600'000, {{"timeout_min", 10}});
  // 25 hours old and without a result file, so it is expected to be missing from the reply.
  meta("cw-old", now - 25 * 3'600'000ull, Json::object());
  meta("cw-err", now - 60'000, {{"parentJobId", "p-1"}});
  write_file(cw / "cw-err.out.json", R"({"type":"result","is_error":true})");
  set_mtime(cw / "cw-err.out.json", now - 30'000);
  meta("cw-live", now - 50'000, Json::object());
  write_file(cw / "cw-live.out.json", R"({"type":"assistant"})");
  meta("cw-bad id", now - 50'000, Json::object());
  // Neither this file nor the id with a space above may put a name in errors; the reply is checked
  // for having none.
  write_file(cw / "junk.meta.json", "{not json");

  // A fresh board: position 3 without pid, the 21st entry never shown.
  Json board_jobs = Json::array();
  // A positive pid gives the id, here machine:4242. The control character in cwd is removed and
  // the name is cut at its line break, giving "/w/mx" and "train".
  board_jobs.push_back({{"state", "running"}, {"name", "train\nmodel"}, {"cwd", "/w/m\u0007x"}, {"pid", 4242}, {"cpu", 250.5},
                        {"startedAt", now_s - 100}});
  board_jobs.push_back({{"state", "done"}, {"name", "finished"}});
  board_jobs.push_back({{"state", "running"}, {"name", "\u0001"}});
  // A cpu of -1 is dropped while the job stays. Without a pid the id comes from the zero-based
  // position, machine:3.
  board_jobs.push_back({{"state", "limited"}, {"name", "nopid"}, {"cpu", -1}, {"startedAt", now_s + 3600}});
  // A negative pid counts as none, so this is machine:4, and a cpu of 200000 is left out.
  board_jobs.push_back({{"state", "paused"}, {"name", "hot"}, {"cpu", 200000}, {"pid", -5}, {"startedAt", now_s - 100}});
  // Fills positions 5 to 19, which makes the next entry the 21st.
  for (int i = 5; i < 20; ++i) board_jobs.push_back({{"state", "done"}, {"name", "x"}});
  board_jobs.push_back({{"state", "running"}, {"name", "twenty-first"}, {"pid", 1}});
  auto board = [&](double updated) {
    write_file(h.zk() / "work-status.json", Json({{"updatedAt", updated}, {"jobs", board_jobs}}).dump());
  };
  board(now_s);

  Json a = h.fresh();
  EXPECT_FALSE(a.contains("errors")) << a.dump();
  EXPECT_FALSE(a.contains("progress"));
  // Goes through the seconds value, as the reply does; subtracting 600'000 from now could differ
  // by one millisecond after rounding.
  const uint64_t created_done1 = static_cast<uint64_t>((now_s - 600) * 1000.0);
  // Comparing the dumped text also fixes the order of the fields and fails on any extra one.
  EXPECT_EQ(job_by_id(a, "done1").dump(),
            Json({{"id", "done1"}, {"kind", "codex"}, {"state", "done"}, {"sourceSessionId", kSid}, {"cwd", "/w/codex"},
                  {"title", "fix the bug"}, {"startedAt", created_done1}, {"endedAt", now - 100'000},
                  {"execution", {{"model", "gpt-5"}, {"effort", "high"}, {"modelEvidence", "requested"}}}})
                .dump());
  EXPECT_EQ(job_by_id(a, "err-1")["state"], "failed");
  EXPECT_FALSE(job_by_id(a, "err-1").contains("endedAt")) << "an id with '-' has no event-file time";
  EXPECT_TRUE(job_by_id(a, "run1")["execution"].is_null());
  EXPECT_FALSE(job_by_id(a, "run1").contains("endedAt"));
  EXPECT_TRUE(job_by_id(a, "noprov").is_null());
  EXPECT_TRUE(job_by_id(a, "old1").is_null());
  EXPECT_EQ(job_by_id(a, "oldq")["state"], "queued");

  Json timeout = job_by_id(a, "company-worker:cw-timeout");
  EXPECT_EQ(timeout["state"], "failed");
  // The ten minutes of timeout_min are 600'000 ms, and a further 30 s is expected before a job
  // without a result counts as failed.
  EXPECT_EQ(timeout["endedAt"].get<uint64_t>() - timeout["startedAt"].get<uint64_t>(), 630'000u);
  EXPECT_EQ(timeout["title"], "company-worker \u00b7 opus");
  EXPECT_TRUE(job_by_id(a, "company-worker:cw-old").is_null());
  Json err = job_by_id(a, "company-worker:cw-err");
  EXPECT_EQ(err["state"], "failed");
  EXPECT_EQ(err["endedAt"], now - 30'000);
  EXPECT_EQ(err["execution"].dump(), R"({"model":"opus","effort":"max","modelEvidence":"requested","parentJobId":"p-1"})");
  EXPECT_EQ(job_by_id(a, "company-worker:cw-live")["state"], "running");
  EXPECT_FALSE(job_by_id(a, "company-worker:cw-live").contains("endedAt"));

  Json m = job_by_id(a, "machine:4242");
  EXPECT_EQ(m.dump(), Json({{"id", "machine:4242"}, {"kind", "machine"}, {"state", "running"}, {"cwd", "/w/mx"},
                            {"title", "train"}, {"startedAt", static_cast<uint64_t>((now_s - 100) * 1000.0)}, {"cpu", 250.5},
                            {"execution", nullptr}})
                          .dump());
  Json nopid = job_by_id(a, "machine:3");
  EXPECT_EQ(nopid["startedAt"], static_cast<uint64_t>(now_s * 1000.0)) << "a start in the future takes the board's time";
  EXPECT_FALSE(nopid.contains("cpu"));
  EXPECT_FALSE(job_by_id(a, "machine:4").contains("cpu"));
  EXPECT_TRUE(job_by_id(a, "machine:1").is_null()) << "the 21st entry is never read";
  // Sorted by start; machine:4242 and machine:4 share theirs and keep board order.
  uint64_t last = 0;
  for (const auto& j : a["jobs"]) {
    EXPECT_GE(j["startedAt"].get<uint64_t>(), last) << a.dump();
    last = j["startedAt"];
  }
  Json ids = ids_of(a);
  // Gives the index in the reply, or the list's size when the id is absent.
  auto pos = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), Json(id)) - ids.begin(); };
  EXPECT_EQ(pos("machine:4242") + 1, pos("machine:4")) << ids.dump();

  // Board freshness: 31 s old or more than a minute ahead counts for nothing
  // (times taken when the board is written; the collection comes later still,
  // so the future case keeps a margin).
  for (double offset : {-31.0, 90.0}) {
    board(static_cast<double>(now_ms()) / 1000.0 + offset);
    EXPECT_TRUE(job_by_id(h.fresh(), "machine:4242").is_null()) << offset;
  }
}

// A source that exists but cannot be read is named in errors while the reply itself still
// succeeds, and its name goes away once a later collection can read it.
TEST(AgentActivity, UnreadableSourcesAreNamedInOrder) {
  Harness h;
  fs::path db = h.zk() / "codex-workers/jobs.sqlite3";
  fs::create_directories(db.parent_path());
  // With a rollback journal an exclusive transaction shuts readers out; in WAL mode they could go
  // on reading and the store would not look locked.
  sqlite(db, "PRAGMA journal_mode=DELETE; CREATE TABLE jobs(id TEXT, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);");
  // The b-worker's "jobs" is a file: it exists but cannot be listed.
  write_file(h.zk() / "b-worker/jobs", "");
  // A writer holds the store under an exclusive lock until the test lets it
  // go (or two minutes pass), so a slow machine cannot end the lock before
  // the listing has run into it. The probes below take a read lock for a
  // moment; without a busy timeout the writer's BEGIN would fail outright
  // when it met one and never hold the lock at all.
  fs::path release = h.zk().parent_path() / "release-lock";
  platform::Command hold;
  hold.program = "/bin/sh";
  // The braces keep the pipe to sqlite3 open after the statements are sent, which holds the
  // transaction open. The loop ends when the release file appears or after 2400 sleeps of 0.05 s,
  // the two minutes mentioned above.
  hold.args = {"-c", "{ printf '.timeout 120000\\nBEGIN EXCLUSIVE;\\nINSERT INTO jobs(id) VALUES(1);\\n'; i=0; while [ ! -e '" +
                         release.string() + "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done; } | /usr/bin/sqlite3 '" +
                         db.string() + "'"};
  auto holder = platform::spawn(hold, {platform::Stdio::Null, platform::Stdio::Null, platform::Stdio::Null, "lock holder"});
  ASSERT_TRUE(holder) << holder.error();
  // Wait until the lock is really held: a loaded machine may take long to
  // start the writer, so the wait is bounded by the holder's own limit only.
  bool locked = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (!locked && std::chrono::steady_clock::now() < give_up) {
    platform::Command probe;
    probe.program = "/usr/bin/sqlite3";
    probe.args = {"-readonly", db.string(), "SELECT count(*) FROM jobs;"};
    auto r = platform::run(probe, platform::RunOptions{});
    // The table exists, so a probe that ran but exited with an error is taken as the sign of the
    // lock; a probe that could not be started does not count.
    locked = r && !r->success();
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(locked);
  Json a = h.fresh();
  EXPECT_EQ(a.dump(), R"({"jobs":[],"errors":["codex-workers","b-worker"]})");
  // Ends the loop and with it sqlite3's input. The INSERT was never committed and is rolled back,
  // which is why the next reply has no jobs. Waiting for the holder first makes sure the lock is
  // gone.
  write_file(release, "");
  (void)holder->wait();
  // The next poll reads the store again.
  EXPECT_EQ(h.fresh().dump(), R"({"jobs":[],"errors":["b-worker"]})");
}

// A JSON text padded with trailing white space to exactly `size` bytes.
std::string padded(const Json& v, size_t size) {
  // White space after a JSON value is legal, so the size changes and the meaning does not. Text
  // already longer than size comes back unpadded.
  std::string s = v.dump();
  if (s.size() < size) s.append(size - s.size(), ' ');
  return s;
}

// Checks each limit from both sides, exactly at the cap and one byte over, first for worker files
// and then for the output of the store query.
TEST(AgentActivity, OversizedWorkerFilesAndStoreOutputAreNeverCut) {
  Harness h;
  const uint64_t now = now_ms();
  const double now_s = static_cast<double>(now) / 1000.0;
  constexpr size_t kFileCap = 4'194'304;  // metadata and result files
  constexpr size_t kOutCap = 8'388'608;   // the store query's output

  // Worker files at their cap are read; one byte more and they count as
  // unreadable (a metadata file skips its job, a result file is not read).
  fs::path cw = h.zk() / "company-worker/jobs";
  auto meta = [&](const std::string& id) {
    return Json({{"job_id", id}, {"started", now_s - 60}, {"cwd", "/w"}, {"model", "m"}});
  };
  write_file(cw / "meta-at-cap.meta.json", padded(meta("meta-at-cap"), kFileCap));
  write_file(cw / "meta-over-cap.meta.json", padded(meta("meta-over-cap"), kFileCap + 1));
  // These metadata files are small, so the two jobs differ only in the size of their result files.
  for (const char* id : {"res-at-cap", "res-over-cap"}) write_file(cw / (std::string(id) + ".meta.json"), meta(id).dump());
  write_file(cw / "res-at-cap.out.json", padded({{"type", "result"}}, kFileCap));
  // Since this result is not read, its job is expected to stay "running", while the one at the cap
  // becomes "done".
  write_file(cw / "res-over-cap.out.json", padded({{"type", "result"}}, kFileCap + 1));
  Json a = h.fresh();
  auto state = [&](const std::string& id) {
    Json j = job_by_id(a, "company-worker:" + id);
    return j.is_null() ? std::string("absent") : j["state"].get<std::string>();
  };
  EXPECT_EQ(state("meta-at-cap"), "running");
  EXPECT_EQ(state("meta-over-cap"), "absent");
  EXPECT_EQ(state("res-at-cap"), "done");
  EXPECT_EQ(state("res-over-cap"), "running");
  EXPECT_FALSE(a.contains("errors")) << a["errors"].dump();
  // Clears the worker jobs so that only the store contributes to the replies below.
  fs::remove_all(cw);

  // The store: one running job whose folder name is long enough to bring the
  // query's output to exactly the cap, then to one byte more. Past the cap
  // the text kept (everything but the final line feed) is still a valid
  // array, so only the cut itself can tell that rows may be missing.
  fs::path db = h.zk() / "codex-workers/jobs.sqlite3";
  fs::create_directories(db.parent_path());
  sqlite(db, "CREATE TABLE jobs(id TEXT, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);"
             "INSERT INTO jobs VALUES('big','','','running','codex'," + std::to_string(now_s) + ",'{}');");
  auto set_cwd_len = [&](size_t n) {
    // hex() writes two digits per zero byte, so n / 2 + 1 bytes always give more than n characters
    // and substr cuts to exactly n: 100 takes 51 bytes, 102 digits, then 100. The letter x needs
    // no JSON escape, so each character adds one byte to the output.
    sqlite(db, "UPDATE jobs SET cwd=substr(replace(hex(zeroblob(" + std::to_string(n / 2 + 1) + ")),'0','x'),1," +
                   std::to_string(n) + ");");
  };
  auto query_output = [&] {
    platform::Command cmd;
    cmd.program = "/usr/bin/sqlite3";
    cmd.args = {"-readonly", "-json", db.string(), agent_activity::job_store_query(0)};
    platform::RunOptions opts;
    // Twice the cap under test, so an output one byte over it is measured in full instead of being
    // cut here.
    opts.out.cap = 2 * kOutCap;
    auto r = platform::run(cmd, opts);
    EXPECT_TRUE(r && r->success());
    return r ? r->out : std::string();
  };
  set_cwd_len(100);
  // The rest of the row does not change with the folder name, so a name of c.size - fixed
  // characters brings the output to exactly c.size bytes.
  const size_t fixed = query_output().size() - 100;  // the output less the folder name
  ASSERT_LT(fixed, 1000u);
  struct Case {
    size_t size;
    bool listed;
  } cases[] = {{kOutCap, true}, {kOutCap + 1, false}};
  for (const auto& c : cases) {
    set_cwd_len(c.size - fixed);
    std::string out = query_output();
    ASSERT_EQ(out.size(), c.size);
    ASSERT_TRUE(Json::parse(out.substr(0, kOutCap), nullptr, false).is_array()) << "the kept text parses";
    // The query has 2 s; other suites running at once can make an 8 MiB
    // answer take longer, which is not what this case is about.
    ASSERT_TRUE(h.ipc->call("test_activity_hooks", {{"storeQueryMs", 60000}}).contains("ok"));
    Json r;
    for (int attempt = 0; attempt < 10; ++attempt) {
      r = h.fresh();
      // Only the case that should be listed is tried again, up to ten times, when a reply carries
      // errors; for the oversized case the first reply is the one judged.
      if (!c.listed || !r.contains("errors")) break;
    }
    Json big = job_by_id(r, "big");
    std::string errors = r.contains("errors") ? r["errors"].dump() : "";
    if (c.listed) {
      EXPECT_EQ(errors, "") << c.size;
      EXPECT_EQ(big.is_null() ? 0 : big["cwd"].get<std::string>().size(), c.size - fixed) << c.size;
    } else {
      EXPECT_EQ(errors, R"(["codex-workers"])") << c.size;
      EXPECT_TRUE(big.is_null()) << c.size;
    }
  }
}

// Runs a tab with a known session id and checks what is gathered around it: background tasks from
// the transcript, activity times and models from neighbouring files, a delegated job, then the
// progress and autonomy records.
TEST(AgentActivity, ClaudeTabProgressAndBackgroundTasks) {
  Harness h;
  const uint64_t now = now_ms();
  const fs::path work = h.home / "work/a";
  const std::string cwd = work.string();
  const fs::path projects = h.home / ".claude/projects";
  const fs::path transcript = projects / project_dir(cwd) / (kSid + ".jsonl");

  // The transcript: two shells finished 59 and 61 minutes ago, a monitor and
  // two sub-agents still running, and two shells whose end was read before
  // their start (the task is running, the finished map has its time): one
  // with a time ten minutes ago (done then), one an hour from now (running).
  std::string lines;
  // Writes the tool call that starts a task. Its description becomes the job's title, and its id
  // is what the matching result refers to.
  auto use = [&](const std::string& tu, const std::string& name, const std::string& desc, uint64_t at) {
    lines += Json({{"type", "assistant"}, {"timestamp", iso(at)},
                   {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", tu}, {"name", name}, {"input", {{"description", desc}}}}})}}}})
                 .dump() + "\n";
  };
  // The answer to a tool call: tool_use_id links it to the call, and toolUseResult carries the
  // background task's own id, which ends up in the job id.
  auto result = [&](const std::string& tu, const std::string& text, Json tur, uint64_t at) {
    lines += Json({{"type", "user"}, {"timestamp", iso(at)}, {"toolUseResult", tur},
                   {"message", {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", tu}, {"content", text}}})}}}})
                 .dump() + "\n";
  };
  // A notification that a task has finished, written as a user message whose content is a plain
  // string and not an array.
  auto ended = [&](const std::string& id, uint64_t at) {
    lines += Json({{"type", "user"}, {"timestamp", iso(at)},
                   {"message", {{"content", "<task-notification><task-id>" + id + "</task-id><status>completed</status></task-notification>"}}}})
                 .dump() + "\n";
  };
  // Two hours ago; the small offsets added below give the tasks a known order by start.
  const uint64_t t0 = now - 2 * 3'600'000;
  use("tu1", "Bash", "build", t0);
  result("tu1", "Command running in background with ID: shel1", {{"backgroundTaskId", "shel1"}}, t0);
  use("tu2", "Bash", "lint", t0 + 1);
  result("tu2", "Command running in background with ID: shel2", {{"backgroundTaskId", "shel2"}}, t0 + 1);
  use("tu3", "Monitor", "watch logs", t0 + 2);
  // 999'999'999 ms is more than eleven days, so a monitor started two hours ago has not timed out.
  result("tu3", "Monitor started (task mon1)", {{"taskId", "mon1"}, {"timeoutMs", 999'999'999}}, t0 + 2);
  use("tu4", "Task", "research", t0 + 3);
  result("tu4", "Async agent launched successfully. agentId: agnt1", {{"agentId", "agnt1"}, {"status", "async_launched"}}, t0 + 3);
  use("tu5", "Task", "review", t0 + 3);
  result("tu5", "Async agent launched successfully. agentId: agnt2", {{"agentId", "agnt2"}, {"status", "async_launched"}}, t0 + 3);
  ended("shel1", now - 59 * 60'000);
  // Two minutes older than shel1's end, and enough to drop the task: shel2 is missing from the
  // expected ids.
  ended("shel2", now - 61 * 60'000);
  ended("shel3", now + 3'600'000);
  ended("shel4", now - 10 * 60'000);
  use("tu6", "Bash", "serve", t0 + 4);
  result("tu6", "Command running in background with ID: shel3", {{"backgroundTaskId", "shel3"}}, t0 + 4);
  use("tu7", "Bash", "test", t0 + 5);
  result("tu7", "Command running in background with ID: shel4", {{"backgroundTaskId", "shel4"}}, t0 + 5);
  write_file(transcript, lines);

  // agnt1's transcript lies in another project folder (found by the scan);
  // agnt2's in the cwd's own, its last line cut.
  fs::path agnt1 = projects / "-elsewhere" / kSid / "subagents/agent-agnt1.jsonl";
  write_file(agnt1, R"({"message":{"model":"claude-opus-x"}})" "\n");
  set_mtime(agnt1, now - 5'000);
  fs::path agnt2 = projects / project_dir(cwd) / kSid / "subagents/agent-agnt2.jsonl";
  // The last line is broken off inside its JSON, so the model has to come from the last complete
  // line, claude-sonnet-y, and not from the older first one.
  write_file(agnt2, R"({"message":{"model":"claude-old"}})" "\n" R"({"message":{"model":"claude-sonnet-y"}})" "\n"
                  R"({"message":{"model":"claude-hai)");
  set_mtime(agnt2, now - 6'000);
  // A monitor's output file lies under the temporary root handed over in the environment; its
  // modification time is expected as lastActivityAt.
  fs::path mon = h.tmp_root / project_dir(cwd) / kSid / "tasks/mon1.output";
  write_file(mon, "tick\n");
  set_mtime(mon, now - 7'000);

  fs::path progress = h.zk() / "progress" / (kSid + ".json");
  // Progress records count in milliseconds, unlike the board, whose updatedAt is in seconds.
  write_file(progress, Json({{"goal", "ship it"}, {"updatedAt", now}}).dump());

  // A codex job delegated by this session attaches to the tab by session id.
  fs::path db = h.zk() / "codex-workers/jobs.sqlite3";
  fs::create_directories(db.parent_path());
  // No tab is open in /somewhere, so the match by folder cannot help and only the source column
  // links this job to the tab.
  sqlite(db, "CREATE TABLE jobs(id TEXT, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);"
             "INSERT INTO jobs VALUES('cx1','/somewhere','" + kSid + "','running','codex'," +
                 std::to_string(static_cast<double>(now) / 1000.0) + ",'{}');");

  ASSERT_NO_FATAL_FAILURE(h.open("term:a", work));
  // Types the command line as a user would, with the carriage return that submits it. The last
  // argument is a time three hours ago, earlier than every task in the transcript.
  ASSERT_NO_FATAL_FAILURE(h.type("term:a", fixture_claude().string() + " " + kSid + " " + std::to_string(now - 3 * 3'600'000) + "\r"));
  // The typed command takes a while to start, so this waits for a progress record and seven jobs:
  // six background tasks and cx1.
  Json a = h.poll([](const Json& r) { return r.contains("progress") && r["jobs"].size() >= 7; });

  Json ids = ids_of(a);
  // Sorted by start; agnt1 and agnt2 share t0 + 3 and are expected in transcript order, while cx1
  // started just now and comes last.
  EXPECT_EQ(ids.dump(), Json::array({kSid + ":shel1", kSid + ":mon1", kSid + ":agnt1", kSid + ":agnt2", kSid + ":shel3",
                                     kSid + ":shel4", "cx1"})
                            .dump());
  Json shel1 = job_by_id(a, kSid + ":shel1");
  // The tab was opened as "term:a" and the reply names it without the prefix.
  EXPECT_EQ(shel1.dump(), Json({{"id", kSid + ":shel1"}, {"kind", "shell"}, {"state", "done"}, {"panelId", "a"},
                              {"sourceSessionId", kSid}, {"cwd", cwd}, {"title", "build"}, {"startedAt", t0},
                              {"endedAt", now - 59 * 60'000}, {"execution", nullptr}})
                            .dump());
  Json shel3 = job_by_id(a, kSid + ":shel3");
  EXPECT_EQ(shel3["state"], "running") << "an end time still in the future does not end the task";
  EXPECT_FALSE(shel3.contains("endedAt")) << shel3.dump();
  Json shel4 = job_by_id(a, kSid + ":shel4");
  EXPECT_EQ(shel4["state"], "done");
  EXPECT_EQ(shel4["endedAt"], now - 10 * 60'000) << shel4.dump();
  EXPECT_EQ(job_by_id(a, kSid + ":mon1")["lastActivityAt"], now - 7'000);
  EXPECT_EQ(job_by_id(a, kSid + ":mon1")["kind"], "monitor");
  Json j1 = job_by_id(a, kSid + ":agnt1");
  EXPECT_EQ(j1["lastActivityAt"], now - 5'000);
  EXPECT_TRUE(j1["execution"].is_null()) << "the model is read from the cwd's own project folder only";
  Json j2 = job_by_id(a, kSid + ":agnt2");
  EXPECT_EQ(j2["lastActivityAt"], now - 6'000);
  // "observed" marks a model read from a transcript, where jobs that only state their wish have
  // "requested".
  EXPECT_EQ(j2["execution"].dump(), R"({"model":"claude-sonnet-y","effort":"","modelEvidence":"observed"})");
  EXPECT_EQ(job_by_id(a, "cx1")["panelId"], "a");

  // Progress records, one file rewritten per case.
  const uint64_t min = 60'000;
  // The cases cover age (a done record disappears sooner than an open one, and 1441 minutes is one
  // past a day), then clean-up. In the steps case pct 150 becomes 100 and -3 becomes 0, a pct in
  // text or on a done step is dropped, and steps with no title, an unknown state or no object are
  // left out.
  struct Case {
    std::string name;
    Json file;
    std::string want;  // "" when no record is shown
  } cases[] = {
      {"done eleven minutes ago", {{"goal", "g"}, {"done", true}, {"updatedAt", now - 11 * min}}, ""},
      {"not done eleven minutes ago", {{"goal", "g"}, {"updatedAt", now - 11 * min}},
       Json({{"panelId", "a"}, {"goal", "g"}, {"steps", Json::array()}, {"now", ""}, {"done", false},
             {"startedAt", now - 11 * min}, {"updatedAt", now - 11 * min}}).dump()},
      {"a day old", {{"goal", "g"}, {"updatedAt", now - 1441 * min}}, ""},
      {"blank goal", {{"goal", "\u0001 \t "}, {"updatedAt", now}}, ""},
      {"no updatedAt", {{"goal", "g"}, {"updatedAt", "x"}}, ""},
      {"steps",
       {{"goal", "  g  "}, {"updatedAt", now}, {"startedAt", 5.9}, {"now", "\u0007doing"},
        {"steps", Json::array({{{"title", ""}, {"state", "todo"}}, {{"title", "a"}, {"state", "started"}},
                               {{"title", "b"}, {"state", "doing"}, {"pct", 150}}, {{"title", "c"}, {"state", "doing"}, {"pct", -3}},
                               {{"title", "d"}, {"state", "doing"}, {"pct", "50"}}, {{"title", " e "}, {"state", "done"}, {"pct", 5}},
                               "x"})}},
       Json({{"panelId", "a"}, {"goal", "g"},
             {"steps", Json::array({{{"title", "b"}, {"state", "doing"}, {"pct", 100}}, {{"title", "c"}, {"state", "doing"}, {"pct", 0}},
                                    {{"title", "d"}, {"state", "doing"}}, {{"title", "e"}, {"state", "done"}}})},
             {"now", "doing"}, {"done", false}, {"startedAt", 5}, {"updatedAt", now}}).dump()},
      {"done hides waiting",
       {{"goal", "g"}, {"done", true}, {"updatedAt", now}, {"waiting", "review"}, {"waitingUntil", now + 1}},
       Json({{"panelId", "a"}, {"goal", "g"}, {"steps", Json::array()}, {"now", ""}, {"done", true}, {"startedAt", now},
             {"updatedAt", now}}).dump()},
      {"waiting",
       {{"goal", "g"}, {"updatedAt", now}, {"waiting", " review "}, {"waitingUntil", now + 1}},
       Json({{"panelId", "a"}, {"goal", "g"}, {"steps", Json::array()}, {"now", ""}, {"done", false}, {"startedAt", now},
             {"updatedAt", now}, {"waiting", "review"}, {"waitingUntil", now + 1}}).dump()},
  };
  // The tab and its session stay the same throughout; only the file changes, and fresh() keeps a
  // cached reply from hiding it.
  for (const auto& c : cases) {
    write_file(progress, c.file.dump());
    Json r = h.fresh();
    std::string got = r.contains("progress") ? r["progress"][0].dump() : "";
    EXPECT_EQ(got, c.want) << c.name;
  }
  write_file(progress, std::string(524'289, ' '));
  EXPECT_FALSE(h.fresh().contains("progress")) << "oversized";

  // Autonomy: the key ties the counters to this goal and start.
  struct Auto {
    // The value for startedAt, where null means the field is not written. The key expected in the
    // autonomy file is the goal, a bar and this value as text: None when absent, quotes kept for a
    // string. Counters are held to 0 to 9999, and 2.5, not being a whole number, gives 0.
    Json started;
    Json file;
    std::string want;
  } autos[] = {
      {1700000000000ull, {{"key", "G|1700000000000"}, {"loops", 12000}, {"touches", 2.5}}, R"({"loops":9999,"touches":0})"},
      {1700000000000ull, {{"key", "G|1700000000001"}, {"loops", 1}}, ""},
      {nullptr, {{"key", "G|None"}, {"loops", 3}, {"touches", 4}}, R"({"loops":3,"touches":4})"},
      {"s", {{"key", "G|\"s\""}, {"loops", -1}, {"touches", 7}}, R"({"loops":0,"touches":7})"},
      {1.5, {{"key", "G|1.5"}, {"loops", 1}, {"touches", 1}}, R"({"loops":1,"touches":1})"},
      {nullptr, {{"key", "other|None"}}, ""},
  };
  for (const auto& c : autos) {
    Json f = {{"goal", "G"}, {"updatedAt", now}};
    if (!c.started.is_null()) f["startedAt"] = c.started;
    write_file(progress, f.dump());
    // The autonomy record is a separate file under goal-loop, found by the same session id; with a
    // key that does not match, the progress record is shown without it.
    write_file(h.zk() / "progress/goal-loop" / (kSid + ".json"), c.file.dump());
    Json r = h.fresh();
    ASSERT_TRUE(r.contains("progress")) << r.dump();
    std::string got = r["progress"][0].contains("autonomy") ? r["progress"][0]["autonomy"].dump() : "";
    EXPECT_EQ(got, c.want) << c.file.dump();
  }
}

// Worker jobs attach to the one tab open in exactly their folder, machine jobs to the deepest tab
// whose folder contains theirs; wherever two tabs fit equally well, the job stays unattached.
TEST(AgentActivity, JobsAttachToTabsByFolderAndTheCacheFollowsTheTabs) {
  Harness h;
  const uint64_t now = now_ms();
  const fs::path w = h.home / "w";
  ASSERT_NO_FATAL_FAILURE(h.open("term:x1", w / "same"));
  // Opened in the same folder as x1, so nothing in it can be given to a single tab. This id has no
  // prefix.
  ASSERT_NO_FATAL_FAILURE(h.open("x2", w / "same"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:n1", w / "top"));
  // The id is the bare word "term" without a colon, so there is no prefix to take off.
  ASSERT_NO_FATAL_FAILURE(h.open("term", w / "top/sub"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:r", "/"));

  fs::path cw = h.zk() / "company-worker/jobs";
  auto meta = [&](const std::string& id, const fs::path& cwd, uint64_t started) {
    write_file(cw / (id + ".meta.json"),
               Json({{"job_id", id}, {"started", static_cast<double>(started) / 1000.0}, {"cwd", cwd.string()}}).dump());
  };
  meta("same", w / "same", now - 3000);
  meta("top", w / "top", now - 3000);
  meta("sub", w / "top/sub/deeper", now - 3000);
  Json board = Json::array();
  // Lies inside both top and top/sub, so the deeper of the two tabs must win.
  board.push_back({{"state", "running"}, {"name", "deep"}, {"pid", 1}, {"cwd", (w / "top/sub/deeper").string()}});
  board.push_back({{"state", "running"}, {"name", "tie"}, {"pid", 2}, {"cwd", (w / "same/x").string()}});
  board.push_back({{"state", "running"}, {"name", "root only"}, {"pid", 3}, {"cwd", "/opt/x"}});
  // Produces a path ending in two slashes, which must still match the tab opened in top.
  board.push_back({{"state", "running"}, {"name", "slash"}, {"pid", 4}, {"cwd", (w / "top/").string() + "/"}});
  write_file(h.zk() / "work-status.json",
             Json({{"updatedAt", static_cast<double>(now) / 1000.0}, {"jobs", board}}).dump());

  Json a = h.fresh();
  // Gives "-" when the reply has no panelId for the job.
  auto panel = [&](const std::string& id) {
    Json j = job_by_id(a, id);
    return j.contains("panelId") ? j["panelId"].get<std::string>() : std::string("-");
  };
  EXPECT_EQ(panel("company-worker:same"), "-") << "two tabs in that folder";
  EXPECT_EQ(panel("company-worker:top"), "n1");
  EXPECT_EQ(panel("company-worker:sub"), "-") << "worker jobs match folders exactly";
  EXPECT_EQ(panel("machine:1"), "term") << "the deepest containing tab; a four-byte id is kept whole";
  EXPECT_EQ(panel("machine:2"), "-") << "a tie";
  EXPECT_EQ(panel("machine:3"), "-") << "a tab at / takes no machine job";
  EXPECT_EQ(panel("machine:4"), "n1") << a.dump();

  // Within 2 s the same tabs give the cached reply; a new tab computes anew.
  bool cached = false;
  for (int attempt = 0; attempt < 5 && !cached; ++attempt) {
    // Moving the clock forward makes the cached reply stale, so the first raw() has to collect and
    // the second can reuse it: the counter grows by one, not two.
    uint64_t before = h.collections(3000);
    auto t = std::chrono::steady_clock::now();
    Json first = h.raw();
    Json second = h.raw();
    bool quick = std::chrono::steady_clock::now() - t < std::chrono::milliseconds(1500);
    if (!quick) continue;  // a very slow machine: the pair took too long to prove anything
    EXPECT_EQ(first.dump(), second.dump());
    EXPECT_EQ(h.collections(), before + 1);
    cached = true;
  }
  EXPECT_TRUE(cached);
  // The clock is not moved this time; the new tab changes the list the cached reply was made for,
  // and that must be enough to cause one more collection.
  uint64_t before = h.collections();
  ASSERT_NO_FATAL_FAILURE(h.open("term:new", w / "new"));
  h.raw();
  EXPECT_EQ(h.collections(), before + 1);
}

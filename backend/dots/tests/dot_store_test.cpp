// The profile store on temporary files: incremental reading, the recount
// rule, the time budget, inherited sessions and the written bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "dots/dot_store.h"
#include "framework/fs.h"

namespace {

namespace fs = std::filesystem;
using dot_profile::Clock;
using dot_profile::Session;
using dot_profile::Store;
using nlohmann::json;

std::string prompt(const std::string& text) {
  return json({{"type", "user"}, {"timestamp", "2026-12-13T06:00:00.000Z"}, {"message", {{"content", text}}}}).dump() + "\n";
}

class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~Dir() {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path operator/(const std::string& s) const { return dir_ / s; }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

void write(const fs::path& p, const std::string& s, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(p, std::ios::binary | mode) << s;
}

void set_mtime(const fs::path& p, int64_t sec) {
  struct timespec ts[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

const auto far = Clock::now() + std::chrono::hours(1);

TEST(DotStore, ReadsCompleteLinesAndLeavesAHalfLineForLater) {
  Dir d;
  fs::path t = d / "t.jsonl";
  write(t, prompt("a") + prompt("b") + prompt("c") + R"({"type":"user","message":{"content":"d"})");
  Session s;
  EXPECT_FALSE(dot_profile::scan_session(s, t, far));
  EXPECT_EQ(s.stats.prompts, 3u);
  EXPECT_EQ(s.offset, 3 * prompt("a").size());
  EXPECT_EQ(s.len, fs::file_size(t));
  EXPECT_EQ(s.path, t.string());
  EXPECT_NE(s.identity, 0u);
  EXPECT_NE(s.modified, 0u);
  // Nothing new: nothing changes.
  Session before = s;
  EXPECT_FALSE(dot_profile::scan_session(s, t, far));
  EXPECT_EQ(s, before);
  // The fourth line ends: counted once, by this call.
  write(t, "}\n", std::ios::app);
  EXPECT_FALSE(dot_profile::scan_session(s, t, far));
  EXPECT_EQ(s.stats.prompts, 4u);
  EXPECT_EQ(s.offset, fs::file_size(t));
}

TEST(DotStore, RecountRule) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool recount;
    uint64_t prompts_after;
  } rows[] = {
      {"truncated below len", [](const fs::path& p) { write(p, prompt("x")); }, true, 1},
      {"replaced by a new file",
       [](const fs::path& p) {
         fs::path n = p.string() + ".new";
         write(n, prompt("1") + prompt("2"));
         fs::rename(n, p);
       },
       true, 2},
      {"same size, new time", [](const fs::path& p) { set_mtime(p, 1'000'000'000); }, true, 2},
      {"grown, new time",
       [](const fs::path& p) {
         write(p, prompt("z"), std::ios::app);
         set_mtime(p, 1'000'000'000);
       },
       false, 3},
  };
  for (const auto& r : rows) {
    Dir d;
    fs::path t = d / "t.jsonl";
    write(t, prompt("a") + prompt("b"));
    set_mtime(t, 900'000'000);
    Session s;
    ASSERT_FALSE(dot_profile::scan_session(s, t, far));
    ASSERT_EQ(s.stats.prompts, 2u);
    s.last_msg_id = "kept unless recounted";
    r.change(t);
    EXPECT_FALSE(dot_profile::scan_session(s, t, far)) << r.name;
    EXPECT_EQ(s.stats.prompts, r.prompts_after) << r.name;
    EXPECT_EQ(s.last_msg_id.has_value(), !r.recount) << r.name;
    EXPECT_EQ(s.offset, fs::file_size(t)) << r.name;
  }
  // Another path for the same session starts over too.
  Dir d;
  write(d / "a", prompt("a"));
  write(d / "b", prompt("b"));
  Session s;
  ASSERT_FALSE(dot_profile::scan_session(s, d / "a", far));
  ASSERT_FALSE(dot_profile::scan_session(s, d / "b", far));
  EXPECT_EQ(s.stats.prompts, 1u);
  EXPECT_EQ(s.path, (d / "b").string());
  // A doubled separator names the same file: no recount.
  write(d / "b", prompt("c"), std::ios::app);
  ASSERT_FALSE(dot_profile::scan_session(s, d.path().string() + "//b", far));
  EXPECT_EQ(s.stats.prompts, 2u);
}

TEST(DotStore, TheBudgetStopsBetweenLinesAndTheNextCallGoesOn) {
  Dir d;
  fs::path t = d / "t.jsonl";
  std::string all;
  for (int i = 0; i < 10; ++i) all += prompt("p" + std::to_string(i));
  write(t, all);
  // A clock that moves 1 s per reading against a deadline 3.5 s ahead: three
  // lines per call.
  auto start = Clock::now();
  int readings = 0;
  auto clock = [&] { return start + std::chrono::seconds(readings++); };
  Session s;
  EXPECT_TRUE(dot_profile::scan_session(s, t, start + std::chrono::milliseconds(3500), clock));
  EXPECT_EQ(s.stats.prompts, 4u);
  EXPECT_EQ(s.offset, 4 * prompt("p0").size());
  EXPECT_EQ(s.len, all.size());
  int calls = 1;
  while (dot_profile::scan_session(s, t, clock() + std::chrono::milliseconds(3500), clock)) ++calls;
  EXPECT_EQ(s.stats.prompts, 10u) << "no line counted twice";
  EXPECT_EQ(s.offset, all.size());
  EXPECT_GE(calls, 2);
}

TEST(DotStore, UnreadableTranscriptsArePendingAndKeepTheirMarks) {
  Dir d;
  Session s;
  EXPECT_TRUE(dot_profile::scan_session(s, d / "missing.jsonl", far));
  EXPECT_EQ(s, Session{}) << "a file that cannot be examined changes nothing";
  // A folder opens but cannot be read: pending, len and modified untouched.
  fs::create_directories(d / "dir");
  Session f;
  EXPECT_TRUE(dot_profile::scan_session(f, d / "dir", far));
  EXPECT_EQ(f.len, 0u);
  EXPECT_EQ(f.modified, 0u);
}

TEST(DotStore, OpenSessionInheritsTheFurthestCopyOfTheSameTranscript) {
  Store st;
  Session near, farther;
  near.path = "/x/t.jsonl";
  near.offset = 10;
  near.stats.prompts = 1;
  farther.path = "/x//t.jsonl/";
  farther.offset = 99;
  farther.stats.prompts = 7;
  farther.last_msg_id = "m";
  st.panels["terminal-a"].sessions["s1"] = near;
  st.panels["terminal-b"].sessions["s1"] = farther;
  Session& got = dot_profile::open_session(st, "terminal-c", {"s1", "/x/t.jsonl"});
  EXPECT_EQ(got, farther);
  got.stats.prompts = 100;  // the copies count on independently
  EXPECT_EQ(st.panels["terminal-b"].sessions["s1"].stats.prompts, 7u);
  // A panel's own session is used as it is; a new session starts at zero.
  EXPECT_EQ(&dot_profile::open_session(st, "terminal-a", {"s1", "/x/t.jsonl"}), &st.panels["terminal-a"].sessions["s1"]);
  Session& fresh = dot_profile::open_session(st, "terminal-a", {"s2", "/y/other.jsonl"});
  EXPECT_EQ(fresh, Session{});
  EXPECT_EQ(st.panels["terminal-a"].sessions.size(), 2u) << "the old session stays beside the new one";
}

TEST(DotStore, LoadSaveAndTheExactBytes) {
  Dir d;
  fs::path file = d / "data" / "dot-profiles.json";
  EXPECT_EQ(dot_profile::load_store(file), Store{});
  Store st;
  Session s;
  s.stats.prompts = 2;
  s.stats.tools["shell"] = 1;
  s.stats.first_at = 5;
  s.offset = 42;
  s.path = "/h/t.jsonl";
  s.identity = 7;
  s.len = 42;
  s.modified = 1'797'141'600'123'456'789ULL;
  s.last_msg_id = "msg_1";
  st.panels["terminal-1"].sessions["sid"] = s;
  st.panels["terminal-2"];
  ASSERT_TRUE(dot_profile::save_store(st, file).ok());
  std::string bytes = *fw::read_file(file);
  EXPECT_EQ(bytes,
            R"({"version":2,"panels":{"terminal-1":{"sessions":{"sid":{"stats":{"tools":{"data":0,"delegate":0,"edit":0,)"
            R"("other":0,"read":0,"shell":1,"web":0},"endTurn":0,"prompts":2,"errors":0,"hours":[0,0,0,0,0,0,0,0,0,0,0,0,)"
            R"(0,0,0,0,0,0,0,0,0,0,0,0],"firstAt":5,"lastAt":null,"pending":false,"tokens":{"input":0,"output":0,)"
            R"("cacheWrite":0,"cacheRead":0}},"offset":42,"path":"/h/t.jsonl","identity":7,"len":42,)"
            R"("modified":1797141600123456789,"last_msg_id":"msg_1"}}},"terminal-2":{"sessions":{}}}})");
  struct stat sb {};
  ASSERT_EQ(::stat(file.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(dot_profile::load_store(file), st);
  EXPECT_FALSE(fs::exists(d / "data" / "dot-profiles.json.tmp"));

  // Files that are not ours in this layout read as the empty store.
  json good = json::parse(bytes);
  json v1 = good;
  v1["version"] = 1;
  json no_version = good;
  no_version.erase("version");
  json no_offset = good;
  no_offset["panels"]["terminal-1"]["sessions"]["sid"].erase("offset");
  json short_hours = good;
  short_hours["panels"]["terminal-1"]["sessions"]["sid"]["stats"]["hours"].erase(0);
  json optional_gone = good;
  for (const char* k : {"identity", "len", "modified", "last_msg_id"})
    optional_gone["panels"]["terminal-1"]["sessions"]["sid"].erase(k);
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"version 1", v1.dump()},
           {"no version", no_version.dump()},
           {"no offset", no_offset.dump()},
           {"23 hours", short_hours.dump()},
           {"not json", "{"},
           {"array", "[]"}}) {
    write(file, text);
    EXPECT_EQ(dot_profile::load_store(file), Store{}) << name;
  }
  write(file, optional_gone.dump());
  Store loaded = dot_profile::load_store(file);
  EXPECT_EQ(loaded.panels["terminal-1"].sessions["sid"].identity, 0u);
  EXPECT_FALSE(loaded.panels["terminal-1"].sessions["sid"].last_msg_id.has_value());
  EXPECT_EQ(loaded.panels["terminal-1"].sessions["sid"].offset, 42u);
}

TEST(DotStore, AFailedSaveLeavesTheOldFile) {
  Dir d;
  fs::path file = d / "dot-profiles.json";
  Store st;
  st.panels["terminal-1"];
  ASSERT_TRUE(dot_profile::save_store(st, file).ok());
  std::string before = *fw::read_file(file);
  // The data folder turned into a file: the folder cannot be made.
  write(d / "blocked", "x");
  EXPECT_FALSE(dot_profile::save_store(st, d / "blocked" / "dot-profiles.json").ok());
  // The file itself is a folder now: the rename fails, nothing is left.
  fs::create_directories(d / "sub" / "dot-profiles.json" / "inner");
  auto r = dot_profile::save_store(st, d / "sub" / "dot-profiles.json");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "sub"), fs::directory_iterator()), 1) << "no temporary file left";
  EXPECT_EQ(*fw::read_file(file), before);
}

TEST(DotStore, SessionsWithNonUtf8PathsStayInMemoryAndTheRestIsWritten) {
  dot_profile::forget_unwritable_for_test();
  Dir d;
  fs::path file = d / "dot-profiles.json";
  Store st;
  Session good, bad;
  good.path = "/h/good.jsonl";
  good.stats.prompts = 1;
  bad.path = "/h/\xff\xfe.jsonl";
  bad.stats.prompts = 5;
  bad.offset = 500;
  st.panels["terminal-1"].sessions["ok"] = good;
  st.panels["terminal-2"].sessions["bad"] = bad;
  ASSERT_TRUE(dot_profile::save_store(st, file).ok());
  json written = json::parse(*fw::read_file(file));
  EXPECT_TRUE(written["panels"]["terminal-1"]["sessions"].contains("ok"));
  EXPECT_TRUE(written["panels"]["terminal-2"]["sessions"].empty());
  // The next load has it back, so it is not counted from the start again.
  Store back = dot_profile::load_store(file);
  EXPECT_EQ(back, st);
  dot_profile::forget_unwritable_for_test();
  EXPECT_FALSE(dot_profile::load_store(file).panels["terminal-2"].sessions.count("bad"));
}

}  // namespace

namespace {

// Appends `n` bytes of filler to `p` a mebibyte at a time, so that the test
// itself never holds a long line.
void append_filler(const fs::path& p, uint64_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  const std::string mib(1 << 20, 'x');
  while (n > 0) {
    uint64_t k = std::min<uint64_t>(n, mib.size());
    out.write(mib.data(), static_cast<std::streamsize>(k));
    n -= k;
  }
}

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A line longer than the cap is passed over a buffer at a time: never held,
// counted only by the error-flag scan of a long user line, and the offset
// moves past it once its line feed is there. The lines around it count as
// usual.
TEST(DotStore, ALineTooLongToHoldIsPassedOverAndTheNextLineCounts) {
  Dir d;
  fs::path t = d / "t.jsonl";
  const std::string before = prompt("before");
  write(t, before + R"({"type":"user","message":{"content":[{"type":"tool_result","is_error":true}]},"p":")");
  const uint64_t long_size = 200ull << 20;
  append_filler(t, long_size);
  const long peak_before = peak_rss_kb();
  Session s;
  EXPECT_FALSE(dot_profile::scan_session(s, t, far)) << "an unfinished line is not pending";
  EXPECT_EQ(s.stats.prompts, 1u);
  EXPECT_EQ(s.offset, before.size()) << "the offset waits at the unfinished line";
  EXPECT_EQ(s.stats.errors, 0u);

  write(t, R"(","c":[{"is_error": true}]})" "\n" + prompt("after"), std::ios::app);
  EXPECT_FALSE(dot_profile::scan_session(s, t, far));
  EXPECT_EQ(s.offset, fs::file_size(t));
  EXPECT_EQ(s.stats.prompts, 2u) << "the line after the long one counts";
  EXPECT_EQ(s.stats.errors, 2u) << "both error flags of the long user line";
  const long grown_mb = (peak_rss_kb() - peak_before) / 1024;
  EXPECT_LT(grown_mb, 64) << "the line was held in memory";

  // A long assistant line counts nothing, and nothing after it is lost.
  write(t, R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}],"p":")", std::ios::app);
  append_filler(t, dot_profile::kMaxLine);
  write(t, "\"}}\n" + prompt("last"), std::ios::app);
  EXPECT_FALSE(dot_profile::scan_session(s, t, far));
  EXPECT_EQ(s.stats.tools["shell"], 0u);
  EXPECT_EQ(s.stats.prompts, 3u);
  EXPECT_EQ(s.offset, fs::file_size(t));
}

// The budget holds inside a long line: the call stops between buffers, and
// the next call goes on where it stopped instead of reading the line again.
TEST(DotStore, TheBudgetHoldsInsideALongLineAndTheNextCallGoesOn) {
  Dir d;
  fs::path t = d / "t.jsonl";
  write(t, R"({"type":"user","message":{"content":[{"type":"tool_result","is_error":true}]},"p":")");
  const uint64_t long_size = 64ull << 20;
  append_filler(t, long_size);
  write(t, "\"}\n" + prompt("after"), std::ios::app);
  const uint64_t buffers = long_size / dot_profile::kReadBuffer;
  auto start = Clock::now();
  int readings = 0;
  auto clock = [&] { return start + std::chrono::milliseconds(readings++); };
  Session s;
  // Time runs out about half-way through the line.
  EXPECT_TRUE(dot_profile::scan_session(s, t, start + std::chrono::milliseconds(buffers / 2), clock));
  EXPECT_EQ(s.offset, 0u);
  EXPECT_EQ(s.stats.prompts, 0u);
  const int first = readings;
  EXPECT_FALSE(dot_profile::scan_session(s, t, far, clock));
  EXPECT_LT(readings - first, static_cast<int>(buffers * 3 / 4)) << "the line was read again from its start";
  EXPECT_EQ(s.stats.errors, 1u) << "its first part was scanned by the first call";
  EXPECT_EQ(s.stats.prompts, 1u);
  EXPECT_EQ(s.offset, fs::file_size(t));

  // A transcript replaced while a long line was half passed over: the new
  // file is counted from its start.
  fs::remove(t);
  write(t, R"({"type":"user","p":")");
  append_filler(t, long_size);
  readings = 0;
  EXPECT_TRUE(dot_profile::scan_session(s, t, start + std::chrono::milliseconds(buffers / 2), clock));
  fs::remove(t);
  write(t, prompt("new") + prompt("new too"));
  EXPECT_FALSE(dot_profile::scan_session(s, t, far));
  EXPECT_EQ(s.stats.prompts, 2u);
  EXPECT_EQ(s.stats.errors, 0u);
  EXPECT_EQ(s.offset, fs::file_size(t));
}

}  // namespace

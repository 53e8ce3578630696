// agent_activity over a busy workspace: 20 tabs running a stand-in Claude
// Code (each with a transcript of background tasks and a progress file), a
// job store of 2,000 jobs, 200 worker job folders' worth of jobs and a full
// work-status board. Prints the median time of an uncached collection and of
// a reply from the 2-second cache, each against its goal.
//   bench_agent_activity [rounds]   (default 15)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/harness_build.h"
#include "platform/process.h"
#include "testing/ipc_client.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

namespace {

// Stored job i goes to session i % kTabs, so each of the 20 sessions owns 100 of the 2,000 jobs.
constexpr int kTabs = 20, kStoreJobs = 2000, kWorkerJobs = 200, kBoardJobs = 20;

uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Adding 1000 and dropping the first digit keeps the milliseconds three digits wide: 7 becomes
// 1007, then "007".
std::string iso(uint64_t ms) {
  time_t s = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&s, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// The folder name under .claude/projects for a working folder: "/tmp/zk.ab/w/p3" becomes
// "-tmp-zk-ab-w-p3". The cast is needed because isalnum is undefined for negative char values.
std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// Needed because term_write is given its data as base64. Six bits are emitted as soon as they are
// there: "M" (01001101) gives 010011, "T", and leaves 01, which is padded to 010000, "Q", for
// "TQ==".
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    // v is not cleared between bytes; old bits fall off the top of the unsigned value, and the
    // mask with 63 hides those still there.
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) out += t[(v >> (bits -= 6)) & 63];
  }
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// The number fills the last 12 digits, so the id has 36 characters and fits the buffer with its
// terminator. Jobs, transcripts, progress files and tabs are tied together by calling this with
// the same index.
std::string sid_of(int i) {
  char buf[40];
  snprintf(buf, sizeof buf, "5d0e2a1b-7c3f-4e8a-9b6d-%012d", i);
  return buf;
}

// A transcript with a background shell, a monitor and a sub-agent.
std::string transcript(uint64_t t0) {
  // Each task takes two lines, the tool call and its result, joined by the id tu0, tu1 or tu2. No
  // later line reports an end for any of them.
  std::string lines;
  const char* tools[][3] = {{"Bash", "Command running in background with ID: shell1", "backgroundTaskId"},
                            {"Monitor", "Monitor started (task monit1)", "taskId"},
                            {"Task", "Async agent launched successfully. agentId: agent1", "agentId"}};
  const char* ids[] = {"shell1", "monit1", "agent1"};
  for (int k = 0; k < 3; ++k) {
    std::string tu = "tu" + std::to_string(k);
    lines += Json({{"type", "assistant"}, {"timestamp", iso(t0 + k)},
                   {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", tu}, {"name", tools[k][0]}, {"input", {{"description", "job"}}}}})}}}})
                 .dump() + "\n";
    // The key that carries the task's id differs by tool, so it comes from the table; its value
    // must match the id written in the result text.
    Json tur = {{tools[k][2], ids[k]}};
    // About 11.6 days, far longer than the hour between the transcript's start and the bench.
    if (k == 1) tur["timeoutMs"] = 999'999'999;
    if (k == 2) tur["status"] = "async_launched";
    lines += Json({{"type", "user"}, {"timestamp", iso(t0 + k)}, {"toolUseResult", tur},
                   {"message", {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", tu}, {"content", tools[k][1]}}})}}}})
                 .dump() + "\n";
  }
  return lines;
}

// Sorts its own copy, so the caller keeps the order of the rounds. An even count takes the upper
// of the two middle values: of four, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// How long the back end's last agent_activity call took inside, by the test
// build's clock hook; a build without the hook is refused, not read as 0.
double last_call_ms(IpcClient& ipc) {
  Json r = ipc.call("test_activity_hooks", Json::object());
  if (!r.contains("ok") || !r["ok"].is_object()) {
    fprintf(stderr, "test_activity_hooks failed (ZK_BINARY_DIR must name a test build): %s\n", r.dump().c_str());
    exit(2);
  }
  // The hook reports microseconds, so 1500 becomes 1.5 ms.
  return r["ok"].value("lastCallUs", 0.0) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  zk_bench::require_harness_build();
  // atoi gives 0 for text that is no number; raising it to 1 also keeps the sample lists from
  // being empty when their minimum and maximum are read at the end.
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/zk.XXXXXX";
  // Links are resolved here because project_dir turns the path into a folder name: a tab's working
  // folder spelt another way would give another name.
  fs::path home = fs::canonical(mkdtemp(tmpl));
  fs::path zk = home / ".zeb-korvane";
  const uint64_t now = now_ms();
  // The job store, worker folders and board are written in seconds, the transcripts and progress
  // files in milliseconds; both come from the same reading of the clock.
  const double now_s = static_cast<double>(now) / 1000.0;

  // Job store.
  fs::path db = zk / "codex-workers/jobs.sqlite3";
  fs::create_directories(db.parent_path());
  // One transaction around the 2,000 inserts; without BEGIN, sqlite would commit each row on its
  // own.
  std::string sql = "CREATE TABLE jobs(id TEXT, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);BEGIN;";
  // Every third job is running (0, 3, 6 and so on, 667 in all). They are 30 seconds apart, so the
  // oldest dates from about 16.7 hours back.
  for (int i = 0; i < kStoreJobs; ++i)
    sql += "INSERT INTO jobs VALUES('job" + std::to_string(i) + "','/w/p" + std::to_string(i % 20) + "','" + sid_of(i % kTabs) + "','" +
           (i % 3 ? "completed" : "running") + "','codex'," + std::to_string(now_s - i * 30) +
           ",'{\"task\":\"task number " + std::to_string(i) + "\",\"model\":\"gpt-5\",\"effort\":\"high\"}');";
  sql += "COMMIT;";
  {
    platform::Command cmd;
    cmd.program = "/usr/bin/sqlite3";
    cmd.args = {db.string()};
    platform::RunOptions opts;
    opts.stdin_bytes = sql;  // longer than one argument may be
    auto r = platform::run(cmd, opts);
    if (!r || !r->success()) {
      fprintf(stderr, "cannot build the job store\n");
      return 1;
    }
  }
  // The step of 3 picks exactly the jobs stored as running above, so only those get an event file.
  // Change both together.
  for (int i = 0; i < kStoreJobs; i += 3) write_file(db.parent_path() / ("job" + std::to_string(i) + ".jsonl"), "{}\n");

  // Worker job folders: half company worker, half b worker, most finished.
  for (int i = 0; i < kWorkerJobs; ++i) {
    std::string worker = i % 2 ? "b-worker" : "company-worker";
    std::string id = "wj-" + std::to_string(i);
    fs::path dir = zk / worker / "jobs";
    write_file(dir / (id + ".meta.json"), Json({{"job_id", id}, {"started", now_s - i * 60}, {"cwd", "/w/p" + std::to_string(i % 20)},
                                                {"model", "opus"}, {"effort", "high"}, {"timeout_min", 30}})
                                              .dump());
    // A job without this file has no result: i = 0, 4, 8 and so on, 50 of 200. Those numbers are
    // even, so all of them fall to company-worker.
    if (i % 4) write_file(dir / (id + ".out.json"), Json({{"type", "result"}, {"result", std::string(2000, 'r')}}).dump());
  }

  // A full board.
  Json board_jobs = Json::array();
  for (int i = 0; i < kBoardJobs; ++i)
    board_jobs.push_back({{"state", "running"}, {"name", "machine job " + std::to_string(i)}, {"cwd", "/w/p" + std::to_string(i)},
                          {"pid", 10000 + i}, {"cpu", 12.5}, {"startedAt", now_s - 100}});

  IpcClient::Options o;
  // HOME points into the temporary folder, so the back end works on the files made here and not on
  // the user's own.
  o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"},
               {"ZK_TEST_CLAUDE_TMP_ROOT", (home / "claude-tmp").string()}};
  // Set in the caller's shell, these would lead away from the .claude and other folders under the
  // new HOME.
  o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  o.keep_events = false;
  IpcClient ipc(std::move(o));
  // Called for its check alone: a build without the hook ends here, before any tab is opened.
  last_call_ms(ipc);

  // Tabs, each running the stand-in with its own session, transcript and goal.
  for (int i = 0; i < kTabs; ++i) {
    fs::path cwd = home / "w" / ("p" + std::to_string(i));
    fs::create_directories(cwd);
    std::string sid = sid_of(i);
    // The transcript starts one hour back, later than the time two hours back that the tab's
    // command line is given below.
    write_file(home / ".claude/projects" / project_dir(cwd.string()) / (sid + ".jsonl"), transcript(now - 3'600'000));
    write_file(zk / "progress" / (sid + ".json"),
               Json({{"goal", "goal " + std::to_string(i)}, {"updatedAt", now},
                     {"steps", Json::array({{{"title", "a"}, {"state", "doing"}, {"pct", 40}}})}}).dump());
    std::string id = "term:t" + std::to_string(i);
    Json r = ipc.call("term_open", {{"id", id}, {"cwd", cwd.string()}, {"cols", 100}, {"rows", 30}, {"restore", false}});
    if (!r.contains("ok")) {
      fprintf(stderr, "term_open failed: %s\n", r.dump().c_str());
      return 1;
    }
    // The trailing carriage return acts as the Enter key, so the tab's shell runs the line.
    std::string line = std::string(ZK_ACTIVITY_CLAUDE) + " " + sid + " " + std::to_string(now - 7'200'000) + "\r";
    ipc.call("term_write", {{"id", id}, {"data", base64(line)}});
  }

  // Wait until every tab's agent is seen (its goal is listed).
  for (int i = 0; i < 600; ++i) {
    // Written again on each pass so that updatedAt stays close to the present while the tabs start
    // up.
    write_file(zk / "work-status.json", Json({{"updatedAt", static_cast<double>(now_ms()) / 1000.0}, {"jobs", board_jobs}}).dump());
    // Three seconds is more than the cache's two, so the next agent_activity collects anew and can
    // see tabs that have started since.
    ipc.call("test_activity_hooks", {{"advanceMs", 3000}});
    Json r = ipc.call("agent_activity", Json::object());
    if (r.contains("ok") && r["ok"].contains("progress") && r["ok"]["progress"].size() == kTabs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::vector<double> uncached, cached, in_uncached, in_cached;
  size_t jobs = 0;
  for (int round = 0; round < rounds; ++round) {
    write_file(zk / "work-status.json", Json({{"updatedAt", static_cast<double>(now_ms()) / 1000.0}, {"jobs", board_jobs}}).dump());
    // Puts the cached reply out of date, which makes the first call of the round the uncached one.
    ipc.call("test_activity_hooks", {{"advanceMs", 3000}});
    auto t0 = std::chrono::steady_clock::now();
    Json r = ipc.call("agent_activity", Json::object());
    auto t1 = std::chrono::steady_clock::now();
    // Has to be read before the next agent_activity, as the hook only knows the last call. t1b is
    // taken afterwards, so this extra round trip is in neither time.
    double inside_uncached = last_call_ms(ipc);
    auto t1b = std::chrono::steady_clock::now();
    // The clock is not advanced between the two calls, so this one is answered from the cache.
    Json again = ipc.call("agent_activity", Json::object());
    auto t2 = std::chrono::steady_clock::now();
    double inside_cached = last_call_ms(ipc);
    in_uncached.push_back(inside_uncached);
    in_cached.push_back(inside_cached);
    if (!r.contains("ok") || !again.contains("ok")) {
      fprintf(stderr, "agent_activity failed: %s\n", r.dump().c_str());
      return 1;
    }
    // Overwritten in each round; the report shows the count of the last one.
    jobs = r["ok"]["jobs"].size();
    uncached.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    cached.push_back(std::chrono::duration<double, std::milli>(t2 - t1b).count());
  }
  printf("agent_activity: %d tabs, %d stored jobs, %d worker jobs, %d board jobs -> %zu jobs listed\n", kTabs, kStoreJobs,
         kWorkerJobs, kBoardJobs, jobs);
  // The goals are held against the time measured inside the back end; the figures after these
  // include the harness.
  printf("inside the back end: uncached median %.2f ms (goal < 300 ms), cached median %.3f ms (goal < 1 ms)\n",
         median(in_uncached), median(in_cached));
  printf("through the harness (JSON line round trip included):\n");
  printf("uncached: median %.2f ms   min %.2f  max %.2f\n", median(uncached),
         *std::min_element(uncached.begin(), uncached.end()), *std::max_element(uncached.begin(), uncached.end()));
  printf("cached:   median %.3f ms   min %.3f  max %.3f\n", median(cached),
         *std::min_element(cached.begin(), cached.end()), *std::max_element(cached.begin(), cached.end()));
  std::error_code ec;
  // With an error code a failed removal does not throw, and the bench still ends normally after
  // its report.
  fs::remove_all(home, ec);
  return 0;
}

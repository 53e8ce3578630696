// The worker sources of the activity list: the MCP server script's job store
// (read with the system's SQLite shell, read-only), the job folders of the
// company worker and the "b" worker, and the machine's work-status board.
// Each reads files other programs rewrite at any time, so every read is capped
// and a record that does not parse is skipped alone.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "agents/agent_activity.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace agent_activity {
namespace {

constexpr uint64_t kDayMs = 86'400'000;
// Reaching this cap makes the query count as failed, because JSON cut in the middle cannot be
// used.
constexpr size_t kStoreOutputMax = 8'388'608;
constexpr size_t kResultMax = 4'194'304;
// Metadata files are small; the cap only keeps a runaway writer from making
// every poll read a huge file.
constexpr size_t kMetaMax = 4'194'304;
constexpr size_t kBoardMax = 65'536;
constexpr size_t kBoardJobs = 20;

// Keeps each word once, however often a source fails during one collection.
void add_error(Activity& out, const std::string& word) {
  if (std::find(out.errors.begin(), out.errors.end(), word) == out.errors.end()) out.errors.push_back(word);
}

// An empty string passes, so callers test for that themselves.
bool letters_digits(std::string_view s, bool hyphen) {
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (hyphen && c == '-');
  });
}

// The shortest decimal that reads back to `v`, without exponent or ".0".
std::string shortest_decimal(double v) {
  // Large enough for fixed notation, in which the largest double has 309 digits.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Atomic because a test hook may change it while a collection runs on another thread.
std::atomic<uint64_t> g_store_query_ms{2'000};

// Reads the store's rows; false when the store exists but cannot be read.
bool query_store(const fs::path& store, uint64_t since, fw::Json& rows) {
  platform::Command cmd;
  cmd.program = "/usr/bin/sqlite3";
  // With -json the shell prints an array of objects keyed by the column names of the query. The
  // .timeout command makes it wait up to 500 ms for a database another process has locked instead
  // of failing at once.
  cmd.args = {"-readonly", "-json", "-cmd", ".timeout 500", text::lossy_utf8(store.native()), job_store_query(since)};
  cmd.env = platform::Environment::only({});
  platform::RunOptions opts;
  opts.out.cap = kStoreOutputMax;
  opts.err.capture = false;
  opts.deadline = std::chrono::milliseconds(g_store_query_ms.load());
  opts.grace = std::chrono::milliseconds(100);
  opts.kind = "job store query";
  auto r = platform::run(cmd, opts);
  if (!r || !r->success() || r->out_truncated) return false;
  // The SQLite shell prints nothing at all when no row matches. Without this branch an idle store
  // would fail to parse and be reported as an error.
  if (r->out.empty()) {
    rows = fw::Json::array();
    return true;
  }
  rows = fw::Json::parse(r->out, nullptr, false);
  return rows.is_array();
}

}  // namespace

// `created` is in seconds, so 1700000000500 ms becomes 1700000000.5. json_valid guards
// json_extract, which raises an error on malformed JSON and would fail the query for all rows
// because of one. The substr limits keep long task texts from filling the output cap. The listed
// states have to agree with active(), so that unfinished jobs are returned whatever their age.
std::string job_store_query(uint64_t since_ms) {
  return "SELECT id,cwd,source,state,provider,created,"
         "substr(CASE WHEN json_valid(spec) THEN json_extract(spec,'$.task') ELSE '' END,1,80) AS title,"
         "substr(CASE WHEN json_valid(spec) THEN json_extract(spec,'$.model') ELSE '' END,1,100) AS model,"
         "substr(CASE WHEN json_valid(spec) THEN json_extract(spec,'$.effort') ELSE '' END,1,20) AS effort "
         "FROM jobs WHERE created>=" +
         shortest_decimal(static_cast<double>(since_ms) / 1000.0) +
         " OR state IN ('queued','running','delivery_unknown') ORDER BY created DESC";
}

void read_job_store(const fs::path& home, uint64_t now, Activity& out) {
  fs::path dir = fw::dot_dir(home) / "codex-workers";
  fs::path store = dir / "jobs.sqlite3";
  std::error_code ec;
  // A machine without this store is normal, so its absence adds no error; only a store that exists
  // and cannot be read does.
  if (!fs::is_regular_file(store, ec)) return;
  uint64_t since = now > kDayMs ? now - kDayMs : 0;
  fw::Json rows;
  if (!query_store(store, since, rows)) {
    add_error(out, "codex-workers");
    return;
  }
  for (const auto& row : rows) {
    std::string id = text(row, "id"), provider = text(row, "provider");
    if (!row.is_object() || id.empty() || (provider != "agy" && provider != "codex")) continue;
    auto created = row.contains("created") ? positive_time(row["created"], true) : std::nullopt;
    if (!created) continue;
    std::string state = text(row, "state");
    // Applies the age limit again to the converted time; queued or running jobs stay however old
    // they are.
    if (!active(state) && *created < since) continue;
    // Translated to the words the other sources use; other states pass through unchanged.
    if (state == "completed") state = "done";
    else if (state == "error") state = "failed";
    Job j;
    j.id = id;
    j.kind = provider;
    j.state = state;
    j.cwd = text(row, "cwd");
    j.title = title(text(row, "title"));
    // Left unset when empty. attach matches these jobs by session id, so one without a source gets
    // no panel.
    if (std::string src = text(row, "source"); !src.empty()) j.source_session_id = src;
    j.started_at = *created;
    j.execution = execution(row);
    // The end is taken from the last write to the job's .jsonl file. The id becomes a file name
    // there, so one with other characters than letters and digits gets no end time.
    if (!active(j.state) && letters_digits(id, false)) j.ended_at = file_time(dir / (id + ".jsonl"));
    out.jobs.push_back(std::move(j));
  }
}

namespace {

// Each *.meta.json file in the jobs folder describes one job. Its state is not stored there but
// worked out from the result file next to it and from the time allowed.
void read_worker(const fs::path& home, const std::string& name, uint64_t now, Activity& out) {
  fs::path dir = fw::dot_dir(home) / name / "jobs";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A folder that does not exist sets `sec` and stays silent. One that exists but cannot be
    // listed puts the worker's name into the errors.
    std::error_code sec;
    (void)fs::status(dir, sec);
    if (!sec) add_error(out, name);
    return;
  }
  uint64_t since = now > kDayMs ? now - kDayMs : 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string fname = text::lossy_utf8(it->path().filename().native());
    static const std::string kSuffix = ".meta.json";
    if (fname.size() < kSuffix.size() || fname.compare(fname.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) continue;
    auto body = fw::read_file(it->path(), kMetaMax);
    if (!body) continue;
    fw::Json meta = fw::Json::parse(*body, nullptr, false);
    if (!meta.is_object()) continue;
    std::string job_id = text(meta, "job_id");
    // The id comes from the file's content and builds the result path below, so separators and
    // dots must not get through.
    if (job_id.empty() || !letters_digits(job_id, true)) continue;
    auto started = meta.contains("started") ? positive_time(meta["started"], true) : std::nullopt;
    // The one-day limit holds here for running jobs as well, unlike in the job store.
    if (!started || *started < since) continue;

    fs::path result_path = dir / (job_id + ".out.json");
    bool finished = false, failed = false;
    struct stat st {};
    if (::stat(result_path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= kResultMax)
      if (auto rb = fw::read_file(result_path, kResultMax)) {
        // A result that is still being written does not parse, so the job counts as unfinished
        // until a later poll.
        fw::Json res = fw::Json::parse(*rb, nullptr, false);
        if (res.is_object() && (res.contains("result") || res.value("type", fw::Json()) == "result")) {
          finished = true;
          // The null default makes a missing member compare unequal to true, so only a literal
          // true marks a failure.
          failed = res.value("is_error", fw::Json()) == true;
        }
      }
    // The default is 60 minutes plus 30 s of grace. A timeout_min of 10 gives 630,000 ms; a
    // negative or fractional one keeps the default.
    uint64_t timeout = 3'630'000;
    if (auto t = meta.find("timeout_min"); t != meta.end() && t->is_number_integer() &&
                                           (t->is_number_unsigned() || t->get<int64_t>() >= 0)) {
      uint64_t m = t->get<uint64_t>();
      // Overlarge values saturate here and in the sum below, where wrapping would put the deadline
      // in the past and fail a running job.
      timeout = m > (UINT64_MAX - 30'000) / 60'000 ? UINT64_MAX : m * 60'000 + 30'000;
    }
    uint64_t deadline = *started > UINT64_MAX - timeout ? UINT64_MAX : *started + timeout;

    Job j;
    j.id = name + ":" + job_id;
    j.kind = name;
    // A result counts even after the deadline. Without one, a job started at 1,000,000 with
    // timeout_min 1 has its deadline at 1,090,000: it still runs at that moment and has failed 1
    // ms later, with the deadline as its end.
    if (finished) {
      j.state = failed ? "failed" : "done";
      j.ended_at = file_time(result_path);
    } else if (now > deadline) {
      j.state = "failed";
      j.ended_at = deadline;
    } else {
      j.state = "running";
    }
    // These jobs carry no source session, so attach can place them only by an exact match of this
    // folder.
    j.cwd = text(meta, "cwd");
    j.title = title(name + " \u00b7 " + text(meta, "model"));
    j.started_at = *started;
    j.execution = execution(meta);
    out.jobs.push_back(std::move(j));
  }
}

}  // namespace

void read_worker_folders(const fs::path& home, uint64_t now, Activity& out) {
  read_worker(home, "company-worker", now, out);
  read_worker(home, "b-worker", now, out);
}

// An unusable board gives an empty list and no error word. The board is a snapshot its writer must
// keep renewing, so an old one is ignored as a whole.
std::vector<Job> read_work_status(const fs::path& home, uint64_t now) {
  std::vector<Job> jobs;
  fs::path p = fw::dot_dir(home) / "work-status.json";
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kBoardMax) return jobs;
  auto body = fw::read_file(p, kBoardMax);
  if (!body) return jobs;
  fw::Json board = fw::Json::parse(*body, nullptr, false);
  if (!board.is_object() || !board.contains("updatedAt")) return jobs;
  auto updated = positive_time(board["updatedAt"], true);
  // With now = 1,000,000, update times from 970,000 to 1,060,000 are accepted. The test for the
  // future comes first and bounds the value, so adding 30,000 to it cannot wrap.
  if (!updated || *updated > now + 60'000 || *updated + 30'000 < now) return jobs;
  auto list = board.find("jobs");
  if (list == board.end() || !list->is_array()) return jobs;
  // The limit counts positions on the board, so skipped entries use it up as well.
  for (size_t pos = 0; pos < list->size() && pos < kBoardJobs; ++pos) {
    const fw::Json& e = (*list)[pos];
    std::string state = text(e, "state");
    if (!e.is_object() || (state != "running" && state != "limited" && state != "paused")) continue;
    std::string name = title(text(e, "name"));
    if (name.empty()) continue;
    Job j;
    j.kind = "machine";
    j.state = state;
    j.title = name;
    j.cwd = cut(text(e, "cwd"), 512);
    auto started = e.contains("startedAt") ? positive_time(e["startedAt"], true) : std::nullopt;
    // A missing start, or one in the future, is replaced by the board's update time, so that the
    // job still sorts sensibly.
    j.started_at = started && *started <= now ? *started : *updated;
    // A pid keeps the id the same from poll to poll. The position is the fallback and changes when
    // the board is reordered.
    auto pid = e.find("pid");
    if (pid != e.end() && pid->is_number_integer() && (pid->is_number_unsigned() || pid->get<int64_t>() >= 0))
      j.id = "machine:" + std::to_string(pid->get<uint64_t>());
    else
      j.id = "machine:" + std::to_string(pos);
    if (auto cpu = e.find("cpu"); cpu != e.end() && cpu->is_number()) {
      double d = cpu->get<double>();
      // A value out of range is left out rather than clamped; the finite test also rejects NaN and
      // infinity.
      if (std::isfinite(d) && d >= 0 && d <= 100'000) j.cpu = static_cast<float>(d);
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

namespace testing {
// Takes effect with the next query, since query_store reads the value when it sets up its options.
void set_store_query_deadline(uint64_t ms) { g_store_query_ms.store(ms); }
}  // namespace testing

}  // namespace agent_activity

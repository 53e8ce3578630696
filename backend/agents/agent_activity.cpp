/*
 * Builds a snapshot of agent activity and turns it into JSON. cached_activity is the way in: under
 * the CACHE lock it returns the stored reply or runs collect and stores the new one. collect finds
 * the agent running in each tab, reads that session's progress record and background tasks, and
 * then appends the jobs of the worker sources. Only after that can attach give jobs without a
 * panel to a tab, since it needs the complete job and tab lists. Text read from files goes through
 * strip_cut, so that control characters and overlong strings do not reach the titles and goals
 * shown.
 */
#include "agents/agent_activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/lock.h"
#include "framework/text.h"
#include "terminal/term_meta.h"
#include "terminal/term_meta_bg.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"
#include "terminal/session.h"

namespace fs = std::filesystem;

namespace agent_activity {
namespace {

constexpr uint64_t kDayMs = 86'400'000;
constexpr uint64_t kHourMs = 3'600'000;
constexpr size_t kProgressMax = 524'288;
constexpr size_t kAutonomyMax = 4'096;
// Only this many bytes from the end of a transcript are read, so the cost of a poll does not grow
// with the length of the session.
constexpr size_t kSubagentTail = 65'536;

// Decodes one scalar value of valid UTF-8 at `i`; returns its byte length.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length, which holds only for valid UTF-8, so callers pass text
  // that went through lossy_utf8. For C3 A9 the length is 2, the lead byte leaves 3, and (3 << 6)
  // | 0x29 gives 0xE9.
  size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Keeps the loop below inside the string when a sequence is cut short. With i inside the string
  // the length stays at least 1, so callers that step by it always move on.
  if (i + len > s.size()) len = s.size() - i;
  cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Tab, LF and CR are in the first range, so text that passed strip_cut is a single line.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters dropped, at most n characters kept.
std::string strip_cut(std::string_view raw, size_t n) {
  // Repairing the bytes first is what lets decode rely on the lead byte.
  std::string s = text::lossy_utf8(raw);
  std::string out;
  size_t count = 0;
  // n counts kept characters, not bytes, so a cut never splits a multi-byte character, and dropped
  // ones use up no room: "a\tb" with n = 2 gives "ab".
  for (size_t i = 0; i < s.size() && count < n;) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (!is_control(cp)) {
      out.append(s, i, len);
      ++count;
    }
    i += len;
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    char32_t cp;
    size_t len = decode(s, b, cp);
    if (!is_space(cp)) break;
    b += len;
  }
  while (e > b) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character, because a
    // space such as U+3000 takes three bytes and must be decoded whole.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    decode(s, start, cp);
    if (!is_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// A finite JSON number greater than 0, truncated toward zero.
std::optional<uint64_t> positive_number(const fw::Json& v) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // reading one above INT64_MAX as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    return n > 0 ? std::optional(n) : std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    return n > 0 ? std::optional(static_cast<uint64_t>(n)) : std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d <= 0) return std::nullopt;
    // The literal rounds to 2^64 as a double, so this catches each value the cast below could not
    // represent; such a cast would be undefined behaviour.
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

// The pointer refers into `v`, so it is valid only while `v` lives unchanged. A discarded parse
// result is not an object and gives null, which lets callers skip a separate check for malformed
// JSON.
const fw::Json* member(const fw::Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Reads a small file whose own entry (not followed) is a regular file of at
// most `max` bytes, through a limit of max + 1 bytes.
std::optional<std::string> read_small(const fs::path& p, size_t max) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max) return std::nullopt;
  auto r = fw::read_file(p, max);
  if (!r) return std::nullopt;
  return std::move(r.value());
}

// Missing, negative and fractional values give nothing, which read_autonomy turns into 0; 12000
// gives 9999.
std::optional<uint32_t> capped_count(const fw::Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<uint32_t>(std::min<uint64_t>(v->get<uint64_t>(), 9999));
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint32_t>(std::min<int64_t>(v->get<int64_t>(), 9999));
  return std::nullopt;
}

// The counters live in a file of their own under goal-loop and count only when its "key" equals
// the one built here from the progress record. Counters left from an earlier goal of the same
// session therefore do not show up under the new one.
std::optional<Autonomy> read_autonomy(const fs::path& progress_dir, const std::string& session_id, const fw::Json& file) {
  const fw::Json* goal = member(file, "goal");
  if (!goal || !goal->is_string()) return std::nullopt;
  const fw::Json* started = member(file, "startedAt");
  // Goal "Ship" with startedAt 1700 gives "Ship|1700", and a missing or null startedAt gives
  // "Ship|None". The goal is used raw, not cleaned, because the comparison is exact.
  std::string key = goal->get<std::string>() + "|" + (!started || started->is_null() ? std::string("None") : started->dump());
  auto body = read_small(progress_dir / "goal-loop" / (session_id + ".json"), kAutonomyMax);
  if (!body) return std::nullopt;
  fw::Json a = fw::Json::parse(*body, nullptr, false);
  const fw::Json* k = member(a, "key");
  if (!k || !k->is_string() || k->get_ref<const std::string&>() != key) return std::nullopt;
  Autonomy out;
  out.loops = capped_count(member(a, "loops")).value_or(0);
  out.touches = capped_count(member(a, "touches")).value_or(0);
  return out;
}

// A step with an unknown state, or a title that is empty after cleaning, is dropped alone; the
// other steps stay.
std::optional<ProgressStep> read_step(const fw::Json& s) {
  const fw::Json* state = member(s, "state");
  const fw::Json* title_v = member(s, "title");
  if (!state || !state->is_string() || !title_v || !title_v->is_string()) return std::nullopt;
  const std::string& st = state->get_ref<const std::string&>();
  if (st != "todo" && st != "done" && st != "skip" && st != "doing") return std::nullopt;
  ProgressStep out{clean(title_v->get_ref<const std::string&>(), 80), st, std::nullopt};
  if (out.title.empty()) return std::nullopt;
  if (st == "doing")
    if (const fw::Json* pct = member(s, "pct"); pct && pct->is_number()) {
      double d = pct->get<double>();
      // The clamp has to come before the cast, since converting a negative double to an unsigned
      // type is undefined. 42.9 gives 42, and 150 gives 100.
      if (std::isfinite(d)) out.pct = static_cast<uint32_t>(std::clamp(d, 0.0, 100.0));
    }
  return out;
}

// The model named by the last complete record of a sub-agent's transcript.
std::optional<ExecutionInfo> observed_model(const fs::path& config_dir, const std::string& cwd, const std::string& sid,
                                            const std::string& task_id) {
  fs::path p = config_dir / "projects" / term_meta::project_dir_name(cwd) / sid / "subagents" / ("agent-" + task_id + ".jsonl");
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused before the open, which would
  // follow it.
  if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat fst {};
  std::string buf;
  bool ok = ::fstat(fd, &fst) == 0;
  if (ok) {
    // A file of 100,000 bytes is read from offset 34,464. That can fall inside a record or a
    // character; the cut first line then fails to parse and is passed over.
    off_t start = fst.st_size > static_cast<off_t>(kSubagentTail) ? fst.st_size - static_cast<off_t>(kSubagentTail) : 0;
    buf.resize(kSubagentTail);
    size_t got = 0;
    // pread may return less than asked for, so the loop goes on until the buffer is full or the
    // file ends. A read interrupted by a signal is tried again at the same offset.
    while (got < buf.size()) {
      ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, start + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    buf.resize(got);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  std::string s = text::lossy_utf8(buf);
  size_t end = s.size();
  // Goes through the lines from last to first and stops at the first that names a model. A last
  // line still being written does not parse, so the record before it is used.
  while (true) {
    // `end` is one past the current line. For "a\nb\n" the passes see an empty line, then "b",
    // then "a"; the test for 0 keeps end - 1 from wrapping when the text starts with a newline.
    size_t nl = end == 0 ? std::string::npos : s.rfind('\n', end - 1);
    size_t begin = nl == std::string::npos ? 0 : nl + 1;
    std::string_view line(s.data() + begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fw::Json rec = fw::Json::parse(line, nullptr, false);
    if (!rec.is_discarded()) {
      const fw::Json* msg = member(rec, "message");
      const fw::Json* model = msg ? member(*msg, "model") : nullptr;
      if (model && model->is_string() && !model->get_ref<const std::string&>().empty())
        return ExecutionInfo{title(model->get_ref<const std::string&>()), "", "observed", std::nullopt};
    }
    if (nl == std::string::npos) break;
    end = nl;
  }
  return std::nullopt;
}

// What attach needs to know of a tab. session_id stays unset when no agent with a known session
// was found in it.
struct Tab {
  std::string panel_id;
  std::string cwd;
  std::optional<std::string> session_id;
};

// Turns the cached background tasks of one session into jobs. The task list comes from BG_CACHE
// alone, so a session without an entry there contributes none; files are consulted only for the
// last activity and the model.
void background_jobs(const TabEntry& tab, const std::string& panel_id, const std::string& sid, const std::string& cwd,
                     const std::optional<fs::path>& tmp_root, uint64_t now, std::vector<Job>& out) {
  std::string key = text::lossy_utf8(tab.config_dir.native()) + ":" + sid;
  std::vector<term_meta::BackgroundTask> tasks;
  std::map<std::string, uint64_t> finished;
  {
    // The lock is held just long enough to copy the tasks out, because the loop below touches the
    // file system for each of them.
    auto g = term_meta::BG_CACHE.lock();
    if (!g) return;
    auto& map = *g.value();
    auto it = map.find(key);
    if (it == map.end()) return;
    for (const auto& [id, t] : it->second.state.tasks) tasks.push_back(t);
    finished = it->second.state.finished;
  }
  bool safe_sid = term_meta::is_safe_session_id(sid);
  // Stays at 0 when `now` is less than an hour, where the subtraction would wrap.
  uint64_t hour_ago = now > kHourMs ? now - kHourMs : 0;
  for (auto& t : tasks) {
    // A task may still be marked running although `finished` already holds its end. Only the copy
    // is corrected, and an end time later than `now` leaves it running.
    if (t.state == "running") {
      auto f = finished.find(t.id);
      if (f != finished.end() && f->second <= now) {
        t.state = "done";
        t.ended_at = f->second;
      }
    }
    // Ended jobs stay listed for an hour. With now = 10,000,000 the limit is 6,400,000: an end at
    // exactly that time is kept, one at 6,399,999 is dropped, and so is an ended task without an
    // end time.
    if (t.state != "running" && !(t.ended_at && *t.ended_at >= hour_ago)) continue;
    Job j;
    // The session id in front keeps equal task ids of different sessions apart.
    j.id = sid + ":" + t.id;
    j.kind = t.kind;
    j.state = t.state;
    j.title = t.label;
    j.panel_id = panel_id;
    j.source_session_id = sid;
    j.cwd = cwd;
    j.started_at = t.started_at;
    j.ended_at = t.ended_at;
    // Both ids become parts of file paths below. A job whose ids fail the checks is still listed,
    // but without last activity or model.
    bool safe = safe_sid && safe_task_id(t.id);
    if (j.state == "running" && safe) {
      if (t.kind == "subagent")
        j.last_activity_at = in_project_dirs(tab.config_dir / "projects", cwd, fs::path(sid) / "subagents" / ("agent-" + t.id + ".jsonl"));
      else if ((t.kind == "monitor" || t.kind == "shell") && tmp_root)
        j.last_activity_at = in_project_dirs(*tmp_root, cwd, fs::path(sid) / "tasks" / (t.id + ".output"));
    }
    // Unlike the last activity, the model is also looked up for a sub-agent that has already
    // ended.
    if (t.kind == "subagent" && safe) j.execution = observed_model(tab.config_dir, cwd, sid, t.id);
    out.push_back(std::move(j));
  }
}

// True for the folder itself and for what lies below it. The separator test keeps siblings out:
// "/a/b" contains "/a/b/c" but not "/a/bc", whose character at index 4 is 'c'.
bool contains_folder(const std::string& tab_cwd, const std::string& job_cwd) {
  if (job_cwd == tab_cwd) return true;
  std::string base = tab_cwd;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return job_cwd.size() > base.size() && job_cwd.compare(0, base.size(), base) == 0 && job_cwd[base.size()] == '/';
}

// Gives a panel to jobs that came without one. If more than one tab fits equally well, the job
// stays without a panel rather than going to an arbitrary tab.
void attach(std::vector<Job>& jobs, const std::vector<Tab>& tabs) {
  for (auto& j : jobs) {
    if (j.panel_id) continue;
    if (j.kind == "machine") {
      if (j.cwd.empty()) continue;
      // A machine job goes to the tab with the longest folder that contains its own. With tabs in
      // /w and /w/app, a job in /w/app/src goes to /w/app (length 6); a second tab in /w/app makes
      // count 2, and the job stays unattached.
      size_t best = 0, count = 0;
      const Tab* pick = nullptr;
      for (const auto& t : tabs) {
        // Leaves out empty folders and "/", which would contain every absolute path.
        if (t.cwd.size() < 2 || !contains_folder(t.cwd, j.cwd)) continue;
        if (t.cwd.size() > best) best = t.cwd.size(), count = 1, pick = &t;
        else if (t.cwd.size() == best) ++count;
      }
      if (pick && count == 1) j.panel_id = pick->panel_id;
      continue;
    }
    const Tab* pick = nullptr;
    size_t count = 0;
    for (const auto& t : tabs) {
      // The source session must be set, because two empty optionals compare equal and would tie a
      // job without a session to a tab without one. Kinds other than codex and agy need exactly
      // the same folder.
      bool match = (j.kind == "codex" || j.kind == "agy") ? (j.source_session_id && t.session_id == j.source_session_id)
                                                          : t.cwd == j.cwd;
      if (match) ++count, pick = &t;
    }
    // `pick` holds the last match, so it means something only when it was the sole one.
    if (count == 1) j.panel_id = pick->panel_id;
  }
}

// ---- cache

struct CacheEntry {
  std::vector<TabEntry> key;
  std::chrono::steady_clock::time_point at;
  // Kept as the reply's JSON, so a cache hit costs one copy and no rebuild.
  fw::Json value;
};
fw::Mutex<std::optional<CacheEntry>> CACHE;
// Raised by each run of collect, which lets a test tell a cached reply from a fresh one.
std::atomic<uint64_t> g_collections{0};
std::atomic<int64_t> g_clock_offset_ms{0};  // moved on by tests only

// A steady clock keeps changes of the system time from stretching or cutting the life of a cache
// entry.
std::chrono::steady_clock::time_point mono_now() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_clock_offset_ms.load());
}

}  // namespace

// ---- helpers

std::string text(const fw::Json& v, std::string_view key) {
  if (!v.is_object()) return {};
  auto it = v.find(std::string(key));
  if (it == v.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string title(std::string_view s) {
  // The line end is looked for before strip_cut runs, because that drops newlines and would join
  // the lines: "Fix\nTest" must give "Fix", not "FixTest".
  size_t nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return strip_cut(line, 80);
}

std::string cut(std::string_view s, size_t n) { return strip_cut(s, n); }

// Trimming comes after the cut, so leading spaces count towards n: "  abc" with n = 4 is cut to "
// ab" and gives "ab".
std::string clean(std::string_view s, size_t n) { return trim(strip_cut(s, n)); }

bool active(std::string_view state) { return state == "queued" || state == "running" || state == "delivery_unknown"; }

// The evidence is "requested" because a job record says what was asked for; observed_model uses
// "observed" for what a transcript shows. A parent job id alone does not produce a result.
std::optional<ExecutionInfo> execution(const fw::Json& v) {
  std::string model = text(v, "model"), effort = text(v, "effort");
  if (model.empty() && effort.empty()) return std::nullopt;
  ExecutionInfo e{title(model), title(effort), "requested", std::nullopt};
  if (std::string parent = text(v, "parentJobId"); !parent.empty()) e.parent_job_id = parent;
  return e;
}

bool safe_task_id(std::string_view id) {
  // The id goes into file names, so separators and dots have to fail here. The cast matters
  // because isalnum is undefined for negative char values.
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

namespace {
std::optional<uint64_t> mtime_ms(const struct stat& st) {
  // A negative time would wrap to a huge value in the unsigned cast below.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}
}  // namespace

std::optional<uint64_t> file_time(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return mtime_ms(st);
}

std::optional<uint64_t> plain_file_time(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return mtime_ms(st);
}

std::optional<uint64_t> in_project_dirs(const fs::path& root, std::string_view cwd, const fs::path& rel) {
  // The direct lookup saves scanning the project folders. The scan is the fallback for a session
  // whose files lie under a different folder than the one derived from `cwd`.
  if (!cwd.empty())
    if (auto t = plain_file_time(root / term_meta::project_dir_name(cwd) / rel)) return t;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  // increment reports errors through `ec`, whereas ++ would throw, for example when the folder
  // becomes unreadable during the scan.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    if (!it->is_directory(tec) || it->is_symlink(tec)) continue;
    if (auto t = plain_file_time(it->path() / rel)) return t;
  }
  return std::nullopt;
}

std::optional<uint64_t> positive_time(const fw::Json& v, bool seconds) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d <= 0) return std::nullopt;
  // Scaling comes before the range test so that an overflow caused by it is caught too. 1.5
  // seconds gives 1500.
  if (seconds) d *= 1000.0;
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

// `session_id` becomes a file name, so the caller must check it first, as collect does. A missing
// goal or updatedAt rejects the whole record, while other bad fields are left out or replaced by a
// default.
std::optional<TabProgress> read_progress(const fs::path& progress_dir, const std::string& session_id,
                                         const std::string& panel_id, uint64_t now) {
  auto body = read_small(progress_dir / (session_id + ".json"), kProgressMax);
  if (!body) return std::nullopt;
  fw::Json f = fw::Json::parse(*body, nullptr, false);
  if (!f.is_object()) return std::nullopt;
  TabProgress p;
  p.panel_id = panel_id;
  const fw::Json* goal = member(f, "goal");
  if (!goal || !goal->is_string()) return std::nullopt;
  p.goal = clean(goal->get_ref<const std::string&>(), 120);
  if (p.goal.empty()) return std::nullopt;
  if (const fw::Json* steps = member(f, "steps"); steps && steps->is_array())
    for (const auto& s : *steps)
      if (auto step = read_step(s)) p.steps.push_back(std::move(*step));
  const fw::Json* updated = member(f, "updatedAt");
  auto up = updated ? positive_number(*updated) : std::nullopt;
  if (!up) return std::nullopt;
  p.updated_at = *up;
  if (const fw::Json* done = member(f, "done"); done && done->is_boolean()) p.done = done->get<bool>();
  // A time ahead of `now` counts as age 0 instead of wrapping to a huge age.
  uint64_t age = now > p.updated_at ? now - p.updated_at : 0;
  // An unfinished record lasts a day, a finished one ten minutes: updated 660,000 ms ago, it is
  // dropped if done and kept if not.
  if (age > kDayMs || (p.done && age > 600'000)) return std::nullopt;
  if (const fw::Json* n = member(f, "now"); n && n->is_string()) p.now = clean(n->get_ref<const std::string&>(), 120);
  const fw::Json* started = member(f, "startedAt");
  p.started_at = (started ? positive_number(*started) : std::nullopt).value_or(p.updated_at);
  // A finished goal waits for nothing, so leftover waiting fields are ignored.
  if (!p.done) {
    if (const fw::Json* w = member(f, "waiting"); w && w->is_string())
      if (std::string c = clean(w->get_ref<const std::string&>(), 120); !c.empty()) p.waiting = c;
    if (const fw::Json* wu = member(f, "waitingUntil")) p.waiting_until = positive_number(*wu);
  }
  // Gets the parsed file rather than `p`, whose goal is already cleaned and cut and might no
  // longer match the key.
  p.autonomy = read_autonomy(progress_dir, session_id, f);
  return p;
}

namespace {
// Path components without empty ones (doubled or trailing separators) and
// without "." (which names the same folder).
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}
}  // namespace

// The comparison goes by position, so the order of the tabs matters. The command sorts its list by
// id, which keeps the same tabs equal from call to call.
bool same_tabs(const std::vector<TabEntry>& a, const std::vector<TabEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].pid != b[i].pid || a[i].cwd != b[i].cwd ||
        components(a[i].config_dir) != components(b[i].config_dir))
      return false;
  return true;
}

fs::path claude_tmp_root() {
#ifdef ZK_TEST_BUILD
  // Tests keep task output out of the machine's shared temporary folder.
  if (const char* v = std::getenv("ZK_TEST_CLAUDE_TMP_ROOT"); v && *v) return v;
#endif
  return "/tmp/claude-" + std::to_string(::getuid());
}

Activity collect(const std::vector<TabEntry>& tabs, const fs::path& home, const std::optional<fs::path>& tmp_root) {
  g_collections.fetch_add(1);
  // Taken once, so that all sources apply their age limits to the same moment.
  uint64_t now = fw::unix_ms();
  Activity out;
  fs::path progress_dir = fw::dot_dir(home) / "progress";

  // Runs parallel to `tabs`: agents[i] belongs to tabs[i] and stays unset for a tab without a pid.
  std::vector<std::optional<term_meta::ForegroundAgent>> agents(tabs.size());
  std::vector<uint32_t> shells;
  for (const auto& t : tabs)
    if (t.pid) shells.push_back(*t.pid);
  if (!shells.empty()) {
    // One process table serves all the tabs, so the processes are not listed again for each of
    // them.
    auto table = term_meta::process_table_around(shells);
    for (size_t i = 0; i < tabs.size(); ++i)
      if (tabs[i].pid) agents[i] = term_meta::foreground_agent_from_table(table, *tabs[i].pid, tabs[i].config_dir, true);
  }

  std::vector<Tab> attach_tabs;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const TabEntry& tab = tabs[i];
    // "term:42" becomes "42"; an id without the prefix is used as it is.
    std::string panel_id = tab.id.size() >= 5 && tab.id.compare(0, 5, "term:") == 0 ? tab.id.substr(5) : tab.id;
    const auto& agent = agents[i];
    // The agent's own folder wins over the tab's, as the two can differ.
    std::string cwd = agent && agent->cwd ? *agent->cwd : tab.cwd;
    if (agent && agent->kind == "claude" && agent->session_id) {
      const std::string& sid = *agent->session_id;
      if (term_meta::is_safe_session_id(sid))
        if (auto p = read_progress(progress_dir, sid, panel_id, now)) out.progress.push_back(std::move(*p));
      background_jobs(tab, panel_id, sid, cwd, tmp_root, now, out.jobs);
    }
    // Tabs without an agent are added too, because attach can match a job by folder alone.
    attach_tabs.push_back(Tab{panel_id, cwd, agent ? agent->session_id : std::nullopt});
  }

  read_job_store(home, now, out);
  read_worker_folders(home, now, out);
  for (auto& j : read_work_status(home, now)) out.jobs.push_back(std::move(j));
  attach(out.jobs, attach_tabs);
  // A stable sort keeps jobs with equal start times in the order the sources added them, so they
  // do not swap places between polls.
  std::stable_sort(out.jobs.begin(), out.jobs.end(), [](const Job& a, const Job& b) { return a.started_at < b.started_at; });
  return out;
}

fw::Result<fw::Json> cached_activity(const std::vector<TabEntry>& tabs) {
  // Held through the whole collection. A second caller waits here and, with the same tabs, gets
  // the reply just made instead of collecting again.
  auto g = CACHE.lock();
  if (!g) return g.failure();
  auto& entry = *g.value();
  auto now = mono_now();
  // An entry exactly 2 s old is already too old.
  if (entry && now - entry->at < std::chrono::seconds(2) && same_tabs(entry->key, tabs)) return entry->value;
  fs::path home = terminal::default_claude_config_dir().parent_path();
  if (home.empty()) return fw::err("home unavailable");
  fw::Json a = to_json(collect(tabs, home, claude_tmp_root()));
  // The time is read again after collecting, so a slow collection does not use up part of its own
  // 2 s.
  entry = CacheEntry{tabs, mono_now(), a};
  return a;
}

// ---- JSON

namespace {
// A 32-bit float written with the digits that read back to it (12.3, not
// 12.300000190734863).
fw::Json float_json(float f) {
  char buf[64];
  // `f` must reach to_chars as a float, because the shortest digits depend on the type; widened to
  // double first, it would print the long form.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  // to_chars writes no terminating zero, which strtod needs, hence the copy into a string.
  return fw::Json(std::strtod(std::string(buf, r.ptr).c_str(), nullptr));
}
}  // namespace

fw::Json to_json(const ExecutionInfo& e) {
  fw::Json j = fw::Json::object();
  j["model"] = e.model;
  j["effort"] = e.effort;
  j["modelEvidence"] = e.model_evidence;
  if (e.parent_job_id) j["parentJobId"] = *e.parent_job_id;
  return j;
}

fw::Json to_json(const Job& job) {
  fw::Json j = fw::Json::object();
  j["id"] = job.id;
  j["kind"] = job.kind;
  j["state"] = job.state;
  if (job.panel_id) j["panelId"] = *job.panel_id;
  if (job.source_session_id) j["sourceSessionId"] = *job.source_session_id;
  j["cwd"] = job.cwd;
  j["title"] = job.title;
  j["startedAt"] = job.started_at;
  if (job.ended_at) j["endedAt"] = *job.ended_at;
  if (job.last_activity_at) j["lastActivityAt"] = *job.last_activity_at;
  if (job.cpu) j["cpu"] = float_json(*job.cpu);
  // Always written, as null when unknown, while the other optional fields of a job are left out
  // when unset.
  j["execution"] = job.execution ? to_json(*job.execution) : fw::Json();
  return j;
}

fw::Json to_json(const TabProgress& p) {
  fw::Json j = fw::Json::object();
  j["panelId"] = p.panel_id;
  j["goal"] = p.goal;
  fw::Json steps = fw::Json::array();
  for (const auto& s : p.steps) {
    fw::Json o = fw::Json::object();
    o["title"] = s.title;
    o["state"] = s.state;
    if (s.pct) o["pct"] = *s.pct;
    steps.push_back(std::move(o));
  }
  j["steps"] = std::move(steps);
  j["now"] = p.now;
  j["done"] = p.done;
  j["startedAt"] = p.started_at;
  j["updatedAt"] = p.updated_at;
  if (p.waiting) j["waiting"] = *p.waiting;
  if (p.waiting_until) j["waitingUntil"] = *p.waiting_until;
  if (p.autonomy) j["autonomy"] = fw::Json{{"loops", p.autonomy->loops}, {"touches", p.autonomy->touches}};
  return j;
}

fw::Json to_json(const Activity& a) {
  fw::Json j = fw::Json::object();
  fw::Json jobs = fw::Json::array();
  for (const auto& job : a.jobs) jobs.push_back(to_json(job));
  j["jobs"] = std::move(jobs);
  // "progress" and "errors" appear only when they hold something; "jobs" is always there, if need
  // be as an empty array.
  if (!a.progress.empty()) {
    fw::Json p = fw::Json::array();
    for (const auto& r : a.progress) p.push_back(to_json(r));
    j["progress"] = std::move(p);
  }
  if (!a.errors.empty()) j["errors"] = a.errors;
  return j;
}

namespace testing {
uint64_t collections() { return g_collections.load(); }
// Moves only the clock used by the cache. The age limits in collect use the system time and do not
// shift.
void advance_clock(uint64_t ms) { g_clock_offset_ms.fetch_add(static_cast<int64_t>(ms)); }
}  // namespace testing

}  // namespace agent_activity

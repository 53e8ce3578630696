/*
 * Joins job definitions read from disk with the service manager's live list by label, adds crontab
 * lines and memory files, and hands the result to the automation_status command as JSON. report()
 * drives the work: it fetches the live list and the label prefixes once, then turns each
 * definition into a Job through the small extractors above it. Those helpers answer absent or
 * malformed input with an empty value, so one bad source does not spoil the rest. The replaceable
 * list source is shared between calls and guarded by a mutex; the other data is read afresh for
 * each report.
 */
#include "control/automation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "framework/command.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/panic.h"
#include "framework/text.h"
#include "platform/plist_xml.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/user_units.h"

namespace automation {
namespace fs = std::filesystem;

namespace {

std::mutex g_list_mu;
ListSource g_list_source;

// An absent value becomes JSON null, so its key stays in the object.
fw::Json opt(const std::optional<int64_t>& v) { return v ? fw::Json(*v) : fw::Json(nullptr); }
fw::Json opt(const std::optional<std::string>& v) { return v ? fw::Json(*v) : fw::Json(nullptr); }

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f"), b = s.find_last_not_of(" \t\r\n\v\f");
  return a == std::string_view::npos ? "" : std::string(s.substr(a, b - a + 1));
}

// Blank lines are kept as empty strings, but a final line feed adds none: "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::optional<int64_t> parse_i64(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // strtoll never clears errno, so an old ERANGE would make a good number look overflowed.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // The whole string must be consumed, so "-" or "12x" gives nothing. The first character is
  // tested because strtoll itself would skip leading white space.
  if (*end || errno == ERANGE || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+'))
    return std::nullopt;
  return v;
}

struct Live {
  std::optional<int64_t> pid, exit;
};

// Maps each label to its pid and exit status; with neither a source nor HOME the text stays empty
// and so does the map.
std::map<std::string, Live> live_list() {
  std::string text;
  {
    // Held while the source runs, so a source must not call set_list_source() itself.
    std::lock_guard lock(g_list_mu);
    if (g_list_source)
      text = g_list_source();
    else if (const char* h = std::getenv("HOME"))
      text = service_manager::list(h);
  }
  std::map<std::string, Live> out;
  auto lines = split_lines(text::lossy_utf8(text));
  // Index 0 is the header line; empty text has no lines and skips the loop.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f;
    std::string_view l = lines[i];
    size_t start = 0;
    // Empty columns are kept so that positions hold: "-\t0\tcom.x" gives three fields, read as no
    // pid, exit 0 and label "com.x".
    while (true) {
      size_t t = l.find('\t', start);
      f.emplace_back(l.substr(start, t == std::string_view::npos ? std::string_view::npos : t - start));
      if (t == std::string_view::npos) break;
      start = t + 1;
    }
    if (f.size() < 3) continue;
    out[trim(f[2])] = Live{parse_i64(trim(f[0])), parse_i64(trim(f[1]))};
  }
  return out;
}

fs::path home() {
  const char* h = std::getenv("HOME");
  return h ? fs::path(h) : fs::path();
}

bool prefix_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// Label prefixes that mark a job as the user's own: the fixed ones, two built from USER, then
// those listed in the prefix file.
std::vector<std::string> prefixes() {
  std::vector<std::string> out = {"homebrew.mxcl.", "com.zeb-works.", "com.zebkorvane."};
  if (const char* u = std::getenv("USER"); u && *u && text::is_utf8(u)) {
    std::string user = u;
    bool ok = true;
    for (char& c : user) {
      // Lower-cases the copy in place while checking it: "Dev1" yields "com.dev1." and
      // "dev.dev1.", whereas a name with a dot or space adds neither.
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) ok = false;
    }
    if (ok) {
      out.push_back("com." + user + ".");
      out.push_back("dev." + user + ".");
    }
  }
  fs::path file = fw::dot_dir(home()) / "automation-prefixes.txt";
  struct stat st;
  // lstat: a link is not followed, so the file is the user's own, not something it points at.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return out;
  auto text = fw::read_file(file, 4096);
  if (!text || !text::is_utf8(*text)) return out;
  for (const auto& raw : split_lines(*text)) {
    std::string p = trim(raw);
    // The closing dot matters because report() compares plain prefixes: "com.foo" would also claim
    // "com.foobar".
    if (p.empty() || p[0] == '#' || p.size() < 2 || p.size() > 64 || p.back() != '.') continue;
    if (!std::all_of(p.begin(), p.end(), prefix_char_ok)) continue;
    if (std::find(out.begin(), out.end(), p) != out.end()) continue;
    out.push_back(p);
  }
  return out;
}

// Collects the calendar, interval and keep-alive parts and joins them: Hour 9, Minute 5 with
// KeepAlive true gives "매일 09:05 · 상시".
std::string schedule(const fw::Json& pl) {
  std::vector<std::string> parts;
  if (auto it = pl.find("StartCalendarInterval"); it != pl.end()) {
    if (it->is_object()) {
      std::string s = "매일 " + schedule_of(*it);
      // An entry without an hour comes back as "매시 30분"; the daily word put before it is dropped
      // again here.
      for (size_t k; (k = s.find("매일 매시")) != std::string::npos;) s.replace(k, std::string("매일 매시").size(), "매시");
      parts.push_back(s);
    } else if (it->is_array()) {
      std::string s;
      for (size_t i = 0; i < it->size(); ++i) s += (i ? ", " : "") + schedule_of((*it)[i]);
      parts.push_back(s);
    }
  }
  if (auto it = pl.find("StartInterval"); it != pl.end() && it->is_number_integer()) {
    long long s = it->get<long long>();
    // Uses the largest unit that divides evenly: 7200 gives "2시간마다", 5400 gives "90분마다" and 90
    // gives "90초마다".
    if (s % 3600 == 0) parts.push_back(std::to_string(s / 3600) + "시간마다");
    else if (s % 60 != 0) parts.push_back(std::to_string(s) + "초마다");
    else parts.push_back(std::to_string(s / 60) + "분마다");
  }
  auto keep = pl.find("KeepAlive");
  // KeepAlive may also be a dictionary of conditions, so anything but a literal false counts.
  if (keep != pl.end() && !(keep->is_boolean() && !keep->get<bool>())) {
    parts.push_back("상시");
  } else if (parts.empty()) {
    // Reached only when no other part describes the job, so a timed job does not mention login as
    // well.
    auto ral = pl.find("RunAtLoad");
    if (ral != pl.end() && ral->is_boolean() && ral->get<bool>()) parts.push_back("로그인 시");
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " · " : "") + parts[i];
  return out;
}

std::string program_line(const fw::Json& pl) {
  std::string out;
  if (auto it = pl.find("ProgramArguments"); it != pl.end() && it->is_array()) {
    bool first = true;
    for (const auto& a : *it) {
      if (!a.is_string()) continue;
      std::string s = a.get<std::string>();
      // Keeps what follows the last slash of each argument: "/usr/bin/python3", "/opt/a/run.py"
      // becomes "python3 run.py".
      size_t slash = s.rfind('/');
      if (slash != std::string::npos) s = s.substr(slash + 1);
      out += (first ? "" : " ") + s;
      first = false;
    }
  } else if (auto p = pl.find("Program"); p != pl.end() && p->is_string()) {
    out = p->get<std::string>();
  }
  return text::take_chars(out, 120);
}

// Standard error is looked up first, so a job with both files reports its error log.
std::optional<std::string> log_path(const fw::Json& pl) {
  for (const char* key : {"StandardErrorPath", "StandardOutPath"}) {
    auto it = pl.find(key);
    if (it == pl.end()) continue;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> log_tail(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  if (size < 0) return std::nullopt;
  // Reads at most the last 4096 bytes: a 10000-byte log starts at offset 5904, possibly inside a
  // line or character, which the lossy conversion tolerates.
  std::streamoff from = size > 4096 ? size - 4096 : 0;
  f.seekg(from);
  std::string bytes(static_cast<size_t>(size - from), '\0');
  // Fails if the file shrank after its size was taken; an empty file passes and gives an empty
  // tail.
  if (!f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  std::vector<std::string> kept;
  for (auto& l : split_lines(text::lossy_utf8(bytes)))
    if (!trim(l).empty()) kept.push_back(l);
  std::string out;
  // Keeps the last two non-blank lines: with five kept, first is 3.
  size_t first = kept.size() > 2 ? kept.size() - 2 : 0;
  for (size_t i = first; i < kept.size(); ++i) out += (i > first ? "\n" : "") + kept[i];
  return text::take_chars(out, 400);
}

// The launch-agent property lists and the user's own units, as property-list objects.
std::vector<fw::Json> definitions(const fs::path& h) {
  std::vector<fw::Json> out;
  std::error_code ec;
  // A missing folder sets ec and skips the loop; the user units below are still read.
  for (fs::directory_iterator it(h / "Library" / "LaunchAgents", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".plist") continue;
    auto text = fw::read_file(it->path());
    if (!text) continue;
    auto v = plist_xml::parse(*text);
    if (v && v->is_object()) out.push_back(std::move(*v));
  }
  for (auto& u : user_units::read_dir(h / ".config" / "systemd" / "user")) out.push_back(std::move(u));
  return out;
}

std::vector<std::string> cron_lines() {
  platform::Command cmd;
  cmd.program = "/usr/bin/crontab";
  cmd.args = {"-l"};
  cmd.env = platform::Environment::only({{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}});
  platform::RunOptions opts;
  opts.err.capture = false;
  opts.deadline = std::chrono::seconds(30);
  opts.kind = "crontab";
  auto r = platform::run(cmd, opts);
  std::vector<std::string> out;
  // Nothing is listed when the run itself failed; the exit status is not examined.
  if (!r) return out;
  for (auto& l : split_lines(text::lossy_utf8(r->out))) {
    std::string t = trim(l);
    size_t lead = l.find_first_not_of(" \t\r\n\v\f");
    // The empty test must come first: on a blank line lead is npos and must not be used as an
    // index.
    if (t.empty() || l[lead] == '#') continue;
    out.push_back(text::take_chars(l, 200));
  }
  return out;
}

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

std::vector<MemoryItem> memory(const fs::path& h) {
  std::vector<MemoryItem> out;
  fs::path global = h / ".claude" / "CLAUDE.md";
  MemoryItem g{"Claude 전역 지침", path_text(global), std::nullopt, ""};
  struct stat st;
  if (::stat(global.c_str(), &st) == 0) {
    g.mtime = mtime(global);
    // Whole kilobytes, rounded down: 1500 bytes shows as "1 KB".
    g.detail = std::to_string(st.st_size / 1024) + " KB";
  }
  out.push_back(g);

  std::error_code ec;
  size_t count = 0;
  std::optional<std::pair<int64_t, fs::path>> newest;
  std::string newest_project;
  for (fs::directory_iterator it(h / ".claude" / "projects", ec), end; !ec && it != end; it.increment(ec)) {
    fs::path m = it->path() / "memory" / "MEMORY.md";
    auto t = mtime(m);
    // A project without a memory file is not counted. For times 100, 300 and 200 the count is 3
    // and the second project is reported.
    if (!t) continue;
    ++count;
    if (!newest || *t > newest->first) {
      newest = {*t, m};
      newest_project = path_text(it->path().filename());
    }
  }
  if (newest)
    out.push_back({"프로젝트 메모리", path_text(newest->second), newest->first,
                   std::to_string(count) + "개 프로젝트 · 최근 변경 " + newest_project});

  std::optional<std::pair<int64_t, fs::path>> latest;
  for (fs::directory_iterator p(h / kNotesFolder / "products", ec), end; !ec && p != end; p.increment(ec)) {
    // A separate error code, so a product without a sessions folder is skipped without ending the
    // outer walk.
    std::error_code ec2;
    for (fs::directory_iterator s(p->path() / "sessions", ec2), e2; !ec2 && s != e2; s.increment(ec2)) {
      auto t = mtime(s->path());
      if (t && (!latest || *t > latest->first)) latest = {*t, s->path()};
    }
  }
  if (latest)
    out.push_back({std::string(kNotesFolder) + " 자동기록", path_text(latest->second), latest->first,
                   path_text(latest->second.filename())});
  return out;
}

}  // namespace

fw::Json Job::to_json() const {
  fw::Json j = fw::Json::object();
  j["label"] = label;
  j["schedule"] = schedule;
  j["program"] = program;
  j["loaded"] = loaded;
  j["pid"] = opt(pid);
  j["lastExit"] = opt(last_exit);
  j["logPath"] = opt(log_path);
  j["logMtime"] = opt(log_mtime);
  j["logTail"] = opt(log_tail);
  j["mine"] = mine;
  return j;
}

fw::Json MemoryItem::to_json() const {
  fw::Json j = fw::Json::object();
  j["name"] = name;
  j["path"] = path;
  j["mtime"] = opt(mtime);
  j["detail"] = detail;
  return j;
}

fw::Json AutomationReport::to_json() const {
  fw::Json j = fw::Json::object();
  // Set up front so that a report without jobs gives [] and not null.
  j["jobs"] = fw::Json::array();
  for (const auto& x : jobs) j["jobs"].push_back(x.to_json());
  j["cron"] = cron;
  j["memory"] = fw::Json::array();
  for (const auto& x : memory) j["memory"].push_back(x.to_json());
  return j;
}

std::string schedule_of(const fw::Json& interval) {
  // Eight entries because 0 and 7 both mean Sunday.
  static const char* days[] = {"일", "월", "화", "수", "목", "금", "토", "일"};
  // Optional because their absence changes the wording, while a missing minute simply counts as 0.
  std::optional<long long> hour, weekday;
  long long minute = 0;
  if (interval.is_object()) {
    if (auto h = interval.find("Hour"); h != interval.end() && h->is_number_integer()) hour = h->get<long long>();
    if (auto m = interval.find("Minute"); m != interval.end() && m->is_number_integer()) minute = m->get<long long>();
    if (auto w = interval.find("Weekday"); w != interval.end() && w->is_number_integer()) weekday = w->get<long long>();
  }
  char buf[64];
  std::string time;
  if (hour) {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", *hour, minute);
    time = buf;
  } else {
    time = "매시 " + std::to_string(minute) + "분";
  }
  if (!weekday) return time;
  // Any other number shows "?" instead of reading outside the table.
  std::string day = *weekday >= 0 && *weekday <= 7 ? days[*weekday] : "?";
  return day + " " + time;
}

std::optional<int64_t> mtime(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// An empty function brings back the service manager's own list.
void set_list_source(ListSource source) {
  std::lock_guard lock(g_list_mu);
  g_list_source = std::move(source);
}

AutomationReport report() {
  AutomationReport r;
  fs::path h = home();
  auto live = live_list();
  auto mine_prefixes = prefixes();
  for (const auto& pl : definitions(h)) {
    auto l = pl.find("Label");
    // The label is the key for the live list and the prefixes, so a definition without one is left
    // out.
    if (l == pl.end() || !l->is_string() || l->get<std::string>().empty()) continue;
    Job j;
    j.label = l->get<std::string>();
    j.schedule = schedule(pl);
    j.program = program_line(pl);
    j.log_path = log_path(pl);
    if (j.log_path) {
      j.log_mtime = mtime(*j.log_path);
      j.log_tail = log_tail(*j.log_path);
    }
    // A label not found leaves loaded false and both numbers null; live jobs without a definition
    // are not reported.
    if (auto it = live.find(j.label); it != live.end()) {
      j.loaded = true;
      j.pid = it->second.pid;
      j.last_exit = it->second.exit;
    }
    for (const auto& p : mine_prefixes)
      if (j.label.compare(0, p.size(), p) == 0) j.mine = true;
    r.jobs.push_back(std::move(j));
  }
  // The user's own jobs come first, then labels in byte order; equal labels keep the order of
  // definitions().
  std::stable_sort(r.jobs.begin(), r.jobs.end(), [](const Job& a, const Job& b) {
    if (a.mine != b.mine) return a.mine;
    return a.label < b.label;
  });
  r.cron = cron_lines();
  r.memory = memory(h);
  return r;
}

void register_commands() {
  using namespace run::rows;
  run::define({"automation_status", Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    fw::Json out;
    // A panic while building the report becomes the command's error, and the half-filled value is
    // not returned.
    if (auto panic = fw::catch_panic([&] { out = report().to_json(); })) return fw::err(*panic);
    return out;
  });
}

}  // namespace automation

/*
 * Updates the agent CLIs one after another and reports a row for each. run_pass admits one pass at
 * a time through RUNNING, and update_all sends each tool to update_native, which uses the tool's
 * own `update` command, or to update_npm. Both read versions through run and parse_version and
 * compare them with is_newer. A tool that fails becomes a row with a status and detail, so the
 * tools after it still get their turn.
 */
#include "setup/cli_update.h"

#include <cstdlib>
#include <mutex>

#include "framework/command.h"
#include "framework/panic.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"

namespace cli_update {

// True from the start of a pass until update_all has returned or panicked.
std::atomic<bool> RUNNING{false};

namespace {

// Self-updates and npm installs download and unpack; ten minutes leaves room
// for a slow network while still ending a tool that waits for input for ever.
constexpr std::chrono::milliseconds kDefaultDeadline{10 * 60 * 1000};

// `mu` guards both values. `path` is set only through the test hooks; while it is unset, run asks
// env_path::user_path().
struct Settings {
  std::mutex mu;
  std::optional<std::string> path;
  std::chrono::milliseconds deadline = kDefaultDeadline;

  Settings() {
#ifdef ZK_TEST_BUILD
    // Harness tests shorten the deadline so a hanging fake is ended quickly.
    if (const char* ms = std::getenv("ZK_TEST_CLI_UPDATE_DEADLINE_MS"); ms && *ms)
      deadline = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
#endif
  }
};

Settings& settings() {
  static Settings s;
  return s;
}

fw::Json opt_json(const std::optional<std::string>& v) { return v ? fw::Json(*v) : fw::Json(nullptr); }

// The last three lines, last first, joined with " | ".
std::string last_lines(std::string_view text) {
  // For "a\nb\nc\nd\n" the lines are a, b, c, d and the result is "d | c | b". Blank lines inside
  // the text count towards the three.
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // A final newline ends the last line; it does not start an empty one.
  if (lines.size() > 1 && lines.back().empty() && !text.empty() && text.back() == '\n') lines.pop_back();
  std::string out;
  size_t n = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && n < 3; ++it, ++n) {
    if (n) out += " | ";
    out += *it;
  }
  return out;
}

// The callers here use four values for `status`: "missing", "failed", "current" and "updated".
CliUpdate row(const std::string& tool, std::optional<std::string> from, std::optional<std::string> to,
              const char* status, std::optional<std::string> detail) {
  return CliUpdate{tool, std::move(from), std::move(to), status, std::move(detail)};
}

}  // namespace

// Absent values are written as null and not left out, so each row has the same five keys.
fw::Json CliUpdate::to_json() const {
  fw::Json j = fw::Json::object();
  j["tool"] = tool;
  j["from"] = opt_json(from);
  j["to"] = opt_json(to);
  j["status"] = status;
  j["detail"] = opt_json(detail);
  return j;
}

std::optional<RunOutput> run(const std::string& program, const std::vector<std::string>& args) {
  std::string path;
  std::chrono::milliseconds deadline;
  {
    // The lock covers only the copying of the settings. Holding it while the command runs could
    // block the setters for the whole deadline.
    std::lock_guard lock(settings().mu);
    deadline = settings().deadline;
    if (settings().path) path = *settings().path;
  }
  if (path.empty()) path = env_path::user_path();
  const char* home = std::getenv("HOME");
  platform::Command cmd;
  cmd.program = program;
  cmd.args = args;
  // The tool sees only HOME and PATH; other variables of this process, such as proxy settings, do
  // not reach it.
  cmd.env = platform::Environment::only({{"HOME", home ? home : ""}, {"PATH", path}});
  cmd.search_path = path;
  platform::RunOptions opts;
  opts.deadline = deadline;
  opts.out.cap = 4 << 20;
  opts.err.cap = 4 << 20;
  opts.kind = "cli update " + program;
  auto r = platform::run(cmd, opts);
  if (!r) return std::nullopt;
  // Standard error is appended after standard output, not interleaved. So last_lines shows the
  // error text first, while parse_version meets the normal output first.
  return RunOutput{r->success(), text::lossy_utf8(r->out) + text::lossy_utf8(r->err)};
}

// The exit status is ignored: text with a version in it is enough. A program that cannot be run
// and one that prints no version both give nullopt, which the callers report as "missing".
std::optional<std::string> installed_version(const std::string& program) {
  auto out = run(program, {"--version"});
  if (!out) return std::nullopt;
  return parse_version(out->text);
}

// Returns the first run of digits and dots that has at least three number groups. In "node 20,
// tool 1.2.3." the run "20" has one group and is skipped; "1.2.3." has three and loses its final
// dot. A suffix is cut off, so "1.2.3-beta.4" gives "1.2.3".
std::optional<std::string> parse_version(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto is_part = [&](size_t k) { return (text[k] >= '0' && text[k] <= '9') || text[k] == '.'; };
    if (!is_part(i)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_part(end)) ++end;
    std::string_view runv = text.substr(i, end - i);
    // Counts groups of digits, not dots, so leading, trailing or doubled dots add nothing.
    int parts = 0;
    bool in_part = false;
    for (char c : runv) {
      if (c == '.') {
        in_part = false;
      } else if (!in_part) {
        in_part = true;
        ++parts;
      }
    }
    if (parts >= 3) {
      size_t a = runv.find_first_not_of('.');
      size_t b = runv.find_last_not_of('.');
      return std::string(runv.substr(a, b - a + 1));
    }
    i = end;
  }
  return std::nullopt;
}

namespace {
// Splits at the dots into numbers. An empty part, as in "1..2", a character that is not a digit or
// a number too large for 64 bits makes the whole version unusable.
std::optional<std::vector<uint64_t>> version_parts(std::string_view v) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    std::string_view p = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (p.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      uint64_t d = uint64_t(c - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently. With n =
      // 1844674407370955161 a next digit of 5 still fits exactly, and 6 is refused.
      if (n > (UINT64_MAX - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}
}  // namespace

bool is_newer(std::string_view a, std::string_view b) {
  auto pa = version_parts(a);
  auto pb = version_parts(b);
  if (!pa || !pb) return false;
  for (size_t i = 0; i < pa->size() && i < pb->size(); ++i) {
    if ((*pa)[i] != (*pb)[i]) return (*pa)[i] > (*pb)[i];
  }
  return pa->size() > pb->size();
}

CliUpdate update_native(const std::string& tool, const std::string& program) {
  auto from = installed_version(program);
  if (!from) return row(tool, std::nullopt, std::nullopt, "missing", std::nullopt);
  auto out = run(program, {"update"});
  if (!out) return row(tool, from, std::nullopt, "failed", program + " 실행 실패");
  if (!out->success) return row(tool, from, std::nullopt, "failed", last_lines(out->text));
  auto to = installed_version(program);
  // A successful `update` command alone does not count as "updated"; the version read afterwards
  // must be higher than `from`.
  bool newer = to && is_newer(*to, *from);
  return row(tool, from, to, newer ? "updated" : "current", std::nullopt);
}

CliUpdate update_npm(const std::string& tool, const std::string& program, const std::string& package) {
  auto from = installed_version(program);
  if (!from) return row(tool, std::nullopt, std::nullopt, "missing", std::nullopt);
  auto view = run("npm", {"view", package, "version"});
  std::optional<std::string> latest;
  // Warnings that npm writes to standard error come after the version in the text, so the first
  // match is still the one asked for.
  if (view && view->success) latest = parse_version(view->text);
  if (!latest) return row(tool, from, std::nullopt, "failed", "npm view 실패");
  // An installed version ahead of the published one is left alone as well, so this step does not
  // downgrade.
  if (!is_newer(*latest, *from)) return row(tool, from, latest, "current", std::nullopt);
  // Asks for the exact version just read, so the check below still compares with the right one if
  // a newer release appears meanwhile.
  auto install = run("npm", {"install", "-g", package + "@" + *latest});
  if (!install) return row(tool, from, latest, "failed", "npm 실행 실패");
  if (!install->success) return row(tool, from, latest, "failed", last_lines(install->text));
  auto after = installed_version(program);
  // When the version cannot be read back, the row names the version that was asked for, but its
  // status is still "failed".
  auto to = after ? after : latest;
  if (after && *after == *latest) return row(tool, from, to, "updated", std::nullopt);
  return row(tool, from, to, "failed", "설치 후 버전 확인 불일치");
}

// Runs up to 3 + 4 + 4 + 3 = 14 commands in turn, each with its own deadline, so the deadline does
// not bound the pass as a whole.
std::vector<CliUpdate> update_all() {
  std::vector<CliUpdate> rows;
  rows.push_back(update_native("claude", "claude"));
  rows.push_back(update_npm("codex", "codex", "@openai/codex"));
  rows.push_back(update_npm("gemini", "gemini", "@google/gemini-cli"));
  rows.push_back(update_native("agy", "agy"));
  return rows;
}

fw::Result<fw::Json> run_pass() {
  // The exchange tests and sets in one step, so two callers cannot both find it false. The later
  // one gets an empty array, not an error.
  if (RUNNING.exchange(true)) return fw::Json::array();
  // The command already runs on the blocking pool, so the pass runs here.
  std::vector<CliUpdate> rows;
  auto panic = fw::catch_panic([&] { rows = update_all(); });
  // Has to come before the return on a panic; left set, the flag would make later passes return an
  // empty array without doing anything.
  RUNNING.store(false);
  if (panic) return fw::err(*panic);
  fw::Json out = fw::Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

namespace {
fw::Result<fw::Json> cli_update_all(run::Call& c) {
  return run_pass();
}
}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"cli_update_all", Blocking, {}}, cli_update_all);
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_path(std::optional<std::string> path) {
  std::lock_guard lock(settings().mu);
  settings().path = std::move(path);
}
// A command already started keeps the deadline that run copied for it; the new one applies from
// the next command on.
void set_deadline(std::chrono::milliseconds deadline) {
  std::lock_guard lock(settings().mu);
  settings().deadline = deadline;
}
}  // namespace testing
#endif

}  // namespace cli_update

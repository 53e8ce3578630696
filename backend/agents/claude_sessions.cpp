// The sessions panel's commands: Claude Code's background sessions (list,
// start in a chosen folder, stop, restart, delete, restart all) and the
// installed, running and newest published versions. Every command acts on a
// listing it has just read; nothing is kept between calls.
#include "agents/claude_sessions.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "agents/claude_cli.h"
#include "framework/command.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"
#include "terminal/term_meta_filters.h"

namespace fs = std::filesystem;

namespace claude_sessions {
namespace {

using claude_cli::quick_deadline;
using claude_cli::slow_deadline;
using claude_cli::timeout_text;

// The vendor's public release bucket; the object names the newest version.
constexpr const char* kReleaseChannel =
    "https://storage.googleapis.com/claude-code-dist-86c565f3-f756-42ad-8dfa-d59b1c096819/claude-code-releases/latest";

// Two indexes close in from both ends, and the b < e guard stops them crossing, so text that is
// all white space gives an empty string. Callers rely on that to tell "printed nothing" from real
// output.
std::string trimmed(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The step's failure text: the CLI's standard error, or the time-out.
std::string failure_detail(const claude_cli::ClaudeOutput& out, std::chrono::seconds deadline) {
  return out.timed_out ? timeout_text(deadline) : trimmed(out.stderr_text);
}

// Splits a path into its components for whole-name comparison. A trailing slash makes the path
// iterator yield an empty last component, which is dropped, so "/home/u/" and "/home/u" both give
// "/", "home", "u". Nothing is normalised: "." and ".." stay as components.
std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.native().empty()) out.push_back(c.native());
  return out;
}

// True when outer's components are a prefix of inner's, so a path is also within itself. Comparing
// components rather than characters keeps "/home/u2" from counting as inside "/home/u". The size
// test must come first, since std::equal would otherwise read past the end of a.
bool within(const fs::path& inner, const fs::path& outer) {
  auto a = parts(inner), b = parts(outer);
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// realpath follows every symbolic link and fails for a path that does not exist. The folder checks
// in bg_start depend on this: a link inside the home folder that leads elsewhere is judged by
// where it really points.
fw::Result<fs::path> resolve(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return fw::err(std::string(::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  return fs::path(buf);
}

fw::Result<fw::Json> sessions_body(run::Call& c) {
  auto out = claude_cli::run_claude({"agents", "--json", "--all"}, std::nullopt, quick_deadline());
  if (!out) return out.failure();
  if (out->timed_out) return fw::err("claude agents 실패: " + timeout_text(quick_deadline()));
  // A failing exit status alone is not an error here: if the CLI still printed something, that
  // output goes to the parser, which decides whether it is a usable listing.
  if (!out->success && trimmed(out->stdout_text).empty()) return fw::err("claude agents 실패: " + trimmed(out->stderr_text));
  auto rows = claude_cli::parse_sessions(out->stdout_text);
  if (!rows) return rows.failure();
  fw::Json list = fw::Json::array();
  for (auto& r : *rows) list.push_back(std::move(r));
  return fw::Json{{"sessions", std::move(list)}};
}

// The maximal runs of ASCII letters, digits and hyphens.
std::vector<std::string> id_runs(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') cur += c;
    else if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

// Works in three stages: prove the folder is allowed, start the session there, then identify it
// from two sources, the ids printed by the CLI and the listing's newest session for that folder.
// An error from the last stage does not mean nothing was started; the session may already be
// running.
fw::Result<std::string> bg_start(const std::string& cwd) {
  const char* home_env = std::getenv("HOME");
  if (!home_env || !text::is_utf8(home_env)) return fw::err("HOME 환경변수를 읽을 수 없다");
  std::string home_text = home_env;
  auto folder = resolve(cwd);
  if (!folder) return fw::err("경로를 찾을 수 없다: " + cwd + " (" + folder.error() + ")");
  std::error_code ec;
  std::string folder_text = text::lossy_utf8(folder->native());
  if (!fs::is_directory(*folder, ec)) return fw::err("디렉터리가 아니다: " + folder_text);
  // Home is resolved as well, so both sides of the comparisons below are real paths. If home were
  // itself a link, an unresolved prefix would never match the resolved folder.
  auto home = resolve(home_text);
  if (!home) return fw::err("허용 root 를 찾을 수 없다: " + home_text + " (" + home.error() + ")");
  if (folder->native() == home->native() || parts(*folder) == parts(*home)) return fw::err("허용 root 자신은 쓸 수 없다: " + folder_text);
  if (!within(*folder, *home)) return fw::err("허용 범위 밖 경로: " + folder_text);
  // These are checked after the home test, so the system folders matter only when home is the root
  // or lies beneath one of them. The match covers each folder and everything below it.
  const fs::path forbidden[] = {*home / ".aikorvane", *home / ".korvane", *home / ".claude", *home / ".ssh",
                                "/etc",  "/private/etc",  "/var",  "/usr",  "/System"};
  for (const auto& f : forbidden)
    if (within(*folder, f)) return fw::err("금지된 경로: " + folder_text);

  auto started = claude_cli::run_claude({"--bg"}, *folder, slow_deadline());
  if (!started) return started.failure();
  if (!started->success) return fw::err("claude --bg 실패: " + failure_detail(*started, slow_deadline()));
  // The listing has to be read after the start, or the new session's id would not be among the
  // known ones and its printed id would be dropped.
  auto rows = claude_cli::list_sessions();
  if (!rows) return rows.failure();
  auto known = claude_cli::background_ids(*rows);
  std::vector<std::string> printed;
  // Keeps only runs that are ids of listed background sessions, each once, so an id the CLI prints
  // twice does not count as ambiguous.
  for (auto& run : id_runs(started->stdout_text))
    if (std::find(known.begin(), known.end(), run) != known.end() &&
        std::find(printed.begin(), printed.end(), run) == printed.end())
      printed.push_back(run);
  if (printed.size() > 1) {
    std::string joined;
    for (size_t i = 0; i < printed.size(); ++i) joined += (i ? ", " : "") + printed[i];
    return fw::err("claude --bg 출력에 세션 id 가 여러 개다: " + joined);
  }
  // The second source is looked up by the resolved folder text, not by the cwd the caller passed.
  // It stands alone when no known id was printed, and otherwise serves as a cross-check.
  auto match = claude_cli::newest_background_at(*rows, folder_text);
  if (printed.empty()) {
    if (!match) return fw::err("cwd=" + folder_text + " 로 시작된 새 세션을 목록에서 찾지 못했다");
    return *match;
  }
  // A missing match is accepted, because the printed id is already known to the listing. Only two
  // different ids are refused.
  if (match && *match != printed[0])
    return fw::err("claude --bg 가 찍은 id(" + printed[0] + ")와 cwd 로 찾은 id(" + *match + ")가 다르다 — 추측하지 않는다");
  return printed[0];
}

// The id must appear in a listing read just now and the action must be accepted by action_argv
// before anything is run, so caller text reaches the CLI only after both checks. A failed listing
// is reported before an empty or unknown id.
fw::Status session_action(const std::string& id, const std::string& action) {
  auto rows = claude_cli::list_sessions();
  if (!rows) return rows.failure();
  if (id.empty()) return fw::err("빈 세션 id");
  auto known = claude_cli::background_ids(*rows);
  if (std::find(known.begin(), known.end(), id) == known.end()) return fw::err("알 수 없는 세션 id: " + id);
  auto argv = claude_cli::action_argv(action, id);
  if (!argv) return fw::err("허용되지 않은 동작: " + action);
  auto out = claude_cli::run_claude(*argv, std::nullopt, quick_deadline());
  if (!out) return out.failure();
  if (!out->success) return fw::err("claude " + action + " 실패: " + failure_detail(*out, quick_deadline()));
  return {};
}

fw::Result<uint64_t> respawn_all() {
  auto rows = claude_cli::list_sessions();
  if (!rows) return rows.failure();
  // Counted before the restart, from the states the sessions had then; the CLI's own output is not
  // consulted. With one background session "done", one "failed" and one without a state, the
  // answer is 1.
  uint64_t live = 0;
  for (const auto& r : *rows) {
    if (!r.is_object() || r.value("kind", fw::Json()) != "background") continue;
    auto id = r.find("id");
    if (id == r.end() || !id->is_string()) continue;
    auto st = r.find("state");
    // A missing or non-text state counts as not finished, as does any state other than these
    // three.
    bool finished = st != r.end() && st->is_string() &&
                    (*st == "done" || *st == "failed" || *st == "stopped");
    if (!finished) ++live;
  }
  auto out = claude_cli::run_claude({"respawn", "--all"}, std::nullopt, slow_deadline());
  if (!out) return out.failure();
  if (!out->success) return fw::err("claude respawn --all 실패: " + failure_detail(*out, slow_deadline()));
  return live;
}

fw::Result<std::string> version() {
  auto out = claude_cli::run_claude({"--version"}, std::nullopt, quick_deadline());
  if (!out) return out.failure();
  if (out->timed_out) return fw::err("claude --version 실패: " + timeout_text(quick_deadline()));
  if (!out->success) return fw::err("claude --version 실패");
  // Only the first word is returned, so "1.2.3 (name)" gives "1.2.3". Trimming first means the
  // text starts with a non-space character, so once the empty case is refused the word has at
  // least one character.
  std::string t = trimmed(out->stdout_text);
  if (t.empty()) return fw::err("claude --version 이 빈 출력을 줬다");
  size_t end = 0;
  while (end < t.size() && !std::isspace(static_cast<unsigned char>(t[end]))) ++end;
  return t.substr(0, end);
}

std::string release_channel_url() {
#ifdef ZK_TEST_BUILD
  // Tests point the channel at a loopback server.
  if (const char* v = std::getenv("ZK_TEST_CLAUDE_RELEASE_URL"); v && *v) return v;
#endif
  return kReleaseChannel;
}

fw::Result<std::string> latest_version() {
  // The same user path is used to find curl and as the child's PATH.
  std::string path = env_path::user_path();
  platform::Command cmd;
  cmd.program = "curl";
  // -f turns an HTTP error status into a failing exit, so an error page is not read as a version.
  // -sS hides the progress meter but keeps error messages, which become the failure text below.
  cmd.args = {"-sSf", "--max-time", "10", release_channel_url()};
  cmd.env = platform::Environment::inherited({{"PATH", path}});
  cmd.search_path = path;
  platform::RunOptions opts;
  opts.out.cap = 1 << 16;
  opts.err.cap = 1 << 16;
  // curl limits itself to 10 s; this only catches a curl that ignores it.
  opts.deadline = std::chrono::milliseconds(30'000);
  opts.kind = "curl";
  auto r = platform::run(cmd, opts);
  if (!r) return fw::err("curl 실행 실패: " + r.error());
  if (!r->success())
    return fw::err("배포 채널 조회 실패: " + (r->timed_out ? timeout_text(std::chrono::seconds(30)) : trimmed(text::lossy_utf8(r->err))));
  std::string body = trimmed(text::lossy_utf8(r->out));
  // The size limit also keeps the shape error below short, since that message quotes the whole
  // body.
  if (body.empty() || body.size() > 64) return fw::err("배포 채널이 버전 문자열을 주지 않았다");
  size_t start = 0;
  // Each part between dots must be non-empty and all digits: "2.1.30" passes, while "2..1",
  // "2.1-beta" and "2." fail. For "2." start equals the length, where substr is still valid and
  // gives an empty part. A single number without dots passes.
  while (true) {
    size_t dot = body.find('.', start);
    std::string_view part = std::string_view(body).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return fw::err("배포 채널 응답이 버전 모양이 아니다: " + body);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return body;
}

// Reads the version from the link's target text without running the CLI, so it works even if the
// target is gone. A target ending in "versions/1.2.3" gives "1.2.3"; an absent link or a regular
// file gives no value.
std::optional<std::string> installed_version() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  std::string link = std::string(home) + "/.local/bin/claude";
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator and silently cuts a long target, so a result that fills the buffer
  // is treated as unknown and the string is built from the exact length.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  fs::path target(std::string(buf, static_cast<size_t>(n)));
  std::vector<std::string> comps = parts(target);
  if (comps.empty()) return std::nullopt;
  const std::string& last = comps.back();
  // Only the native installer's layout (…/versions/<version>) names a
  // version; an npm install links its launcher here instead.
  if (comps.size() < 2 || comps[comps.size() - 2] != "versions") return std::nullopt;
  if (last == "." || last == ".." || last == "/" || !text::is_utf8(last) || !term_meta::safe_version(last)) return std::nullopt;
  return last;
}

void register_commands() {
  using namespace run::rows;
  // sessions_body already has the handler's signature and is passed directly; the other commands
  // wrap a typed function and turn its result into JSON.
  run::define({"claude_sessions", Task, {}}, sessions_body);
  run::define({"claude_bg_start", Task, {req("cwd", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
                       auto id = bg_start(c.str("cwd"));
                       if (!id) return id.failure();
                       return fw::Json(*id);
                     });
  run::define({"claude_session_action", Task, {req("id", T::String), req("action", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
                       ZK_TRY(session_action(c.str("id"), c.str("action")));
                       return fw::Json();
                     });
  run::define({"claude_respawn_all", Task, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
                       auto n = respawn_all();
                       if (!n) return n.failure();
                       return fw::Json(*n);
                     });
  run::define({"claude_version", Task, {}}, [](run::Call&) -> fw::Result<fw::Json> {
                       auto v = version();
                       if (!v) return v.failure();
                       return fw::Json(*v);
                     });
  run::define({"claude_latest_version", Task, {}}, [](run::Call&) -> fw::Result<fw::Json> {
                       auto v = latest_version();
                       if (!v) return v.failure();
                       return fw::Json(*v);
                     });
  run::define({"claude_installed_version", Task, {}}, [](run::Call&) -> fw::Result<fw::Json> {
                       // Having no version to name is a normal answer here, returned as an empty
                       // JSON value rather than a failure.
                       auto v = installed_version();
                       return v ? fw::Json(*v) : fw::Json();
                     });
}

}  // namespace claude_sessions

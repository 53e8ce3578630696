/*
 * Runs the daemon's `auth-check`, finds the answer in its output and hands the resulting status to
 * the web page. A page call goes through check_cli_auth to detect, which returns the kept result
 * or lets detect_uncached locate the binary, run it and pass the output to parse_detect. Only a
 * run that hits its time limit is followed by a second one; failures become a status with an error
 * code. The kept result and its mutex are shared by all callers in the process.
 */
#include "setup/cli_auth.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "framework/command.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"
#include "platform/strict_json.h"
#include "platform/daemon_bin.h"
#include "setup/daemon_gate.h"

namespace auth {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::auth";
constexpr auto kReuseFor = std::chrono::seconds(3);
// Between SIGTERM and SIGKILL when a check is stopped at its limit.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

struct Cached {
  std::chrono::steady_clock::time_point at;
  CliAuthStatus status;
};

// Held across a whole detection, both waits on the check included, so at
// most one check runs at a time and late callers find the fresh result.
struct DetectGuard {
  std::mutex mu;
  // Empty before the first detection and after forget_cached_result; touched only with `mu` held.
  std::optional<Cached> last;
};
// Allocated once and never deleted, so no destructor can run at process exit while another thread
// still holds the mutex.
DetectGuard& guard() {
  static DetectGuard* g = new DetectGuard();
  return *g;
}

// ---- reading the answer line ------------------------------------------------

// A member that must be a boolean when present; `absent` when missing.
std::optional<bool> bool_member(const fw::Json& o, const char* key, std::optional<bool> absent) {
  auto it = o.find(key);
  // With `absent` = nullopt a missing member looks the same as one of the wrong type, which makes
  // the member required. With `absent` = false only a wrong type, null included, gives nullopt.
  if (it == o.end()) return absent;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A string, null or missing member: true with the value when it fits.
bool opt_string(const fw::Json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  // `out` is left as it was, so the caller's empty optional stands for both missing and null.
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Both booleans are required. The profile may be missing or null, but one of another type, or with
// a field that is neither string nor null, rejects the whole agent. An empty profile object is
// kept as a profile with no fields, and agent_json writes it as an empty object again.
std::optional<AgentAuth> read_agent(const fw::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto installed = bool_member(v, "installed", std::nullopt);
  auto authenticated = bool_member(v, "authenticated", std::nullopt);
  if (!installed || !authenticated) return std::nullopt;
  AgentAuth a{*installed, *authenticated, std::nullopt};
  if (auto it = v.find("profile"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    Profile p;
    if (!opt_string(*it, "account", p.account) || !opt_string(*it, "model", p.model) ||
        !opt_string(*it, "plan", p.plan))
      return std::nullopt;
    a.profile = p;
  }
  return a;
}

// An optional agent entry: absent or null is none; anything else must fit.
bool opt_agent(const fw::Json& agents, const char* key, std::optional<AgentAuth>& out) {
  auto it = agents.find(key);
  if (it == agents.end() || it->is_null()) return true;
  // An unusable entry also leaves `out` empty; the false return is what tells it from an absent
  // one.
  out = read_agent(*it);
  return out.has_value();
}

// Gives up on the whole line at the first part that does not fit instead of filling in defaults,
// so that parse_detect goes on to an earlier line.
std::optional<CliAuthStatus> read_answer(std::string_view line) {
  auto parsed = strict_json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const fw::Json& o = *parsed;
  auto token_present = bool_member(o, "token_present", std::nullopt);
  // The one flag that may be left out; it then counts as false.
  auto token_expired = bool_member(o, "token_expired", false);
  auto any_ready = bool_member(o, "any_agent_ready", std::nullopt);
  auto ready = bool_member(o, "ready", std::nullopt);
  if (!token_present || !token_expired || !any_ready || !ready) return std::nullopt;
  CliAuthStatus s;
  s.token_present = *token_present;
  s.token_expired = *token_expired;
  s.any_agent_ready = *any_ready;
  s.ready = *ready;
  if (!opt_string(o, "error", s.error)) return std::nullopt;
  auto agents = o.find("agents");
  if (agents == o.end() || !agents->is_object()) return std::nullopt;
  // These two agents are required, unlike the two below. The contains test keeps a missing key
  // away from [], which cannot add the member to a const object.
  auto claude = agents->contains("claude") ? read_agent((*agents)["claude"]) : std::nullopt;
  auto codex = agents->contains("codex") ? read_agent((*agents)["codex"]) : std::nullopt;
  if (!claude || !codex) return std::nullopt;
  std::optional<AgentAuth> agy, gemini;
  if (!opt_agent(*agents, "agy", agy) || !opt_agent(*agents, "gemini", gemini)) return std::nullopt;
  // An answer that names neither comes from an older check that did not
  // know them; a later usable line may still come before it.
  if (!agy && !gemini) return std::nullopt;
  s.claude = *claude;
  s.codex = *codex;
  // When just one of the two was named, the other is reported as not installed, not signed in and
  // without a profile.
  s.agy = agy.value_or(AgentAuth{});
  s.gemini = gemini.value_or(AgentAuth{});
  return s;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // `b` was found, so a last non-blank character exists too. For " {} " b is 1 and the last is 2,
  // which gives length 2. The result is a view into `s` and must not outlive it.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

fw::Json agent_json(const AgentAuth& a) {
  fw::Json j = fw::Json::object();
  j["installed"] = a.installed;
  j["authenticated"] = a.authenticated;
  if (a.profile) {
    fw::Json p = fw::Json::object();
    if (a.profile->account) p["account"] = *a.profile->account;
    if (a.profile->model) p["model"] = *a.profile->model;
    if (a.profile->plan) p["plan"] = *a.profile->plan;
    j["profile"] = std::move(p);
  }
  return j;
}

// ---- running the check ------------------------------------------------------

// Rust-like debug form of a duration ("1.204s", "350ms").
std::string duration_text(std::chrono::steady_clock::duration d) {
  // Durations under a second keep their microseconds as a fraction: 1'500 µs prints as "1.5ms".
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us >= 1'000'000) return fmt::format("{}s", static_cast<double>(us) / 1e6);
  return fmt::format("{}ms", static_cast<double>(us) / 1e3);
}

// Cuts off the fraction: 12'000 ms gives 12, and a shortened test limit of 350 ms is logged as 0.
long long whole_seconds(std::chrono::milliseconds ms) {
  return std::chrono::duration_cast<std::chrono::seconds>(ms).count();
}

enum class Outcome { Ended, NotStarted, TimedOut };

struct CheckRun {
  Outcome outcome = Outcome::Ended;
  std::string out;
  std::string error;
};

CheckRun run_check(const std::filesystem::path& exe, std::chrono::milliseconds limit) {
  platform::Command cmd;
  cmd.program = exe.string();
  cmd.args = {"auth-check"};
  // The child gets this process's environment with PATH taken from env_path::user_path(), which is
  // also the default search path in cli_update::run.
  cmd.env = platform::Environment::inherited({{"PATH", env_path::user_path()}});
  cmd.env.utf8_locale = true;
  platform::RunOptions opts;
  opts.out.cap = 4u << 20;
  opts.out.keep_tail = true;  // the answer is the last line
  opts.err.capture = false;
  opts.deadline = limit;
  opts.grace = kStopGrace;
  opts.kind = "korvane-daemon auth-check";
  auto r = platform::run(cmd, opts);
  if (!r) return {Outcome::NotStarted, {}, r.error()};
  // Output collected before the limit is dropped, even if it already held an answer line.
  if (r->timed_out) return {Outcome::TimedOut, {}, {}};
  // The exit status is not looked at: a check that ended with a failure still counts as Ended, and
  // its output decides.
  return {Outcome::Ended, std::move(r->out), {}};
}

}  // namespace

CliAuthStatus CliAuthStatus::failed(std::string code) {
  CliAuthStatus s;
  s.error = std::move(code);
  return s;
}

// The agents stand at the top level here, while read_answer expects them under `agents`, so this
// output cannot be fed back through parse_detect.
fw::Json to_json(const CliAuthStatus& s) {
  fw::Json j = fw::Json::object();
  j["token_present"] = s.token_present;
  j["token_expired"] = s.token_expired;
  j["any_agent_ready"] = s.any_agent_ready;
  j["ready"] = s.ready;
  j["claude"] = agent_json(s.claude);
  j["codex"] = agent_json(s.codex);
  j["agy"] = agent_json(s.agy);
  j["gemini"] = agent_json(s.gemini);
  if (s.error) j["error"] = *s.error;
  return j;
}

CliAuthStatus parse_detect(std::string_view raw) {
  // Owns the characters that `rest` and `line` point into, so it has to live as long as the loop.
  const std::string text = text::lossy_utf8(raw);
  std::string_view rest(text);
  while (true) {
    // Walks from the end. For "log\n{...}\n" the first round sees the empty text after the final
    // newline, the second sees the object, and "log" is reached only if the object is not usable.
    auto nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // Lines that do not open with a brace, such as log output, are passed over without being
    // parsed.
    if (!line.empty() && line.front() == '{')
      if (auto s = read_answer(line)) return *s;
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  return CliAuthStatus::failed(kUnparseable);
}

DetectLimits limits() {
  DetectLimits lim;
#ifdef ZK_TEST_BUILD
  if (const char* v = std::getenv("ZK_TEST_AUTH_CHECK_MS"); v && *v) {
    unsigned long a = 0, b = 0;
    // Both numbers are needed; a value such as "500" matches only one and leaves the defaults of
    // 12 s and 20 s.
    if (std::sscanf(v, "%lu,%lu", &a, &b) == 2) lim = {std::chrono::milliseconds(a), std::chrono::milliseconds(b)};
  }
#endif
  return lim;
}

CliAuthStatus detect_uncached(const Locator& locate, const DetectLimits& lim) {
  auto exe = locate();
  if (!exe) {
    zlog::warn(kTarget, "auth detector unavailable — daemon not bundled: {}", exe.error());
    return CliAuthStatus::failed(kNotBundled);
  }
  auto first = run_check(*exe, lim.first);
  // Output without a usable answer is final as well: it yields kUnparseable, not a second run.
  if (first.outcome == Outcome::Ended) return parse_detect(first.out);
  if (first.outcome == Outcome::NotStarted) {
    zlog::warn(kTarget, "sidecar auth-check failed to run: {}", first.error);
    return CliAuthStatus::failed(kSpawnFailed);
  }
  zlog::warn(kTarget,
             "sidecar auth-check exceeded {}s — retrying once with {}s (onefile sidecar unpacks its archive on every "
             "run; see build-daemon.sh)",
             whole_seconds(lim.first), whole_seconds(lim.retry));
  // Asks the locator again, so the retry uses the path that holds now and not the one from before
  // the first wait.
  exe = locate();
  if (!exe) {
    zlog::warn(kTarget, "auth detector unavailable on retry: {}", exe.error());
    return CliAuthStatus::failed(kNotBundled);
  }
  auto second = run_check(*exe, lim.retry);
  if (second.outcome == Outcome::Ended) {
    zlog::info(kTarget, "sidecar auth-check succeeded on retry");
    return parse_detect(second.out);
  }
  if (second.outcome == Outcome::NotStarted) {
    zlog::warn(kTarget, "sidecar auth-check failed to run on retry: {}", second.error);
    return CliAuthStatus::failed(kSpawnFailed);
  }
  zlog::warn(kTarget, "sidecar auth-check exceeded {}s on retry; gating daemon launch", whole_seconds(lim.retry));
  return CliAuthStatus::failed(kTimeout);
}

CliAuthStatus detect_uncached(fw::App& app) {
  return detect_uncached([&app] { return daemon_bin::daemon_path(app); }, limits());
}

// `locate` is called with the mutex held, so it must not call detect or forget_cached_result,
// which would wait for the same mutex. With the default limits the lock can be held for 12 + 20 =
// 32 s, plus the time taken to stop the checks.
CliAuthStatus detect(const Locator& locate, const DetectLimits& lim) {
  auto& g = guard();
  std::lock_guard lk(g.mu);
  // Read after the lock is taken. Read before a long wait, it could lie ahead of `last->at` and
  // give a negative age.
  const auto now = std::chrono::steady_clock::now();
  // The kept result is not tied to `locate` or `lim`: a call with other arguments within the 3 s
  // gets it too.
  if (g.last && now - g.last->at < kReuseFor) {
    zlog::info(kTarget, "auth detect: reusing result from {} ago", duration_text(now - g.last->at));
    return g.last->status;
  }
  CliAuthStatus result = detect_uncached(locate, lim);
  // The clock is read again because the check may outlast kReuseFor; stamped with `now`, a 10 s
  // check would be too old to reuse as soon as it was stored.
  g.last = Cached{std::chrono::steady_clock::now(), result};
  return result;
}

CliAuthStatus detect(fw::App& app) {
  return detect([&app] { return daemon_bin::daemon_path(app); }, limits());
}

void forget_cached_result() {
  auto& g = guard();
  // Waits for a detection in progress, so the result that one stores is dropped as well.
  std::lock_guard lk(g.mu);
  g.last.reset();
}

namespace {

fw::Result<fw::Json> check_cli_auth(run::Call& c) {
  zlog::info(kTarget, "check_cli_auth invoked from webview");
  // The status may be a reused one, so launch_if_ready can be called several times for a single
  // check.
  const CliAuthStatus status = detect(c.app);
  // The page takes a ready answer as "the daemon runs": make it so before
  // the answer goes out.
  daemon_sv::launch_if_ready(c.app, status);
  return to_json(status);
}

}  // namespace

void register_commands() {
  using namespace run::rows;
  run::define({"check_cli_auth", Task, {}}, check_cli_auth);
#ifdef ZK_TEST_BUILD
  // Forgets the kept result, so that a test's next call runs the check.
  run::register_test_command({"test_auth_forget", run::RunMode::Sync, {}}, [](run::Call&) -> fw::Result<fw::Json> {
    forget_cached_result();
    return fw::Json();
  });
#endif
}

}  // namespace auth

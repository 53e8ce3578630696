/*
 * Registers the MCP server script with agent CLIs, archives a tab's native session through the
 * same script, and reports whether the hub answers. The command handlers at the end look up the
 * script path and HOME, then hand them to the free functions above, which do the work and take
 * everything else as arguments. Child processes are run to their end before a function returns,
 * and their output is turned into either a JSON value or a text for the user. The one piece of
 * shared state is the archive deadline.
 */
#include "control/mcp_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "control/cli.h"
#include "control/mcp_hub.h"
#include "control/mcp_script.h"
#include "framework/command.h"
#include "framework/text.h"
#include "platform/login_path.h"
#include "platform/process.h"
#include "platform/strict_json.h"

namespace control {
namespace {

constexpr const char* kNeedTab = "터미널 탭 ID가 필요합니다";
constexpr const char* kNoScript = "MCP 경로 없음";
constexpr const char* kBadScript = "MCP 경로 오류";
constexpr const char* kNoHome = "HOME 없음";
constexpr const char* kNoStart = "원본 snapshot을 시작하지 못했습니다";
constexpr const char* kTimedOut = "원본 snapshot 시간 초과. 원래 세션을 유지했습니다";
constexpr const char* kBadAnswer = "snapshot 검증 응답 오류";
constexpr const char* kFailed = "원본 기록 보존에 실패했습니다";
constexpr const char* kNotSwitched = ". 계정을 전환하지 않았습니다";

constexpr size_t kMaxAnswer = 65'536;
constexpr size_t kMaxErrorOutput = 8'192;
constexpr size_t kMaxDetailChars = 200;

constexpr const char* kUnsupported = "지원하지 않는 MCP 클라이언트";
constexpr const char* kServerName = "zeb-korvane";

long long initial_archive_deadline_ms() {
#ifdef ZK_TEST_BUILD
  // Harness tests of a hanging relay need not wait two minutes.
  if (const char* v = std::getenv("ZK_TEST_ARCHIVE_DEADLINE_MS"); v && *v) return std::atoll(v);
#endif
  return 120'000;
}

// Loaded once per archive run, so a new value applies from the next run on and not to one already
// waiting.
std::atomic<long long> g_archive_deadline_ms{initial_archive_deadline_ms()};

// The casts matter: isspace is undefined for negative values, and bytes of non-ASCII UTF-8 text
// are negative where char is signed.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The relay's own reason, from {"error": "..."} on its standard error.
std::string relay_detail(std::string_view err) {
  // Standard error that is not a single JSON object with a string under "error", such as a Python
  // traceback, gives an empty detail, and archive_native then falls back to its plain message.
  auto parsed = strict_json::parse(trim_ascii(err));
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("error");
  if (it == parsed->end() || !it->is_string()) return {};
  return text::take_chars(trim_ascii(it->get_ref<const std::string&>()), kMaxDetailChars);
}


}  // namespace

fw::Status check_archive_tab(std::string_view tab) {
  // Sizes are in bytes: "terminal" alone passes with 8, "terminal-3" passes, "panel-12345" fails
  // on the prefix. The prefix also means the tab can never begin with a dash and be read by the
  // script as an option.
  if (tab.size() < 8 || tab.size() > 200 || tab.substr(0, 8) != "terminal") return fw::err(fw::ErrorKind::InvalidArgument, kNeedTab);
  return {};
}

fw::Result<fw::Json> archive_native(const std::filesystem::path& script, const std::string& home, const std::string& path,
                                    std::string_view tab) {
  if (!text::is_utf8(script.native())) return fw::err(fw::ErrorKind::InvalidArgument, kBadScript);
  platform::Command cmd;
  cmd.program = "python3";
  cmd.args = {script.native(), "--relay-cli", "archive", std::string(tab)};
  cmd.env = platform::Environment::only({{"HOME", home}, {"PATH", path}});
  cmd.search_path = path;
  cmd.cwd = home;
  platform::RunOptions opts;
  // One byte more than is accepted, so an answer of exactly 65,536 bytes is captured whole and
  // passes, while a longer one shows up as 65,537 bytes or as truncated.
  opts.out.cap = kMaxAnswer + 1;
  opts.err.cap = kMaxErrorOutput;
  opts.deadline = std::chrono::milliseconds(g_archive_deadline_ms.load());
  opts.kind = "relay archive";
  auto run = platform::run(cmd, opts);
  if (!run) return fw::err(fw::ErrorKind::Io, kNoStart);
  // Looked at before the exit status, which says something about the archive only when the process
  // was waited for to its own end.
  if (run->timed_out || !run->wait_error.empty()) return fw::err(fw::ErrorKind::Busy, kTimedOut);
  if (run->status.success()) {
    // A cut-off answer is not the record the relay meant to give.
    if (run->out_truncated || run->out.size() > kMaxAnswer) return fw::err(kBadAnswer);
    auto parsed = strict_json::parse(trim_ascii(run->out));
    if (!parsed) return fw::err(kBadAnswer);
    return std::move(parsed.value());
  }
  // With {"error": "no session"} on standard error the text becomes kFailed, then "(no session)",
  // then kNotSwitched; without a usable reason the parentheses are left out.
  std::string detail = relay_detail(run->err);
  if (detail.empty()) return fw::err(std::string(kFailed) + kNotSwitched);
  return fw::err(std::string(kFailed) + "(" + detail + ")" + kNotSwitched);
}

std::optional<std::vector<CliLine>> registration_lines(std::string_view provider, const std::string& script) {
  const std::string name = kServerName;
  // The removal has to precede the add, and the add has to stay last, because register_with
  // reports only the final line. The "--" keeps the CLI from reading the server's command line as
  // its own options.
  if (provider == "claude")
    return std::vector<CliLine>{{"claude", {"mcp", "remove", "-s", "user", name}},
                                {"claude", {"mcp", "add", "-s", "user", name, "--", "/usr/bin/env", "python3", script}}};
  if (provider == "codex")
    return std::vector<CliLine>{{"codex", {"mcp", "add", name, "--", "/usr/bin/env", "python3", script}}};
  if (provider == "gemini")
    return std::vector<CliLine>{{"gemini", {"mcp", "add", "-s", "user", name, "/usr/bin/env", "python3", script}}};
  if (provider == "agy")
    return std::vector<CliLine>{{"agy", {"mcp", "add", "-t", "stdio", name, "/usr/bin/env", "python3", script}}};
  // An empty optional, not an empty list: register_with then refuses before it runs anything, and
  // its loop can count on at least one line.
  return std::nullopt;
}

fw::Result<std::string> register_with(std::string_view provider, const std::filesystem::path& script) {
  auto lines = registration_lines(provider, text::lossy_utf8(script.native()));
  if (!lines) return fw::err(fw::ErrorKind::InvalidArgument, kUnsupported);
  // Claude Code refuses to add a name it already has, so an earlier
  // registration (perhaps of another script path) is removed first; when
  // there is none the removal fails, which is fine.
  CliOutput last;
  // Each run overwrites the previous result, so a failed removal for claude leaves no trace once
  // the add has succeeded.
  for (const auto& line : *lines) last = cli(line.program, line.args);
  if (!last.success) return fw::err(last.text);
  return last.text;
}

bool claude_has_server() { return cli("claude", {"mcp", "get", kServerName}).success; }

fw::Json hub_ready(const std::string& home) {
  bool configured = mcp_hub::configured(home);
  return fw::Json{{"configured", configured}, {"ok", configured && mcp_hub::health().has_value()}};
}

void register_mcp_commands() {
  using namespace run::rows;
  run::define({"mcp_install", Blocking, {opt("provider", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    // The CLI is registered with the script as this application carries it,
    // even when the registration is then refused.
    write_mcp_script(c.app);
    auto script = mcp_script_path();
    if (!script) return fw::err(fw::ErrorKind::NotFound, kNoHome);
    // A call without a provider registers with Claude Code; an unknown name is passed on and
    // refused by register_with.
    std::string provider = c.opt_str("provider").value_or("claude");
    auto out = register_with(provider, *script);
    if (!out) return out.failure();
    return fw::Json(std::move(out.value()));
  });
  run::define({"mcp_status", Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return fw::Json(claude_has_server());
  });
  run::define({"term_archive_native", Blocking, {req("tab", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    std::string tab = c.str("tab");
    // The tab is checked first, so a bad one is refused before any path is looked up or process
    // started.
    ZK_TRY(check_archive_tab(tab));
    // Unlike mcp_install, this does not write the script again; it relies on the copy already on
    // disk.
    auto script = mcp_script_path();
    if (!script) return fw::err(fw::ErrorKind::NotFound, kNoScript);
    const char* home = std::getenv("HOME");
    if (!home) return fw::err(fw::ErrorKind::NotFound, kNoHome);
    return archive_native(*script, home, env_path::user_path(), tab);
  });
  run::define({"mcp_hub_ready", Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    const char* home = std::getenv("HOME");
    if (!home) return fw::err(fw::ErrorKind::NotFound, kNoHome);
    return hub_ready(home);
  });
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_hub_port(int port) { mcp_hub::testing::set_port(port); }
void set_archive_deadline(std::chrono::milliseconds d) { g_archive_deadline_ms = d.count(); }
}  // namespace testing
#endif

}  // namespace control

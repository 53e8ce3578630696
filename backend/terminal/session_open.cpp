#include "terminal/session_open.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/login_path.h"
#include "platform/utf8_locale.h"
#include "terminal/company_worker.h"
#include "terminal/saved_sessions.h"
#include "terminal/session_base64.h"
#include "terminal/session_pipeline.h"
#include "terminal/tab_rc.h"
#include "terminal/terminal_state.h"
#include "terminal/trust_sync.h"

extern char** environ;

namespace terminal {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoAccountText = "Claude 계정 설정 폴더가 없습니다. 계정 경로를 확인하세요.";
constexpr const char* kOutputStoppedText = "PTY 출력이 중단되었습니다. 다시 시작해 주세요.";

constexpr const char* kNulInCwd = "cwd contains a NUL byte";

// Reports bash's working folder as OSC 7 ("%" written as "%25", so that the
// reader's percent-decoding gives the folder back).
constexpr const char* kReportFolder = R"(printf '\033]7;file://%s%s\033\\' "${HOSTNAME:-}" "${PWD//\%/%25}")";
constexpr const char* kNulInAccount = "claudeConfigDir contains a NUL byte";

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only when nothing at all is there: a dangling link or a file stays as it
// is and the open fails as before.
void make_default_account_folder(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) return;
  (void)::mkdir(folder.c_str(), 0700);
}

class EnvBuilder {
 public:
  EnvBuilder() {
    for (char** e = environ; e && *e; ++e) entries_.emplace_back(*e);
  }
  bool has(std::string_view name) const { return find(name) != entries_.end(); }
  std::optional<std::string> get(std::string_view name) const {
    auto it = find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->substr(name.size() + 1);
  }
  void set(std::string_view name, std::string_view value) {
    std::string entry = fmt::format("{}={}", name, value);
    if (auto it = find(name); it != entries_.end()) *it = std::move(entry);
    else entries_.push_back(std::move(entry));
  }
  void remove(std::string_view name) {
    std::erase_if(entries_, [&](const std::string& e) { return name_of(e) == name; });
  }
  template <class Pred>
  void remove_if(Pred pred) {
    std::erase_if(entries_, [&](const std::string& e) { return pred(name_of(e)); });
  }
  std::vector<std::string> take() { return std::move(entries_); }

 private:
  static std::string_view name_of(const std::string& e) {
    return std::string_view(e).substr(0, e.find('='));
  }
  std::vector<std::string>::iterator find(std::string_view name) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return name_of(e) == name; });
  }
  std::vector<std::string>::const_iterator find(std::string_view name) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return name_of(e) == name; });
  }
  std::vector<std::string> entries_;
};

std::optional<std::string> passwd_shell() {
  struct passwd pw, *res = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) != 0 || !res || !res->pw_shell ||
      !*res->pw_shell)
    return std::nullopt;
  return std::string(res->pw_shell);
}

// Names of variables that an enclosing Claude Code session sets for its own
// children; a tab must not look like one of them.
bool is_claude_code_variable(std::string_view name) {
  if (!valid_utf8(name)) return false;
  return name == "CLAUDECODE" || (name.size() >= 12 && name.substr(0, 12) == "CLAUDE_CODE_");
}

TermInfo reattach_info(const std::string& id, const Session& s) {
  TermInfo info;
  info.id = id;
  info.shell = s.shell;
  info.cwd = s.cwd;
  info.created = false;
  ScrollbackCopy copy = copy_scrollback(*s.scrollback);
  info.snapshot = base64_encode(copy.buf);
  info.seq = copy.seq;
  info.resume = nullptr;
  info.claude_config_dir = s.claude_config_dir.native();
  return info;
}

// The login profile may take seconds, and the PATH probe runs it in full:
// until the probe has answered, a tab starts with this process's PATH and the
// managed folders. Its shell is a login shell that reads the same profile, so
// it ends up with the PATH the probe would have given.
std::string tab_path() {
  if (auto ready = env_path::user_path_if_ready()) return *ready;
  env_path::warm();
  const char* own = std::getenv("PATH");
  return env_path::merge_managed_dirs(own && *own ? own : "/usr/bin:/bin", env_path::managed_dirs());
}

struct NewTab {
  std::string shell;
  std::string cwd;
  fs::path account;
  std::optional<std::string> company_token;
};

// Starts the shell and the tab's threads. Runs under the session lock, so
// that a waiter whose shell ends at once finds the session in the map.
fw::Result<std::unique_ptr<Session>> start_session(const std::shared_ptr<TerminalState>& state, const OpenRequest& req,
                                                   const NewTab& tab, uint64_t generation, EmitFn emit,
                                                   std::function<void()> await_room, EmitBytesFn emit_bytes) {
  std::string path = tab_path();
  auto pair = platform::pty::Pair::open({req.rows, req.cols});
  if (!pair) return fw::err("openpty 실패: " + pair.error());

  // The login profile may set PATH afresh: the shell adds the managed
  // folders after it has run.
  const ShellStart start = shell_start(tab.shell, tab_path_dirs(), default_rc_root());
  platform::pty::SpawnSpec spec;
  spec.program = tab.shell;
  spec.args = start.args;
  spec.cwd = tab.cwd;
  spec.env = tab_environment(tab.account, path, tab.company_token);
  for (const auto& [name, value] : start.env) {
    const std::string prefix = name + "=";
    std::erase_if(spec.env, [&](const std::string& e) { return e.starts_with(prefix); });
    spec.env.push_back(prefix + value);
  }
  auto child = pair->spawn(spec);
  if (!child) return fw::err(fmt::format("셸 실행 실패({}): {}", tab.shell, child.error()));
  auto reader = pair->reader();
  if (!reader) return fw::err("PTY reader 확보 실패: " + reader.error());
  auto writer = pair->writer();
  if (!writer) return fw::err("PTY writer 확보 실패: " + writer.error());

  auto session = std::make_unique<Session>();
  session->shell = tab.shell;
  session->cwd = tab.cwd;
  session->claude_config_dir = tab.account;
  session->pid = static_cast<uint32_t>(child->pid());
  session->killer = child->killer();
  session->master = pair->take_master();
  session->scrollback = std::make_shared<fw::Mutex<Scrollback>>();
  session->generation = generation;

  auto input = TabInput::start(std::move(*writer), req.id);
  if (!input) return fw::err("PTY writer 확보 실패: " + input.error());
  session->writer = std::move(*input);

  TabThreads threads{std::move(emit), state, req.id, generation};
  threads.await_room = std::move(await_room);
  threads.emit_bytes = std::move(emit_bytes);
  // From here on only this tab reports output under the id.
  {
    auto gates = state->output_gates.lock_ignore_poison();
    auto& newest = (*gates)[req.id];
    if (newest) newest->close();
    newest = threads.gate;
  }
  auto shared_reader = std::make_shared<platform::pty::Reader>(std::move(*reader));
  ZK_TRY(spawn_reader(threads, [shared_reader](char* buf, size_t cap, size_t& n) { return shared_reader->read(buf, cap, n); },
                      session->scrollback));
  auto owned_child = std::make_shared<platform::pty::Child>(std::move(*child));
  ZK_TRY(spawn_waiter(threads, [owned_child]() -> std::optional<uint32_t> {
    auto st = owned_child->wait();
    if (!st) return std::nullopt;
    return st->exit_code();
  }));
  return session;
}

}  // namespace

std::string resolve_cwd(const std::optional<std::string>& requested) {
  std::string home = default_cwd();
  std::string candidate;
  if (!requested || requested->empty() || *requested == "~") {
    candidate = home;
  } else if (requested->compare(0, 2, "~/") == 0) {
    std::string base = home;
    while (!base.empty() && base.back() == '/') base.pop_back();
    candidate = base + "/" + requested->substr(2);
  } else {
    candidate = *requested;
  }
  return is_dir(candidate) ? candidate : home;
}

std::vector<std::string> tab_environment(const fs::path& account_dir, const std::string& path,
                                         const std::optional<std::string>& company_token) {
  EnvBuilder env;
  if (!env.has("SHELL"))
    if (auto sh = passwd_shell()) env.set("SHELL", *sh);
  env.set("PATH", path);
  env.set("TERM", "xterm-256color");
  env.set("COLORTERM", "truecolor");
  env.set("TERM_PROGRAM", "Zeb-Korvane");
  // The tab remembers the folder its shell reports (OSC 7) and reopens there
  // after a restart. bash reports nothing by itself: it runs this before each
  // prompt, ahead of any prompt command the user already had.
  {
    std::string report = kReportFolder;
    if (auto own = env.get("PROMPT_COMMAND"); own && !own->empty()) report += "; " + *own;
    env.set("PROMPT_COMMAND", report);
  }
  if (same_folder(account_dir, default_claude_config_dir())) env.remove("CLAUDE_CONFIG_DIR");
  else env.set("CLAUDE_CONFIG_DIR", account_dir.native());
  env.remove_if(is_claude_code_variable);
  if (company_token) {
    env.remove("ANTHROPIC_API_KEY");
    env.remove("ANTHROPIC_AUTH_TOKEN");
    env.set("CLAUDE_CODE_OAUTH_TOKEN", *company_token);
  }
  std::vector<std::string> entries = env.take();
  // The shell's line editor and every command line typed into the tab carry
  // the person's text: they need a UTF-8 character set.
  platform::ensure_utf8_locale(entries);
  return entries;
}

fw::Result<TermInfo> open_tab(const std::shared_ptr<TerminalState>& state, const OpenRequest& req, EmitFn emit,
                              std::function<void()> await_room, EmitBytesFn emit_bytes) {
  if (req.id.size() > kMaxTabId) return fw::err(kTabIdTooLong);
  // A path goes to the system as a C string: a NUL would cut it short and
  // open another folder than the one asked for.
  if (req.cwd && req.cwd->find('\0') != std::string::npos) return fw::err(kNulInCwd);
  if (req.claude_config_dir && req.claude_config_dir->find('\0') != std::string::npos)
    return fw::err(kNulInAccount);

  // The account folder. The default one is made when it is missing, so that
  // someone who has never run Claude can still open a plain shell; a folder
  // the request names must exist.
  std::string folder = req.claude_config_dir.value_or("");
  if (folder.empty()) {
    folder = default_claude_config_dir().native();
    if (!folder.empty() && folder[0] == '/') make_default_account_folder(folder);
  }
  if (folder.empty() || folder[0] != '/' || !is_dir(folder)) return fw::err(kNoAccountText);
  fw::Status linked = company_worker::ensure_shared_history(folder);
  ZK_TRY(linked);
  std::error_code ec;
  fs::path account = fs::canonical(folder, ec);
  if (ec) return fw::err("Claude 계정 설정 폴더 확인 실패: " + ec.message());
  account = strip_verbatim_prefix(account);
  fs::path worker = company_worker::config_dir();
  bool is_company = same_path(account, worker) || same_path(folder, worker);

  NewTab tab;
  tab.shell = env_path::login_shell();
  tab.cwd = resolve_cwd(cwd_for_restore(req));
  tab.account = account;
  trust_sync::sync(account, tab.cwd);

  // The company token comes from the keychain, which may take seconds: it
  // is fetched without the session lock, and only when the tab is not live
  // (a live tab re-attaches without it).
  std::optional<fw::Result<std::string>> token;
  for (;;) {
    {
      auto g = state->sessions.lock();
      if (!g) return fw::err(g.error());
      auto& map = **g;
      if (auto it = map.find(req.id); it != map.end()) {
        if (it->second->output_stopped) return fw::err(kOutputStoppedText);
        // The page that joins starts from the snapshot: whatever an earlier
        // page still owed an acknowledgement for is in it.
        state->rejoin_output(req.id);
        return reattach_info(req.id, *it->second);
      }
      if (!is_company || token) {
        if (is_company) {
          if (!token->ok()) return fw::err(token->error());
          tab.company_token = token->value();
        }
        uint64_t generation = ++state->generation;
        auto session = start_session(state, req, tab, generation, std::move(emit), std::move(await_room),
                                     std::move(emit_bytes));
        if (!session) return fw::err(session.error());
        map.emplace(req.id, std::move(*session));
        break;
      }
    }
    token = company_worker::keychain_token();
  }

  TermInfo info;
  info.id = req.id;
  info.shell = tab.shell;
  info.cwd = tab.cwd;
  info.created = true;
  info.seq = 0;
  info.resume = nullptr;
  info.claude_config_dir = account.native();
  restore_saved(*state, req, info);
  return info;
}

}  // namespace terminal

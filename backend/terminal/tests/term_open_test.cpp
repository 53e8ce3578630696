// The pieces of tab opening that depend only on the environment and the
// file system; the whole command runs through the harness in
// term_tabs_e2e_test.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/process.h"
#include "terminal/company_worker.h"
#include "terminal/session.h"
#include "terminal/session_base64.h"
#include "terminal/session_open.h"
#include "terminal/terminal_state.h"

namespace fs = std::filesystem;
using namespace terminal;

namespace {

// Sets variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string temp_dir() {
  char t[] = "/tmp/zk.XXXXXX";
  return fs::canonical(::mkdtemp(t)).string();
}

std::optional<std::string> lookup(const std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& e : env)
    if (e.compare(0, name.size() + 1, name + "=") == 0) {
      EXPECT_FALSE(found.has_value()) << name << " appears twice";
      found = e.substr(name.size() + 1);
    }
  return found;
}

}  // namespace

TEST(TermOpen, WorkingFolderRules) {
  std::string home = temp_dir();
  fs::create_directories(home + "/proj/sub");
  std::ofstream(home + "/file.txt") << "x";
  EnvGuard env;
  struct Case {
    std::optional<std::string> home;  // HOME for the case
    std::optional<std::string> cwd;
    std::string want;
  };
  std::vector<Case> cases = {
      {home, std::nullopt, home},
      {home, "", home},
      {home, "~", home},
      {home, "~/proj", home + "/proj"},
      {home + "///", "~/proj/sub", home + "/proj/sub"},  // no double slash
      {home, home + "/proj", home + "/proj"},
      {home, home + "/file.txt", home},    // a file is not a folder
      {home, home + "/missing", home},
      {std::nullopt, home + "/missing", "/"},
      {std::nullopt, "~", "/"},
      {home, "~other", home},  // only "~" and "~/" are expanded
  };
  for (const auto& c : cases) {
    env.set("HOME", c.home);
    EXPECT_EQ(resolve_cwd(c.cwd), c.want) << "HOME=" << c.home.value_or("(unset)") << " cwd=" << c.cwd.value_or("(none)");
  }
  fs::remove_all(home);
}

TEST(TermOpen, DefaultFoldersFollowHome) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  env.set("USERPROFILE", "/profile");
  EXPECT_EQ(default_claude_config_dir(), "/home/u/.claude");
  EXPECT_EQ(default_cwd(), "/home/u");
  EXPECT_EQ(company_worker::config_dir(), "/home/u/.claude-company-worker");
  env.set("HOME", "");
  EXPECT_EQ(default_claude_config_dir(), "/profile/.claude");
  env.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(default_claude_config_dir(), ".claude");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(default_cwd(), "/");
  env.set("HOME", "/bad\xff");
  EXPECT_EQ(default_cwd(), "/");
}

TEST(TermOpen, PathHelpers) {
  EXPECT_TRUE(same_path("/a/b", "/a/b"));
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/c"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  EXPECT_FALSE(same_path("/a/../b", "/b")) << "no resolution of .. by text";

  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:"), "\\\\?\\C:") << "too short";
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\1:\\x"), "\\\\?\\1:\\x");
  EXPECT_EQ(strip_verbatim_prefix("/home/u"), "/home/u");

  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("\xEA\xB0"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("가"), "가");
}

TEST(TermOpen, TabEnvironment) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  env.set("CLAUDECODE", "1");
  env.set("CLAUDE_CODE_ENTRYPOINT", "cli");
  env.set("CLAUDE_CODE_SSE_PORT", "1234");
  env.set("CLAUDE_CODEX", "kept");  // not the prefix "CLAUDE_CODE_"
  env.set("CLAUDE_CONFIG_DIR", "/from/app");
  env.set("ANTHROPIC_API_KEY", "sk-app");
  env.set("ANTHROPIC_AUTH_TOKEN", "tok-app");
  env.set("TERM", "dumb");
  env.set("SHELL", std::nullopt);
  env.set("ZK_UNRELATED", "stays");

  struct Case {
    const char* name;
    fs::path account;
    std::optional<std::string> token;
    std::optional<std::string> config_dir;
  };
  std::vector<Case> cases = {
      {"default account", "/home/u/.claude", std::nullopt, std::nullopt},
      {"default account, other spelling", "/home/u//.claude/", std::nullopt, std::nullopt},
      {"other account", "/home/u/.claude-work", std::nullopt, "/home/u/.claude-work"},
      {"company worker", "/home/u/.claude-company-worker", "sk-ant-oat01-token", "/home/u/.claude-company-worker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = tab_environment(c.account, "/login/bin:/usr/bin", c.token);
    EXPECT_EQ(lookup(e, "PATH"), "/login/bin:/usr/bin");
    EXPECT_EQ(lookup(e, "TERM"), "xterm-256color");
    EXPECT_EQ(lookup(e, "COLORTERM"), "truecolor");
    EXPECT_EQ(lookup(e, "TERM_PROGRAM"), "Zeb-Korvane");
    EXPECT_EQ(lookup(e, "CLAUDE_CONFIG_DIR"), c.config_dir);
    EXPECT_EQ(lookup(e, "CLAUDECODE"), std::nullopt);
    EXPECT_EQ(lookup(e, "CLAUDE_CODE_ENTRYPOINT"), std::nullopt);
    EXPECT_EQ(lookup(e, "CLAUDE_CODE_SSE_PORT"), std::nullopt);
    EXPECT_EQ(lookup(e, "CLAUDE_CODEX"), "kept");
    EXPECT_EQ(lookup(e, "ZK_UNRELATED"), "stays");
    EXPECT_TRUE(lookup(e, "SHELL").has_value()) << "SHELL comes from the password database when missing";
    EXPECT_EQ(lookup(e, "CLAUDE_CODE_OAUTH_TOKEN"), c.token);
    EXPECT_EQ(lookup(e, "ANTHROPIC_API_KEY"), c.token ? std::nullopt : std::optional<std::string>("sk-app"));
    EXPECT_EQ(lookup(e, "ANTHROPIC_AUTH_TOKEN"), c.token ? std::nullopt : std::optional<std::string>("tok-app"));
  }
  env.set("SHELL", "/bin/custom");
  EXPECT_EQ(lookup(tab_environment("/home/u/.claude", "/p", std::nullopt), "SHELL"), "/bin/custom");
}

// The tab's shell tells the page its folder before each prompt, so that a
// restarted tab opens where it was left; a prompt command of the user's own
// still runs after it.
TEST(TermOpen, TheShellReportsItsFolder) {
  EnvGuard env;
  const fs::path dir = fs::path(temp_dir()) / "a b%c";
  fs::create_directories(dir);
  const std::string report = "\x1b]7;file://h" + dir.parent_path().string() + "/a b%25c\x1b\\";
  struct Case {
    const char* name;
    std::optional<std::string> own;
    std::string out;
  };
  for (const Case& c : {Case{"no prompt command of the user's", std::nullopt, report},
                        Case{"the user's own prompt command", "echo own", report + "own\n"}}) {
    SCOPED_TRACE(c.name);
    env.set("PROMPT_COMMAND", c.own);
    auto pc = lookup(tab_environment("/home/u/.claude", "/usr/bin:/bin", std::nullopt), "PROMPT_COMMAND");
    ASSERT_TRUE(pc.has_value());
    platform::Command cmd;
    cmd.program = "/bin/bash";
    cmd.args = {"-c", "HOSTNAME=h; eval \"$PROMPT_COMMAND\""};
    cmd.env = platform::Environment::only({{"PROMPT_COMMAND", *pc}, {"PATH", "/usr/bin:/bin"}});
    cmd.cwd = dir;
    auto r = platform::run(cmd, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, c.out);
  }
  fs::remove_all(dir.parent_path());
}

TEST(TermOpen, ShellAndConfigOfLiveAndUnknownTabs) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  TerminalState st;
  auto s = std::make_unique<Session>();
  s->pid = 4242;
  s->claude_config_dir = "/home/u/.claude-work";
  st.sessions.lock_ignore_poison()->emplace("term:a", std::move(s));
  auto live = st.shell_and_config("term:a");
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->first, 4242u);
  EXPECT_EQ(live->second, "/home/u/.claude-work");
  auto unknown = st.shell_and_config("term:b");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->first.has_value());
  EXPECT_EQ(unknown->second, "/home/u/.claude");
  st.sessions.lock_ignore_poison().poison();
  auto poisoned = st.shell_and_config("term:a");
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

TEST(TermOpen, TermInfoKeysInOrder) {
  TermInfo info;
  info.id = "term:a";
  info.shell = "/bin/bash";
  info.cwd = "/home/u";
  info.created = true;
  info.resume = nullptr;
  info.claude_config_dir = "/home/u/.claude\xff";
  EXPECT_EQ(info.to_json().dump(),
            R"({"id":"term:a","shell":"/bin/bash","cwd":"/home/u","created":true,"snapshot":"","seq":0,)"
            R"("restored":"","resume":null,"claudeConfigDir":"/home/u/.claude�"})");
}

TEST(TermOpen, CompanyTokenIsFetchedWithoutTheSessionLock) {
  EnvGuard env;
  const std::string home = temp_dir();
  env.set("HOME", home);
  env.set("XDG_DATA_HOME", home + "/data");
  const fs::path worker = company_worker::config_dir();
  fs::create_directories(fs::path(home) / ".claude");
  fs::create_directories(worker);

  // A "keyring" that takes connections and never answers: the token look-up
  // runs into its deadline.
  int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string bus_path = home + "/bus";
  std::strcpy(addr.sun_path, bus_path.c_str());
  ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(bus, 8), 0);
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path);

  auto state = std::make_shared<TerminalState>();
  {
    auto live = std::make_unique<Session>();
    live->shell = "/bin/bash";
    live->cwd = home;
    live->claude_config_dir = worker;
    live->scrollback = std::make_shared<fw::Mutex<Scrollback>>();
    live->scrollback->lock_ignore_poison()->append("live output");
    state->sessions.lock_ignore_poison()->emplace("term:live", std::move(live));
  }
  auto request = [&](const std::string& id) {
    OpenRequest req;
    req.id = id;
    req.restore = false;
    req.claude_config_dir = worker.string();
    return req;
  };
  auto no_emit = [](const std::string&, const fw::Json&) {};

  // A live company-worker tab re-attaches without asking the keychain.
  auto again = open_tab(state, request("term:live"), no_emit);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->seq, 1u);
  EXPECT_EQ(again->snapshot, base64_encode("live output"));
  EXPECT_LT(::accept4(bus, nullptr, nullptr, SOCK_CLOEXEC), 0) << "the keychain was asked for a live tab";

  // A new one asks the keychain; meanwhile the session lock is free.
  std::atomic<bool> returned{false};
  std::optional<fw::Result<TermInfo>> opened;
  std::thread opener([&] {
    opened = open_tab(state, request("term:new"), no_emit);
    returned = true;
  });
  pollfd p{bus, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "the token look-up never reached the keyring";
  int conn = ::accept4(bus, nullptr, nullptr, SOCK_CLOEXEC);
  {
    auto g = state->sessions.lock();
    ASSERT_TRUE(g);
    EXPECT_FALSE(returned.load()) << "the session lock was held while the keychain was asked";
  }
  opener.join();
  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->ok());
  EXPECT_EQ(opened->error(), "회사 작업자 키링 조회 시간 초과");
  auto g = state->sessions.lock_ignore_poison();
  EXPECT_EQ(g->size(), 1u) << "a failed token leaves no session behind";
  EXPECT_TRUE(g->count("term:live"));
  if (conn >= 0) ::close(conn);
  ::close(bus);
  fs::remove_all(home);
}

TEST(TermOpen, LiveTabWhoseOutputStoppedIsNotReattached) {
  EnvGuard env;
  const std::string home = temp_dir();
  env.set("HOME", home);
  env.set("XDG_DATA_HOME", home + "/data");
  fs::create_directories(fs::path(home) / ".claude");
  auto state = std::make_shared<TerminalState>();
  auto stopped = std::make_unique<Session>();
  stopped->scrollback = std::make_shared<fw::Mutex<Scrollback>>();
  stopped->output_stopped = true;
  state->sessions.lock_ignore_poison()->emplace("term:s", std::move(stopped));
  OpenRequest req;
  req.id = "term:s";
  req.restore = false;
  auto r = open_tab(state, req, [](const std::string&, const fw::Json&) {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PTY 출력이 중단되었습니다. 다시 시작해 주세요.");
  EXPECT_EQ(state->sessions.lock_ignore_poison()->size(), 1u) << "the stopped session stays until it is closed";
  fs::remove_all(home);
}

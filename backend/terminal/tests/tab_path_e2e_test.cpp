// A tab's PATH after the person's login profile has run, read from real
// shells on real pseudo-terminals through the zebk-ipc harness: the
// application's bin folders are on it whatever the profile does to PATH, and
// it is the PATH the set-up's probe works with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/login_path.h"
#include "platform/process.h"
#include "terminal/session_base64.h"
#include "testing/ipc_client.h"

using namespace zk_test;
namespace fs = std::filesystem;

namespace {

std::string unb64(const Json& v) { return *terminal::base64_decode(v.get<std::string>()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& p, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct Home {
  fs::path dir;
  Home() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / ".claude");
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string local() const { return (dir / ".local/bin").string(); }
  std::string node() const { return (dir / ".aikorvane/node/bin").string(); }
};

// What the login shell alone makes of PATH in this home (the profile's
// PATH), asked the way the set-up's probe asks it.
std::string login_path_of(const std::string& shell, const fs::path& home) {
  platform::Command cmd;
  cmd.program = shell;
  cmd.args = {"-lic", "printf '\\0%s' \"$PATH\""};
  cmd.new_session = true;
  cmd.env.inherit = false;
  cmd.env.set = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"SHELL", shell}};
  platform::RunOptions o;
  o.deadline = std::chrono::seconds(30);
  o.err.capture = false;
  auto r = platform::run(cmd, o);
  if (!r) return "?";
  auto path = env_path::detail::parse_probe_output(r->out);
  return path.value_or("?");
}

// Opens a tab with `shell` as the person's shell in `home`, writes PATH and
// what `command -v claude` finds into files, and returns them.
struct TabReport {
  std::string path, claude;
};
TabReport tab_report(const std::string& shell, const Home& home) {
  IpcClient::Options o;
  o.set_env = {{"HOME", home.dir.string()},
               {"XDG_DATA_HOME", (home.dir / ".local/share").string()},
               {"SHELL", shell},
               {"PATH", "/usr/bin:/bin"}};
  o.unset_env = {"CLAUDE_CONFIG_DIR", "ZDOTDIR"};
  IpcClient ipc(o);
  Json r = ipc.call("term_open",
                    {{"id", "term:p"}, {"cwd", home.dir.string()}, {"cols", 200}, {"rows", 30}, {"restore", false}});
  EXPECT_TRUE(r.contains("ok")) << r.dump();
  const fs::path out = home.dir / "path.txt", found = home.dir / "claude.txt", done = home.dir / "done";
  const std::string line = "printf '%s' \"$PATH\" > " + out.string() + "; command -v claude > " + found.string() +
                           "; : > " + done.string() + "\r";
  EXPECT_TRUE(ipc.call("term_write", {{"id", "term:p"}, {"data", terminal::base64_encode(line)}}).contains("ok"));
  const bool finished = wait_for([&] { return fs::exists(done); });
  std::string shown;
  for (auto& p : ipc.events_named("term-output")) shown += unb64(p["data"]);
  EXPECT_TRUE(finished) << shown;
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  return {slurp(out), trim(slurp(found))};
}

struct Case {
  const char* name;
  const char* shell;
  // Start-up files of the home (relative path, text).
  std::vector<std::pair<std::string, std::string>> files;
  // The PATH the tab must end with, "$H" standing for the home; empty: the
  // login shell's own PATH with the folders merged in, as the set-up sees it.
  std::string want;
};

std::string expand(std::string s, const fs::path& home) {
  for (size_t at; (at = s.find("$H")) != std::string::npos;) s.replace(at, 2, home.string());
  return s;
}

TEST(TabPath, TheManagedFoldersAreOnEveryTabsPathAfterTheProfile) {
  const Case cases[] = {
      {"no profile at all", "/bin/bash", {}, ""},
      {"a profile that sets PATH afresh", "/bin/bash", {{".profile", "PATH=/usr/bin:/bin\n"}},
       "$H/.local/bin:$H/.aikorvane/node/bin:/usr/bin:/bin"},
      {"a profile that puts its own folder first", "/bin/bash",
       {{".bash_profile", "PATH=\"$HOME/mine:$PATH\"\n"}, {".profile", "PATH=/nowhere\n"}}, ""},
      {"a profile that already has one of them, last", "/bin/bash",
       {{".profile", "PATH=/usr/local/bin:/usr/bin:/bin:$HOME/.local/bin\n"}},
       "$H/.aikorvane/node/bin:/usr/local/bin:/usr/bin:/bin:$H/.local/bin"},
      {"zsh whose profile sets PATH afresh", "/usr/bin/zsh", {{".zprofile", "PATH=/usr/bin:/bin\n"}},
       "$H/.local/bin:$H/.aikorvane/node/bin:/usr/bin:/bin"},
      // zsh's profile leaves PATH alone: this one starts it afresh, so that
      // the tab's own starting PATH does not count.
      {"zsh with its files in a ZDOTDIR of its own, whose rc puts its folder first", "/usr/bin/zsh",
       {{".zshenv", "ZDOTDIR=$HOME/zdot\n"},
        {"zdot/.zprofile", "PATH=/usr/bin:/bin\n"},
        {"zdot/.zshrc", "PATH=$HOME/mine:$PATH\n"}},
       "$H/mine:$H/.local/bin:$H/.aikorvane/node/bin:/usr/bin:/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.shell)) {
      ADD_FAILURE() << c.shell << " is missing (make deps installs it)";
      continue;
    }
    Home home;
    for (const auto& [file, text] : c.files) put(home.dir / file, text);
    // The CLI the set-up installed, where its installer puts it.
    put(home.dir / ".local/bin/claude", "#!/bin/sh\n", 0755);

    const TabReport tab = tab_report(c.shell, home);
    const std::vector<std::string> ours = {home.local(), home.node()};
    const std::string want = !c.want.empty() ? expand(c.want, home.dir)
                                     : env_path::merge_managed_dirs(login_path_of(c.shell, home.dir), ours);
    EXPECT_EQ(tab.path, want);
    EXPECT_EQ(tab.claude, home.local() + "/claude");
    // The probe's PATH with the folders that exist merged in is what the
    // set-up looks programs up on; with both folders there it is the tab's.
    fs::create_directories(home.node());
    EXPECT_EQ(env_path::merge_managed_dirs(login_path_of(c.shell, home.dir), ours), tab.path);
  }
}

// A CLI the set-up installs while a tab is open is found in that tab: its
// folder is on PATH before it exists.
TEST(TabPath, AFolderMadeAfterTheTabOpenedIsSearched) {
  Home home;
  IpcClient::Options o;
  o.set_env = {{"HOME", home.dir.string()},
               {"XDG_DATA_HOME", (home.dir / ".local/share").string()},
               {"SHELL", "/bin/bash"}};
  o.unset_env = {"CLAUDE_CONFIG_DIR"};
  IpcClient ipc(o);
  ASSERT_TRUE(ipc.call("term_open", {{"id", "term:late"}, {"cwd", home.dir.string()}, {"cols", 200}, {"rows", 30},
                                     {"restore", false}})
                  .contains("ok"));
  const fs::path first = home.dir / "first";
  const std::string probe = "echo started > " + first.string() + "\r";
  ASSERT_TRUE(ipc.call("term_write", {{"id", "term:late"}, {"data", terminal::base64_encode(probe)}}).contains("ok"));
  ASSERT_TRUE(wait_for([&] { return fs::exists(first); }));

  put(home.dir / ".aikorvane/node/bin/codex", "#!/bin/sh\necho codex-ran\n", 0755);
  const fs::path found = home.dir / "codex.txt";
  const std::string line = "codex > " + found.string() + "\r";
  ASSERT_TRUE(ipc.call("term_write", {{"id", "term:late"}, {"data", terminal::base64_encode(line)}}).contains("ok"));
  EXPECT_TRUE(wait_for([&] { return slurp(found) == "codex-ran\n"; })) << slurp(found);
}

}  // namespace

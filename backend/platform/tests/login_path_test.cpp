#include "platform/login_path.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "framework/log.h"

namespace fs = std::filesystem;
using env_path::detail::launcher_filter;
using env_path::detail::parse_probe_output;

namespace {

std::mutex g_log_mu;
std::vector<std::string> g_log;

void capture_log(zlog::Level level, std::string_view target, std::string_view message) {
  if (level != zlog::Level::Warn || target != "zeb_korvane_desktop_lib::env_path") return;
  std::lock_guard lock(g_log_mu);
  g_log.emplace_back(message);
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A temporary HOME and a controlled environment; every variable the module
// reads is restored afterwards.
class LoginPath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSaved)
      if (const char* v = ::getenv(name)) saved_[name] = v;
    char tmpl[] = "/tmp/zk.XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    zlog::Settings s;
    s.to_stdout = false;
    zlog::install(s);
    zlog::set_test_sink(&capture_log);
    std::lock_guard lock(g_log_mu);
    g_log.clear();
  }
  void TearDown() override {
    zlog::set_test_sink(nullptr);
    zlog::uninstall();
    for (const char* name : kSaved) {
      auto it = saved_.find(name);
      if (it == saved_.end()) ::unsetenv(name);
      else ::setenv(name, it->second.c_str(), 1);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Installs a fake login shell: a /bin/sh script that runs `body`. The probe
  // command arrives as "$2", so `eval "$2"` prints the marker and $PATH.
  fs::path fake_shell(const std::string& body) {
    fs::path p = home_ / ("shell" + std::to_string(++shells_));
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    ::setenv("SHELL", p.c_str(), 1);
    return p;
  }

  static std::vector<std::string> log_lines() {
    std::lock_guard lock(g_log_mu);
    return g_log;
  }

  static constexpr const char* kSaved[] = {"HOME",    "SHELL",   "PATH",  "LANG",   "LC_ALL",
                                             "LC_CTYPE", "USER", "LOGNAME", "ZK_MARK"};
  std::map<std::string, std::string> saved_;
  fs::path home_;
  int shells_ = 0;
};

}  // namespace

TEST(LoginPathPure, ParsesTheTextAfterTheLastNul) {
  using namespace std::string_literals;
  struct Case {
    std::string out;
    std::optional<std::string> want;
  } cases[] = {
      {"\0/usr/bin:/bin"s, "/usr/bin:/bin"},
      {"\0/usr/bin:/bin\n"s, "/usr/bin:/bin"},
      // Banners, escape sequences and stray NULs before the marker are ignored.
      {"Welcome!\n\x1b[1mbold\x1b[0m\0stale\n\0  /a b/bin:/c \r\n"s, "/a b/bin:/c"},
      // Unicode white space is trimmed too; inner spaces stay.
      {"\0\xC2\xA0/x y\xE2\x80\x83"s, "/x y"},
      // Invalid UTF-8 is replaced, not dropped.
      {"\0/caf\xE9/bin"s, "/caf\xEF\xBF\xBD/bin"},
      {"\0/bad\xF0\x9F/x"s, "/bad\xEF\xBF\xBD/x"},
      {"/usr/bin:/bin\n", std::nullopt},
      {"", std::nullopt},
      {"\0"s, std::nullopt},
      {"\0 \n\t"s, std::nullopt},
      {"\0/early\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.out));
    EXPECT_EQ(parse_probe_output(c.out), c.want);
  }
}

TEST(LoginPathPure, LauncherFilter) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // A clean probe printing temporary, relative and agent-runtime folders.
      {"/tmp/x:/usr/bin/:/usr/bin:bin:/home/u/.codex/tmp/abc:/opt/homebrew/bin", "/usr/bin:/opt/homebrew/bin"},
      {"/var/folders/ab/T:/private/var/folders/x:/private/tmp/y:/tmp:/usr/local/bin", "/usr/local/bin"},
      // Prefixes count only at folder boundaries.
      {"/tmpfiles/bin:/var/foldersx:/x/codex-runtimesx", "/tmpfiles/bin:/var/foldersx:/x/codex-runtimesx"},
      {"/opt/codex-runtimes:/home/u/.codex/tmp", ""},
      {"/:///:::", ""},
      {"/usr/bin//:/usr/bin:/bin:/usr/bin/", "/usr/bin:/bin"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(launcher_filter(c.in), c.want);
  }
}

TEST(LoginPathPure, MergePutsMissingFoldersAheadOfTheSystemOnes) {
  const std::vector<std::string> ours = {"/h/.local/bin", "/h/.aikorvane/node/bin"};
  struct Case {
    const char* name;
    std::string base;
    std::vector<std::string> dirs;
    std::string want;
  } cases[] = {
      {"a profile that set PATH afresh", "/usr/local/bin:/usr/bin:/bin", ours,
       "/h/.local/bin:/h/.aikorvane/node/bin:/usr/local/bin:/usr/bin:/bin"},
      {"the profile's own folders stay first", "/h/mine:/opt/tool/bin:/usr/bin:/bin", ours,
       "/h/mine:/opt/tool/bin:/h/.local/bin:/h/.aikorvane/node/bin:/usr/bin:/bin"},
      {"one already there keeps its place", "/usr/bin:/bin:/h/.local/bin", ours,
       "/h/.aikorvane/node/bin:/usr/bin:/bin:/h/.local/bin"},
      {"both there: unchanged", "/h/.aikorvane/node/bin:/usr/bin:/h/.local/bin", ours,
       "/h/.aikorvane/node/bin:/usr/bin:/h/.local/bin"},
      // A trailing slash makes a different piece.
      {"trailing slash", "/h/.local/bin/:/usr/bin", {"/h/.local/bin"}, "/h/.local/bin/:/h/.local/bin:/usr/bin"},
      {"no system folder: at the end", "/opt/a:/opt/b", ours, "/opt/a:/opt/b:/h/.local/bin:/h/.aikorvane/node/bin"},
      {"/bin, /sbin and /snap count as system folders", "/x:/sbin:/bin", {"/y"}, "/x:/y:/sbin:/bin"},
      {"/snap", "/snap/bin", {"/y"}, "/y:/snap/bin"},
      {"a folder merely named like one is not", "/usrlocal:/binaries", {"/y"}, "/usrlocal:/binaries:/y"},
      {"repeats are added once", "/usr/bin", {"/x", "/x", ""}, "/x:/usr/bin"},
      {"empty PATH", "", {"/x", "/y"}, "/x:/y"},
      {"an empty piece (the working folder) is kept", "/a::/usr/bin", {"/x"}, "/a::/x:/usr/bin"},
      {"nothing to add", "/usr/bin", {}, "/usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env_path::merge_managed_dirs(c.base, c.dirs), c.want);
  }
}

TEST_F(LoginPath, LoginShellFallsBackToThePasswordDatabase) {
  ::setenv("SHELL", "/usr/bin/fish", 1);
  EXPECT_EQ(env_path::login_shell(), "/usr/bin/fish");

  passwd* pw = ::getpwuid(::getuid());
  std::string from_db = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
  for (const char* bad : {"", "/bin/\xff"}) {
    ::setenv("SHELL", bad, 1);
    EXPECT_EQ(env_path::login_shell(), from_db);
  }
  ::unsetenv("SHELL");
  EXPECT_EQ(env_path::login_shell(), from_db);
}

TEST_F(LoginPath, ManagedDirsAreThoseThatExistNow) {
  const std::string local = home_.string() + "/.local/bin";
  const std::string node = home_.string() + "/.aikorvane/node/bin";
  EXPECT_TRUE(env_path::managed_dirs().empty());

  fs::create_directories(node);
  EXPECT_EQ(env_path::managed_dirs(), std::vector<std::string>{node});

  // A file where the folder should be does not count.
  fs::create_directories(home_ / ".local");
  std::ofstream(local) << "x";
  EXPECT_EQ(env_path::managed_dirs(), std::vector<std::string>{node});
  fs::remove(local);
  fs::create_directories(local);
  EXPECT_EQ(env_path::managed_dirs(), (std::vector<std::string>{local, node}));

  ::unsetenv("HOME");
  EXPECT_TRUE(env_path::managed_dirs().empty());
  ::setenv("HOME", (home_.string() + "\xff").c_str(), 1);
  EXPECT_TRUE(env_path::managed_dirs().empty());
}

TEST_F(LoginPath, FallbackPath) {
  const std::string h = home_.string();
  fs::create_directories(home_ / ".nvm/versions/node/v20.1.0/bin");
  fs::create_directories(home_ / ".nvm/versions/node/v18-no-bin");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(env_path::detail::fallback_path(), h + "/.local/bin:" + h + "/.cargo/bin:/opt/homebrew/bin:/usr/local/bin:" +
                                                   h + "/.nvm/versions/node/v20.1.0/bin:/usr/bin:/bin");

  // Without HOME the first folders sit at the root; without PATH nothing follows.
  auto saved_path = saved_.count("PATH") ? saved_["PATH"] : "";
  ::unsetenv("HOME");
  ::unsetenv("PATH");
  EXPECT_EQ(env_path::detail::fallback_path(), "/.local/bin:/.cargo/bin:/opt/homebrew/bin:/usr/local/bin");
  ::setenv("PATH", "/usr/bin:\xff", 1);
  EXPECT_EQ(env_path::detail::fallback_path(), "/.local/bin:/.cargo/bin:/opt/homebrew/bin:/usr/local/bin");
}

TEST_F(LoginPath, ProbeWithFakeShells) {
  using namespace std::string_literals;
  struct Case {
    std::string name, body;
    std::optional<std::string> want;
    std::string log;
  } cases[] = {
      {"plain", "PATH=/fake/bin:/usr/bin; eval \"$2\"", "/fake/bin:/usr/bin", ""},
      {"noise around the marker",
       "printf 'Welcome\\033[1m!\\0stale\\n'; PATH='/a b/bin:/c'; eval \"$2\"; printf '\\n  \\n'", "/a b/bin:/c", ""},
      // Megabytes on both streams before the marker: drained while the shell runs.
      {"chatty", "head -c 3000000 /dev/urandom; head -c 3000000 /dev/zero >&2; PATH=/chatty; eval \"$2\"", "/chatty",
       ""},
      {"waits for input", "cat; read line; PATH=/after-input; eval \"$2\"", "/after-input", ""},
      {"no marker", "echo /usr/bin:/bin", std::nullopt,
       "login shell PATH probe produced no NUL marker; using fallback PATH"},
      {"white space after the marker", "printf '\\0 \\n\\t'", std::nullopt,
       "login shell PATH probe produced no NUL marker; using fallback PATH"},
      {"exit code", "PATH=/x; eval \"$2\"; exit 3", std::nullopt,
       "login shell PATH probe exited Some(3); using fallback PATH"},
      {"signal", "PATH=/x; eval \"$2\"; kill -KILL $$", std::nullopt,
       "login shell PATH probe exited None; using fallback PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_log_mu);
      g_log.clear();
    }
    fake_shell(c.body);
    EXPECT_EQ(env_path::login_shell_path_with(false), c.want);
    auto lines = log_lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.log);
    }
  }
}

TEST_F(LoginPath, ProbeArgumentsAndEnvironment) {
  ::setenv("ZK_MARK", "secret", 1);
  ::setenv("USER", "zkuser", 1);
  // A UTF-8 locale this machine has: passed on as it is and nothing added.
  ::setenv("LANG", "C.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
  ::unsetenv("LOGNAME");
  auto shell = fake_shell(
      "printf '%s\\n' \"$@\" > \"$HOME/args\"; env > \"$HOME/env\"; PATH=/p; eval \"$2\"");

  ASSERT_EQ(env_path::login_shell_path_with(false), "/p");
  EXPECT_EQ(read_all(home_ / "args"), "-lic\nprintf '\\0%s' \"$PATH\"\n");
  EXPECT_NE(read_all(home_ / "env").find("ZK_MARK=secret"), std::string::npos);

  ASSERT_EQ(env_path::login_shell_path_with(true), "/p");
  std::set<std::string> env;
  std::istringstream in(read_all(home_ / "env"));
  for (std::string l; std::getline(in, l);)
    if (!l.starts_with("PWD=")) env.insert(l);  // the script's own shell adds PWD
  EXPECT_EQ(env, (std::set<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home_.string(),
                                        "USER=zkuser", "SHELL=" + shell.string(), "LANG=C.UTF-8"}));

  // A variable that is not valid UTF-8 is not passed on; the profile still
  // runs in a UTF-8 locale, as the tabs' shells do.
  ::setenv("LANG", "\xff", 1);
  ASSERT_EQ(env_path::login_shell_path_with(true), "/p");
  EXPECT_EQ(read_all(home_ / "env").find("\xff"), std::string::npos);
  EXPECT_NE(("\n" + read_all(home_ / "env")).find("\nLANG=C.UTF-8\n"), std::string::npos) << read_all(home_ / "env");
  ::unsetenv("LANG");
  ASSERT_EQ(env_path::login_shell_path_with(false), "/p");
  EXPECT_NE(("\n" + read_all(home_ / "env")).find("\nLANG=C.UTF-8\n"), std::string::npos) << read_all(home_ / "env");
}

TEST_F(LoginPath, ProbeThatCannotStart) {
  auto missing = home_ / "no-such-shell";
  ::setenv("SHELL", missing.c_str(), 1);
  EXPECT_EQ(env_path::login_shell_path_with(false), std::nullopt);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "login shell PATH probe could not start (" + missing.string() + "): No such file or directory");
}

TEST_F(LoginPath, HangingProbeIsKilledAtTheDeadline) {
  // Like an interactive shell, it ignores SIGTERM, and so does its child.
  fake_shell("trap '' TERM; echo $$ > \"$HOME/pid\"; sleep 1000");
  EXPECT_EQ(env_path::login_shell_path_with(false), std::nullopt);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "login shell PATH probe timed out after 5s; using fallback PATH");
  // The killed shell was reaped: no entry, not even a zombie.
  std::string pid = read_all(home_ / "pid");
  pid.pop_back();
  EXPECT_FALSE(fs::exists("/proc/" + pid));
}

TEST_F(LoginPath, BackgroundJobHoldingTheOutputDoesNotHangTheProbe) {
  // A profile that starts a job in the background which keeps standard output
  // open: the shell's answer still counts once the deadline cuts the stream.
  fake_shell("sleep 1000 & echo $! > \"$HOME/job\"; PATH=/with/job; eval \"$2\"");
  EXPECT_EQ(env_path::login_shell_path_with(false), "/with/job");
  EXPECT_TRUE(log_lines().empty());
  std::string job = read_all(home_ / "job");
  ASSERT_FALSE(job.empty());
  job.pop_back();
  // Killed with the shell's process group; at most a zombie of PID 1 remains
  // (a kill lands asynchronously, so look a few times).
  std::string stat;
  for (int i = 0; i < 2000; ++i) {
    stat = read_all("/proc/" + job + "/stat");
    if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST_F(LoginPath, RealLoginShellReadsTheProfile) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  ::setenv("SHELL", "/bin/bash", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  std::ofstream(home_ / ".bash_profile") << "echo 'Hello from the profile'\n"
                                            "head -c 2000000 /dev/zero\n"
                                            "head -c 2000000 /dev/zero >&2\n"
                                            "read -r answer\n"
                                            "export PATH=\"/zk/profile/bin:$PATH\"\n";
  auto path = env_path::login_shell_path_with(false);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->starts_with("/zk/profile/bin:")) << *path;
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(LoginPath, BasePathIsTheProbeOrTheFallback) {
  fake_shell("PATH=/a:/a:/b/; eval \"$2\"");
  // Taken as it is: not de-duplicated, not filtered.
  EXPECT_EQ(env_path::detail::compute_base_path(), "/a:/a:/b/");

  fake_shell("exit 1");
  EXPECT_EQ(env_path::detail::compute_base_path(), env_path::detail::fallback_path());
}

TEST_F(LoginPath, LauncherFreePathFromACleanProbe) {
  fake_shell("PATH=\"/tmp/x:/usr/bin/:/usr/bin:bin:$HOME/.codex/tmp/q:/opt/homebrew/bin\"; eval \"$2\"");
  EXPECT_EQ(env_path::detail::compute_launcher_free_path(), "/usr/bin:/opt/homebrew/bin");
}

// The cached values live for the whole process, so these run in a fresh
// process each (a death test re-executes the binary for just this test).
class LoginPathCache : public LoginPath {
 protected:
  void SetUp() override {
    LoginPath::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // Counts the probe's runs in $HOME/runs.
  int runs() {
    std::istringstream in(read_all(home_ / "runs"));
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
};

#define CHECK_OR_EXIT(cond)                                   \
  do {                                                        \
    if (!(cond)) {                                            \
      fprintf(stderr, "check failed: %s\n", #cond);           \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

TEST_F(LoginPathCache, BasePathIsProbedOnceAndManagedDirsAreFresh) {
  fake_shell("echo run >> \"$HOME/runs\"; PATH=/cached/bin; eval \"$2\"");
  const std::string node = home_.string() + "/.aikorvane/node/bin";
  EXPECT_EXIT(
      {
        env_path::warm();
        env_path::warm();
        CHECK_OR_EXIT(env_path::user_path() == "/cached/bin");
        // A Node install while the application runs is on the very next PATH.
        fs::create_directories(node);
        CHECK_OR_EXIT(env_path::user_path() == "/cached/bin:" + node);
        CHECK_OR_EXIT(runs() == 1);
        // The clean probe runs once more; the managed folder lies under /tmp
        // here, so the filter removes it.
        CHECK_OR_EXIT(env_path::launcher_free_path() == "/cached/bin");
        CHECK_OR_EXIT(env_path::launcher_free_path() == "/cached/bin");
        CHECK_OR_EXIT(runs() == 2);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoginPathCache, LauncherFreePathFallsBackToUserPath) {
  // The clean environment lacks ZK_MARK: that probe fails, the full one works.
  ::setenv("ZK_MARK", "1", 1);
  fake_shell("echo run >> \"$HOME/runs\"; [ -n \"$ZK_MARK\" ] || exit 1; PATH=/full/env:/tmp/gone; eval \"$2\"");
  EXPECT_EXIT(
      {
        CHECK_OR_EXIT(env_path::launcher_free_path() == "/full/env");
        CHECK_OR_EXIT(env_path::user_path() == "/full/env:/tmp/gone");
        CHECK_OR_EXIT(runs() == 2);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

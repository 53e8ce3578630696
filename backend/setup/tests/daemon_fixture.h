// Shared by the daemon's tests: a throw-away HOME, the fake daemon copied to
// where the application looks for it, its plan folder, and the log lines and
// events an in-process supervisor produced.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/json.h"
#include "framework/log.h"
#include "testing/ipc_client.h"

namespace daemon_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path source_dir() {
  if (const char* s = std::getenv("ZK_SOURCE_DIR"); s && *s) return s;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline size_t line_count(const fs::path& p) {
  std::ifstream in(p);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) n += !l.empty();
  return n;
}

inline std::vector<pid_t> pids_in(const fs::path& p) {
  std::ifstream in(p);
  std::vector<pid_t> out;
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

// Alive and not a zombie.
inline bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Live processes whose command line contains `needle`.
inline std::vector<pid_t> processes_with(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = slurp(e.path() / "cmdline");
    for (auto& c : cmd)
      if (c == '\0') c = ' ';
    pid_t pid = std::stoi(name);
    if (cmd.find(needle) != std::string::npos && running(pid)) out.push_back(pid);
  }
  return out;
}

// The daemons started from `exe`: processes running it whose parent does
// not (a shell's short-lived forks share its command line).
inline std::vector<pid_t> daemons_of(const fs::path& exe) {
  auto all = processes_with(exe.string());
  std::vector<pid_t> out;
  for (pid_t p : all) {
    std::string stat = slurp("/proc/" + std::to_string(p) + "/stat");
    auto close = stat.rfind(')');
    pid_t ppid = close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
    if (std::find(all.begin(), all.end(), ppid) == all.end()) out.push_back(p);
  }
  return out;
}

inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// A temporary root (short path) with HOME under it and a daemon (the real
// one, or the stand-in that injects faults) at
// <res>/daemon-dist/korvane-daemon/korvane-daemon.
class DaemonHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ / "home";
    plan_ = root_ / "plan";
    // Not a place the sweep of leftover daemons looks at, so that a harness
    // of another run cannot end these daemons (see DaemonIpc).
    res_ = root_ / "res";
    fs::create_directories(home_);
    fs::create_directories(plan_);
    for (const char* k : {"HOME", "XDG_DATA_HOME", "ZK_FAKE_DAEMON_DIR", "ZK_TEST_RESOURCE_DIR",
                          "ZK_TEST_DAEMON_RECOVERY_MS", "ZK_TEST_AUTH_CHECK_MS"}) {
      const char* v = std::getenv(k);
      saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    ::setenv("ZK_FAKE_DAEMON_DIR", plan_.c_str(), 1);
    ::unsetenv("ZK_TEST_DAEMON_RECOVERY_MS");
    ::unsetenv("ZK_TEST_AUTH_CHECK_MS");
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    // Children the fake left behind (CHILD=1) go with the folder.
    for (const auto& e : fs::directory_iterator(plan_))
      if (e.path().filename().string().starts_with("child-"))
        for (pid_t p : pids_in(e.path())) ::kill(p, SIGKILL);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A zebk-ipc harness on this home, its daemon taken from res_ and run
  // after the fake's plan.
  zk_test::IpcClient::Options options() const {
    zk_test::IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"TMPDIR", root_.string()},
                 {"ZK_TEST_RESOURCE_DIR", res_.string()},
                 {"ZK_FAKE_DAEMON_DIR", plan_.string()}};
    return o;
  }

  fs::path daemon_exe() const { return res_ / "daemon-dist/korvane-daemon/korvane-daemon"; }
  // Puts the fake daemon in place (executable).
  fs::path install_daemon() {
    auto exe = daemon_exe();
    fs::create_directories(exe.parent_path());
    fs::copy_file(source_dir() / "backend/setup/tests/fixtures/korvane-daemon", exe,
                  fs::copy_options::overwrite_existing);
    ::chmod(exe.c_str(), 0755);
    return exe;
  }
  // Puts the daemon built with the app in place; it reads the sign-in files
  // under the test's HOME.
  fs::path install_real_daemon() {
    const char* bin = std::getenv("ZK_BINARY_DIR");
    EXPECT_NE(bin, nullptr) << "ZK_BINARY_DIR names the test build";
    auto exe = daemon_exe();
    fs::create_directories(exe.parent_path());
    fs::copy_file(fs::path(bin ? bin : ".") / "lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon", exe,
                  fs::copy_options::overwrite_existing);
    return exe;
  }
  // A signed-in Claude CLI in a usual install folder and an unexpired
  // daemon token (exp: year 2100).
  void seed_signed_in_claude() {
    write_file(home_ / ".local/bin/claude", "#!/bin/sh\nexit 0\n");
    ::chmod((home_ / ".local/bin/claude").c_str(), 0755);
    write_file(home_ / ".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r"}})");
    ::chmod((home_ / ".claude/.credentials.json").c_str(), 0600);  // as the CLI writes it
    write_file(home_ / ".aikorvane/token", "e30.eyJleHAiOjQxMDI0NDQ4MDB9.sig\n");
  }
  // run-N.env (N > 0) or run.env (N = 0) of the fake's plan.
  void plan_run(int n, const std::string& vars) {
    write_file(plan_ / (n > 0 ? "run-" + std::to_string(n) + ".env" : std::string("run.env")), vars + "\n");
  }
  size_t starts() const { return line_count(plan_ / "starts"); }

  fs::path root_, home_, plan_, res_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Log records and events of an in-process supervisor.
class Recorder {
 public:
  static Recorder& get() {
    static Recorder r;
    return r;
  }
  void install_logger() {
    zlog::Settings s;
    s.level = zlog::Level::Info;
    s.to_stdout = false;
    zlog::install(s);
    zlog::set_test_sink([](zlog::Level level, std::string_view, std::string_view msg) {
      Recorder::get().add_log(level, std::string(msg));
    });
  }
  void add_log(zlog::Level level, std::string msg) {
    std::lock_guard lk(mu_);
    logs_.push_back({level, std::move(msg)});
    cv_.notify_all();
  }
  void add_event(const std::string& name, const fw::Json& payload) {
    std::lock_guard lk(mu_);
    events_.push_back({name, payload});
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lk(mu_);
    logs_.clear();
    events_.clear();
  }
  bool wait_log(const std::string& needle, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return has_log_locked(needle); });
  }
  bool has_log(const std::string& needle) {
    std::lock_guard lk(mu_);
    return has_log_locked(needle);
  }
  std::optional<zlog::Level> level_of(const std::string& exact) {
    std::lock_guard lk(mu_);
    for (auto& [lvl, m] : logs_)
      if (m == exact) return lvl;
    return std::nullopt;
  }
  // Waits until `n` events of that name have arrived; returns them.
  std::vector<fw::Json> wait_events(const std::string& name, size_t n, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return named(name).size() >= n; });
    return named(name);
  }
  std::vector<std::string> event_names() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& [n, p] : events_) out.push_back(n);
    return out;
  }

 private:
  bool has_log_locked(const std::string& needle) {
    for (auto& [lvl, m] : logs_)
      if (m.find(needle) != std::string::npos) return true;
    return false;
  }
  std::vector<fw::Json> named(const std::string& name) {
    std::vector<fw::Json> out;
    for (auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<zlog::Level, std::string>> logs_;
  std::vector<std::pair<std::string, fw::Json>> events_;
};

}  // namespace daemon_test

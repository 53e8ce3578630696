/*
 * Runs a SigninWatch against real files in a temporary HOME and checks which GateCause it reports
 * for each change. A Home prepares the folder and the environment, then a Running builds the watch
 * over it, runs it on a thread and collects the causes under a lock. The table test walks through
 * steps that each change the files and wait until the watch has looked again. The order matters:
 * Home first, then the starting files, then Running, because the watch takes its first look when
 * it is built.
 */
#include "setup/signin_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/write_file.h"

namespace fs = std::filesystem;
using daemon_sv::GateCause;
using daemon_sv::SigninWatch;
using zk_test::write_file;

namespace {

// An upper limit only: a wait returns as soon as its condition holds, so passing tests do not
// spend this time.
constexpr auto kGenerous = std::chrono::seconds(20);

// A throw-away HOME and the CLIs' folder variables of the test's choosing;
// the environment comes back afterwards.
class Home {
 public:
  // All three variables are cleared before any is set, so a CLI folder configured on the machine
  // cannot draw the watch outside the temporary HOME.
  explicit Home(const std::map<std::string, std::string>& env = {}) {
    char t[] = "/tmp/zk.XXXXXX";
    // canonical resolves symbolic links, so dir_ is the real path even where /tmp is itself a
    // link.
    dir_ = fs::canonical(::mkdtemp(t));
    for (const char* k : {"HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) {
      const char* v = std::getenv(k);
      // An absent variable is stored as nullopt, apart from an empty one, so the destructor knows
      // whether to unset it or set it to "".
      saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(k);
    }
    ::setenv("HOME", dir_.c_str(), 1);
    // Values are relative to the temporary HOME: "cfg/codex" becomes dir_/cfg/codex. Only the
    // variable is set; the folder is not created, and one case depends on that.
    for (const auto& [k, rel] : env) ::setenv(k.c_str(), (dir_ / rel).c_str(), 1);
  }
  ~Home() {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the watch on a thread of the test's own and keeps what it reports.
class Running {
 public:
  explicit Running(const fs::path& home)
      : watch_(home, [this](GateCause c) {
          std::lock_guard lk(mu_);
          causes_.push_back(c);
        }) {}
  // A std::thread destroyed while joinable ends the process, so the destructor stops and joins
  // even when an ASSERT leaves the test early.
  ~Running() { stop(); }
  void start() {
    thread_ = std::thread([this] { watch_.run(); });
  }
  // Runs twice when a test stops the watch itself, once there and once from the destructor; the
  // joinable() check skips the second join. The watch is told to stop first, so that run() can
  // return and the join can finish.
  void stop() {
    watch_.stop();
    if (thread_.joinable()) thread_.join();
  }
  SigninWatch& watch() { return watch_; }

  // Waits until the watch has looked more than `looks` times and reported
  // at least `count` causes; the causes then, or nothing on time-out.
  std::optional<std::vector<GateCause>> wait_for(uint64_t looks, size_t count) {
    const auto until = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
      {
        std::lock_guard lk(mu_);
        // Both conditions are needed: the look count shows the watch has examined the files since
        // the step, even when no cause is due, and the cause count waits for the report. Surplus
        // causes are returned too, so the caller's comparison catches them.
        if (watch_.looks() > looks && causes_.size() >= count) return causes_;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::mutex mu_;
  std::vector<GateCause> causes_;
  // Declared after mu_ and causes_, which its callback uses, so they are built before the watch
  // and destroyed after it.
  SigninWatch watch_;
  std::thread thread_;
};

void rewrite_in_place(const fs::path& p, const std::string& bytes) {
  // Opened without O_TRUNC or O_CREAT: the file keeps its inode and, given as many bytes as it
  // holds, its size, and it must already exist.
  const int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Old times, so that a rewrite within the same clock tick still differs.
void age(const fs::path& p) {
  const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

void replace_by_rename(const fs::path& p, const std::string& bytes) {
  // += on a path extends the file name, so "token" gives "token.tmp" in the same folder. Staying
  // on one file system lets the rename replace the target in a single step.
  write_file(fs::path(p) += ".tmp", bytes);
  fs::rename(fs::path(p) += ".tmp", p);
}

struct Step {
  const char* what;
  std::function<void(const fs::path& home)> act;
  std::optional<GateCause> cause;  // none: the watch looks and reports nothing
};

// `before` lays out the files that form the starting state and may be null; steps run in order on
// the same HOME, each building on what the last one left.
struct Case {
  const char* name;
  std::map<std::string, std::string> env;  // variable -> folder below HOME
  std::function<void(const fs::path& home)> before;
  std::vector<Step> steps;
};

const std::vector<Case>& cases() {
  constexpr auto kToken = GateCause::TokenWritten;
  constexpr auto kFiles = GateCause::FilesChanged;
  static const std::vector<Case> table = {
      {"the token replaced by a rename",
       {},
       [](const fs::path& h) { write_file(h / ".aikorvane/token", "old"); },
       {{"renamed", [](const fs::path& h) { replace_by_rename(h / ".aikorvane/token", "new"); }, kToken}}},
      {"the token written where its folder did not exist",
       {},
       nullptr,
       {{"written", [](const fs::path& h) { write_file(h / ".aikorvane/token", "t"); }, kToken}}},
      {"credentials made where their folders did not exist, one level at a time",
       {},
       nullptr,
       {{"~/.gemini", [](const fs::path& h) { fs::create_directory(h / ".gemini"); }, std::nullopt},
        {"~/.gemini/antigravity-cli", [](const fs::path& h) { fs::create_directory(h / ".gemini/antigravity-cli"); },
         std::nullopt},
        {"oauth_creds.json", [](const fs::path& h) { write_file(h / ".gemini/antigravity-cli/oauth_creds.json", "{}"); },
         kFiles}}},
      {"CODEX_HOME's auth.json made where its folders did not exist",
       {{"CODEX_HOME", "cfg/codex"}},
       nullptr,
       {{"cfg", [](const fs::path& h) { fs::create_directory(h / "cfg"); }, std::nullopt},
        {"cfg/codex", [](const fs::path& h) { fs::create_directory(h / "cfg/codex"); }, std::nullopt},
        {"auth.json", [](const fs::path& h) { replace_by_rename(h / "cfg/codex/auth.json", "{}"); }, kFiles}}},
      {"CLAUDE_CONFIG_DIR's credentials replaced by a rename",
       {{"CLAUDE_CONFIG_DIR", "claude-b"}},
       [](const fs::path& h) { write_file(h / "claude-b/.credentials.json", "{}"); },
       {{"renamed", [](const fs::path& h) { replace_by_rename(h / "claude-b/.credentials.json", "{\"a\":1}"); },
         kFiles}}},
      {"credentials rewritten in place with the same size",
       {},
       [](const fs::path& h) {
         // This text and the one written by the step are both seven bytes, so the size cannot give
         // the change away; the aged times make sure the rewrite differs.
         write_file(h / ".claude/.credentials.json", "{\"k\":1}");
         age(h / ".claude/.credentials.json");
       },
       {{"rewritten", [](const fs::path& h) { rewrite_in_place(h / ".claude/.credentials.json", "{\"k\":2}"); },
         kFiles}}},
      {"credentials removed",
       {},
       [](const fs::path& h) { write_file(h / ".codex/auth.json", "{}"); },
       {{"removed", [](const fs::path& h) { fs::remove(h / ".codex/auth.json"); }, kFiles}}},
      {"a CLI's folder removed and made again",
       {},
       [](const fs::path& h) { write_file(h / ".claude/.credentials.json", "{}"); },
       {{"removed", [](const fs::path& h) { fs::remove_all(h / ".claude"); }, kFiles},
        {"made", [](const fs::path& h) { fs::create_directory(h / ".claude"); }, std::nullopt},
        {"signed in", [](const fs::path& h) { replace_by_rename(h / ".claude/.credentials.json", "{}"); }, kFiles}}},
      {"a CLI's folder renamed away",
       {},
       [](const fs::path& h) { write_file(h / ".codex/auth.json", "{}"); },
       {{"renamed away", [](const fs::path& h) { fs::rename(h / ".codex", h / ".codex.old"); }, kFiles},
        {"made again", [](const fs::path& h) { write_file(h / ".codex/auth.json", "{}"); }, kFiles}}},
      {"a bin folder getting a new entry",
       {},
       [](const fs::path& h) { fs::create_directories(h / ".local/bin"); },
       {{"entry", [](const fs::path& h) { write_file(h / ".local/bin/claude", "#!/bin/sh\n"); }, kFiles}}},
      {"the managed node's bin folder made one level at a time",
       {},
       [](const fs::path& h) { write_file(h / ".aikorvane/token", "t"); },
       {{"node", [](const fs::path& h) { fs::create_directory(h / ".aikorvane/node"); }, std::nullopt},
        {"node/bin", [](const fs::path& h) { fs::create_directory(h / ".aikorvane/node/bin"); }, kFiles},
        {"an entry", [](const fs::path& h) { write_file(h / ".aikorvane/node/bin/npm", "x"); }, kFiles}}},
  };
  return table;
}

}  // namespace

TEST(SigninWatch, EachSignInChangeAsksForTheRightGate) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Home home(c.env);
    if (c.before) c.before(home.dir());
    Running running(home.dir());
    ASSERT_FALSE(running.watch().polling());
    running.start();
    std::vector<GateCause> expected;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.what);
      // Read before the change is made. Read afterwards, the count could already include the look
      // that the change caused, and the wait would run out of time.
      const uint64_t looks = running.watch().looks();
      step.act(home.dir());
      // The list grows over the whole case: for a folder removed, made again and signed in to, it
      // holds one cause after the first and second steps and two after the third.
      if (step.cause) expected.push_back(*step.cause);
      // A step without a cause still has the watch look (and follow a new
      // folder down) before the next step.
      auto got = running.wait_for(looks, expected.size());
      ASSERT_TRUE(got) << "no look within " << kGenerous.count() << " s";
      EXPECT_EQ(*got, expected);
    }
  }
}

// The first look is taken before the watch runs: a change made in between is
// reported, not taken for the starting state.
TEST(SigninWatch, AChangeBeforeTheThreadRunsIsReported) {
  Home home;
  Running running(home.dir());
  write_file(home.dir() / ".aikorvane/token", "t");
  running.start();
  auto got = running.wait_for(0, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<GateCause>{GateCause::TokenWritten});
}

// At rest the watch costs nothing: its thread is not woken at all.
TEST(SigninWatch, NothingChangingWakesNothing) {
  Home home;
  write_file(home.dir() / ".aikorvane/token", "t");
  write_file(home.dir() / ".claude/.credentials.json", "{}");
  fs::create_directories(home.dir() / ".local/bin");
  Running running(home.dir());
  running.start();
  // That nothing happens cannot be waited for, so the test gives the watch a fixed time in which a
  // stray wake would show.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  running.stop();
  // The look taken at construction is not counted, nor is the wake that ends the thread, so both
  // counters stay at zero.
  EXPECT_EQ(running.watch().looks(), 0u);
  EXPECT_EQ(running.watch().wakes(), 0u);
}

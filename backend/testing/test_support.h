// Test helpers shared by the back end's test suites: a throw-away HOME, an
// in-process application on the headless host, and the zebk-ipc harness run
// as a child process.
#pragma once
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/capability.h"
#include "framework/app.h"
#include "framework/headless/host.h"
#include "framework/log.h"
#include "framework/command.h"
#include "shell/run.h"

extern char** environ;

namespace zk_test {

namespace fsys = std::filesystem;

// A fresh HOME (short path: socket paths are limited to 108 bytes) with the
// data directory under it; the previous environment comes back afterwards.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp failed");
    dir_ = d;
    set("HOME", dir_.string());
    set("XDG_DATA_HOME", (dir_ / ".local/share").string());
    set("TMPDIR", dir_.string());
  }
  ~TempHome() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fsys::path& dir() const { return dir_; }
  fsys::path data_dir() const { return dir_ / ".local/share/com.zeb-works.korvane"; }

  // Writes a file below the data directory, creating its folders.
  void write_data(const std::string& rel, const std::string& text) const {
    fsys::path p = data_dir() / rel;
    fsys::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  void set(const std::string& k, const std::string& v) {
    if (!saved_.count(k)) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  fsys::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string slurp(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The answer of one call: ok with a value, or the failure text.
struct Answer {
  bool ok = false;
  fw::Json value;
  std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

// An application on the headless host with the dispatcher and every
// registered body. States are added by the test (only those the bodies use).
class TestApp {
 public:
  template <class... States>
  static std::unique_ptr<TestApp> make() {
    auto t = std::unique_ptr<TestApp>(new TestApp());
    auto host = std::make_unique<fw::headless::HeadlessHost>([p = t.get()](const std::string& line) {
      std::lock_guard lk(p->mu_);
      p->lines_.push_back(line);
    });
    t->host_ = host.get();
    fw::Builder b;
    (b.manage(std::make_shared<States>()), ...);
    run::register_all_bodies();
    // The application's own capability tables: a call takes the same edge
    // (capability check, then the origin guard) as in the window.
    fw::Context ctx;
    ctx.authority = std::shared_ptr<const config::CommandAuthority>(&config::command_authority(), [](auto*) {});
    auto app = b.build(std::move(ctx), std::move(host));
    if (!app) throw std::runtime_error(app.error());
    t->app_ = app.value();
    return t;
  }

  fw::App& app() { return *app_; }
  fw::headless::HeadlessHost& host() { return *host_; }

  // Invokes a command from a view showing `origin` and waits for its answer.
  Answer call(const std::string& cmd, fw::Payload payload, std::optional<std::string> origin = "zk://localhost/") {
    auto done = std::make_shared<std::promise<Answer>>();
    auto fut = done->get_future();
    fw::InvokeCall c;
    c.cmd = cmd;
    c.payload = std::move(payload);
    c.webview = std::make_shared<fw::headless::HeadlessWebview>("main", std::move(origin));
    c.resolver = fw::Resolver([done](bool ok, const fw::Json& v) { done->set_value(Answer{ok, v}); });
    app_->invoke(std::move(c));
    return fut.get();
  }

  std::vector<fw::Json> output() {
    std::lock_guard lk(mu_);
    std::vector<fw::Json> out;
    for (const auto& l : lines_) out.push_back(fw::Json::parse(l));
    return out;
  }

 private:
  TestApp() = default;
  std::shared_ptr<fw::App> app_;
  fw::headless::HeadlessHost* host_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Keeps an app for the rest of the process, reachable and never destroyed:
// for tests whose threads (an accept loop, a hook) outlive the test, as in
// the application. A released pointer would read as a leak.
inline TestApp& keep_for_process(std::unique_ptr<TestApp> app) {
  static auto* kept = new std::vector<std::unique_ptr<TestApp>>();
  kept->push_back(std::move(app));
  return *kept->back();
}

// ---- the zebk-ipc harness as a child process --------------------------------

struct IpcRun {
  int exit_code = -1;
  std::vector<fw::Json> lines;  // standard output, one JSON object per line
  std::string err;              // standard error

  // The answer line of call `id`.
  fw::Json answer(int id) const {
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return l;
    return nullptr;
  }
};

inline std::optional<fsys::path> ipc_binary() {
  const char* dir = std::getenv("ZK_BINARY_DIR");
  if (!dir || !*dir) return std::nullopt;
  fsys::path p = fsys::path(dir) / "bin" / "zebk-ipc";
  if (!fsys::exists(p)) return std::nullopt;
  return p;
}

// Runs the harness with the current environment plus `env`, feeds it `input`
// and collects everything it writes until it exits.
inline IpcRun run_ipc(const std::string& input, const std::vector<std::string>& env = {}) {
  IpcRun r;
  // A harness that exits before reading all of its input must not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  auto bin = ipc_binary();
  if (!bin) throw std::runtime_error("zebk-ipc not found (ZK_BINARY_DIR)");
  int in[2], out[2], errp[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(errp)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], errp[0], errp[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = bin->string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(errp[1]);
  if (rc != 0) throw std::runtime_error("spawn failed");

  size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  std::string out_text, err_text;
  int open_fds = 2;
  while (open_fds > 0) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    ::poll(fds, in_fd >= 0 ? 3 : 2, -1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out_text : err_text).append(buf, static_cast<size_t>(n));
      else {
        ::close(fds[i].fd);
        (i == 0 ? out[0] : errp[0]) = -1;
        --open_fds;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = err_text;
  std::istringstream ls(out_text);
  for (std::string line; std::getline(ls, line);)
    if (!line.empty()) r.lines.push_back(fw::Json::parse(line));
  return r;
}

// Installs a logger that writes no lines to standard output and keeps the
// messages written while it lives (of one target, or of all when none is
// given); the logger goes again at the end. One at a time.
class LogCapture {
 public:
  explicit LogCapture(std::string target = {}) {
    std::lock_guard lk(mu());
    state().target = std::move(target);
    state().lines.clear();
    zlog::Settings settings;
    settings.to_stdout = false;
    zlog::install(settings);
    zlog::set_test_sink([](zlog::Level, std::string_view target, std::string_view message) {
      std::lock_guard lk(mu());
      if (state().target.empty() || target == state().target) state().lines.emplace_back(message);
    });
  }
  ~LogCapture() { stop(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture early; the lines stay readable.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    zlog::set_test_sink(nullptr);
    zlog::uninstall();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu());
    return state().lines;
  }

 private:
  struct State {
    std::string target;
    std::vector<std::string> lines;
  };
  bool stopped_ = false;
  // The sink is a plain function, so what it fills lives here.
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static State& state() {
    static State st;
    return st;
  }
};

}  // namespace zk_test

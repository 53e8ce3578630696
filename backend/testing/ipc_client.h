// A small client of the zebk-ipc harness for tests and benchmarks: starts
// build/bin/zebk-ipc (under $ZK_BINARY_DIR) with a chosen environment,
// sends JSON-line calls and collects answers and events as they arrive.
// Header-only; copy it freely.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/json_text.h"

extern char** environ;

namespace zk_test {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class IpcClient {
 public:
  struct Options {
    // Applied to this process's environment: set, then removed.
    std::map<std::string, std::string> set_env;
    std::vector<std::string> unset_env;
    // Keep every line (events included) for later inspection.
    bool keep_events = true;
    // Called on the reader thread for every event line before it is kept.
    std::function<void(const Json& line)> on_event;
  };

  // (Not a default argument: GCC cannot use Options' member initializers
  // before IpcClient is complete.)
  IpcClient() : IpcClient(Options()) {}
  explicit IpcClient(Options opts) : opts_(std::move(opts)) {
    const char* bin = std::getenv("ZK_BINARY_DIR");
    std::string exe = std::string(bin ? bin : "build") + "/bin/zebk-ipc";
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
      std::string s(*e);
      auto eq = s.find('=');
      if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (auto& [k, v] : opts_.set_env) env[k] = v;
    for (auto& k : opts_.unset_env) env.erase(k);
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Room for a large call or answer whole: the writer is not woken for
    // every 64 KiB the reader takes. Best effort; the default size works.
    ::fcntl(in[1], F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(out[1], F_SETPIPE_SZ, kPipeBytes);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {exe.data(), nullptr};
    int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + exe);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] { read_loop(); });
  }

  ~IpcClient() { shutdown(); }

  // Closes the harness's input and waits for it to end. After `grace` it gets
  // SIGTERM, on which it still stops the daemon it started, and SIGKILL
  // when that does not end it either.
  int shutdown(std::chrono::milliseconds grace = 10s) {
    if (pid_ <= 0) return exit_status_;
    if (in_ >= 0) ::close(in_), in_ = -1;
    auto until = std::chrono::steady_clock::now() + grace;
    int st = 0;
    bool termed = false;
    for (;;) {
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > until) {
        if (termed) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &st, 0);
          break;
        }
        ::kill(pid_, SIGTERM);
        termed = true;
        until = std::chrono::steady_clock::now() + 10s;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_), out_ = -1;
    exit_status_ = st;
    return st;
  }

  pid_t pid() const { return pid_; }

  // Sends a call and returns its id without waiting.
  int64_t send(const std::string& cmd, const Json& args = Json::object(),
               std::optional<std::string> origin = std::nullopt) {
    int64_t id;
    {
      std::lock_guard lk(mu_);
      id = ++next_id_;
    }
    // {"id","cmd","args","origin"}, written straight from `args`.
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":)";
    fw::append_json(line, Json(cmd));
    line += R"(,"args":)";
    fw::append_json(line, args);
    if (origin) {
      line += R"(,"origin":)";
      fw::append_json(line, Json(*origin));
    }
    line += "}\n";
    write_all(line);
    return id;
  }

  void write_line(const std::string& line) { write_all(line + "\n"); }

  // The answer line ({"id","ok"} or {"id","err"}) of a call, handed out once.
  Json wait_answer(int64_t id, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return answers_.count(id) || eof_; }) || !answers_.count(id))
      throw std::runtime_error("no answer for call " + std::to_string(id));
    auto node = answers_.extract(id);
    return std::move(node.mapped());
  }

  Json call(const std::string& cmd, const Json& args = Json::object(), std::optional<std::string> origin = std::nullopt,
            std::chrono::milliseconds timeout = 60s) {
    return wait_answer(send(cmd, args, origin), timeout);
  }

  // Waits until `pred` holds for the kept event lines (checked on every new line).
  // `pred` runs with the client's lock held: it must look only at the lines it
  // is given (calling events() or events_named() from it never returns).
  bool wait_until(const std::function<bool(const std::vector<Json>& events)>& pred,
                  std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pred(events_) || eof_; }) && pred(events_);
  }

  std::vector<Json> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<Json> events_named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e.value("event", "") == name) out.push_back(e["payload"]);
    return out;
  }
  void clear_events() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  void read_loop() {
    std::string buf, line;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Only the new bytes are searched for a line end: a line of several
      // hundred KiB arrives in many reads.
      const size_t from = buf.size();
      buf.append(chunk, static_cast<size_t>(n));
      size_t start = 0, nl = buf.find('\n', from);
      while (nl != std::string::npos) {
        handle(std::string_view(buf).substr(start, nl - start));
        start = nl + 1;
        nl = buf.find('\n', start);
      }
      buf.erase(0, start);
    }
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  void write_all(const std::string& s) {
    std::lock_guard lk(write_mu_);
    size_t off = 0;
    while (off < s.size()) {
      ssize_t w = ::write(in_, s.data() + off, s.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw std::runtime_error("write to harness failed");
      off += static_cast<size_t>(w);
    }
  }

  void handle(std::string_view text) {
    Json j = fw::parse_json(text);
    if (j.is_discarded()) return;
    if (j.contains("event") && opts_.on_event) opts_.on_event(j);
    std::lock_guard lk(mu_);
    if (j.contains("id") && (j.contains("ok") || j.contains("err"))) {
      if (j["id"].is_number_integer()) {
        const int64_t id = j["id"].get<int64_t>();
        answers_[id] = std::move(j);
      }
    } else if (opts_.keep_events) {
      events_.push_back(std::move(j));
    }
    cv_.notify_all();
  }

  static constexpr int kPipeBytes = 1 << 20;

  Options opts_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int exit_status_ = 0;
  std::thread reader_;
  std::mutex write_mu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t next_id_ = 0;
  std::map<int64_t, Json> answers_;
  std::vector<Json> events_;
  bool eof_ = false;
};

}  // namespace zk_test

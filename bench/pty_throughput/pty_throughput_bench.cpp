// Terminal output throughput and the memory of idle tabs.
//
// Throughput: a large file is `cat` in a real tab opened through the zebk-ipc
// harness, and the bytes are counted as they come out of the harness's event
// output (Base64 in "term-output" lines) until an end marker printed after
// the file shows up. In the same run the same file is `cat` on a bare
// pseudo-terminal whose master this process reads directly (the raw drain).
// Both are run in alternation and the medians are compared.
//
// Busy tabs: 10 and 50 tabs of one harness each `cat` their own file at the
// same time, against as many raw drains running at once in this process; the
// figure is all bytes over the time until the last tab's marker. Every tab's
// events leave the harness through its one stdout pipe (under one lock) and
// this process's one reader decodes them all: the figure is the back end's
// with the harness's pipe, not what a window delivers to its page (that is
// window_busy.mjs beside this source).
//
// Memory: for 1, 10 and 50 tabs, a fresh harness opens that many idle shell
// tabs; the harness's resident memory after the tabs are open minus before,
// divided by the number of tabs, and the same for the tabs' shells (RSS and
// PSS, summed over the harness's descendants).
//
//   bench_pty_throughput [MiB] [rounds] [busy MiB per tab]
//   (default 64 MiB, 3 rounds, 4 MiB per busy tab)
//   bench_pty_throughput raw <count> <MiB> <rounds>   (raw drains only, JSON)
//   bench_pty_throughput shells <count> <MiB> <rounds>   (the same, typed into a shell in each, JSON)
//   bench_pty_throughput busy <count> <MiB> <rounds>  (busy tabs only)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../common/harness_build.h"
#include "platform/pty.h"
#include "terminal/session_base64.h"

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// printf turns "%s" into "_END_", so the tab's echo of the command line never
// contains the marker itself.
constexpr std::string_view kMarker = "ZKBENCH_END_DONE";
constexpr const char* kMarkerCommand = "printf 'ZKBENCH%sDONE\\n' _END_";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_pty_throughput: %s\n", what.c_str());
  std::exit(1);
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return 0;
}

// CPU seconds of each thread of a process by the thread's name (threads of
// one name added up).
std::map<std::string, double> thread_cpu(pid_t pid) {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long ut = 0, st = 0;
    for (int k = 0; k < 13 && rest >> field; ++k) {
      if (k == 11) ut = std::stoul(field);
      if (k == 12) st = std::stoul(field);
    }
    out[name] += (ut + st) / tick;
    // Context switches, under "<name> switches".
    std::ifstream status(e.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        out[name + " switches"] += std::stod(line.substr(line.find(':') + 1));
  }
  return out;
}

long pss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 4, "Pss:") == 0) return std::atol(line.c_str() + 4);
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = s.rfind(')');
  if (close == std::string::npos) return -1;
  char state;
  int ppid = -1;
  if (std::sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

std::vector<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t pid = std::atoi(name.c_str());
    parent[pid] = parent_of(pid);
  }
  std::vector<pid_t> out;
  std::set<pid_t> inside = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, pp] : parent)
      if (!inside.count(pid) && inside.count(pp)) {
        inside.insert(pid);
        out.push_back(pid);
        grew = true;
      }
  }
  return out;
}

// The zebk-ipc harness with a reader that counts "term-output" bytes per tab
// without building a JSON document for each (large) event line.
class Harness {
 public:
  explicit Harness(const fs::path& home) {
    fs::path exe = fs::path(std::getenv("ZK_BINARY_DIR")) / "bin" / "zebk-ipc";
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
      std::string s(*e);
      if (auto eq = s.find('='); eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["SHELL"] = "/bin/bash";
    env.erase("CLAUDE_CONFIG_DIR");
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string exe_s = exe.string();
    char* argv[] = {exe_s.data(), nullptr};
    int rc = ::posix_spawn(&pid_, exe_s.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) die("cannot start " + exe_s + " (build the zebk-ipc target)");
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] { read_loop(); });
  }

  ~Harness() {
    ::close(in_);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_.join();
    ::close(out_);
  }

  pid_t pid() const { return pid_; }
  // CPU time this process's reader of the harness's output has used so far:
  // next to the wall time, how busy the one reader of every tab's events is.
  double reader_cpu_seconds() const { return reader_cpu_ns_.load() / 1e9; }

  Json call(const std::string& cmd, const Json& args) {
    int64_t id;
    {
      std::lock_guard lk(mu_);
      id = ++next_id_;
    }
    std::string text = Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    for (size_t off = 0; off < text.size();) {
      ssize_t w = ::write(in_, text.data() + off, text.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) die("write to the harness failed");
      off += static_cast<size_t>(w);
    }
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 120s, [&] { return answers_.count(id) || eof_; }) || !answers_.count(id))
      die("no answer to " + cmd);
    return answers_[id];
  }
  Json ok(const std::string& cmd, const Json& args) {
    Json a = call(cmd, args);
    if (!a.contains("ok")) die(cmd + " failed: " + a.dump());
    return a["ok"];
  }

  // Output bytes of a tab so far, and whether the end marker was seen since
  // the last reset.
  uint64_t bytes(const std::string& tab) {
    std::lock_guard lk(mu_);
    return tabs_[tab].bytes;
  }
  uint64_t events(const std::string& tab) {
    std::lock_guard lk(mu_);
    return tabs_[tab].events;
  }
  void reset(const std::string& tab) {
    std::lock_guard lk(mu_);
    tabs_[tab] = {};
  }
  // Waits until the marker arrives; the moment it was seen.
  Clock::time_point wait_marker(const std::string& tab) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 600s, [&] { return tabs_[tab].marker_at.has_value() || eof_; }) || !tabs_[tab].marker_at)
      die("the end marker never came out of " + tab);
    return *tabs_[tab].marker_at;
  }
  bool wait_events(const std::string& tab, uint64_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 60s, [&] { return tabs_[tab].events >= n || eof_; }) && tabs_[tab].events >= n;
  }

 private:
  struct TabCount {
    uint64_t bytes = 0;
    uint64_t events = 0;
    std::string tail;  // the last bytes, for a marker split across events
    std::optional<Clock::time_point> marker_at;
  };

  void read_loop() {
    std::string buf;
    std::vector<char> chunk(1 << 20);
    for (;;) {
      ssize_t n = ::read(out_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk.data(), static_cast<size_t>(n));
      size_t start = 0, nl;
      while ((nl = buf.find('\n', start)) != std::string::npos) {
        handle(std::string_view(buf).substr(start, nl - start));
        start = nl + 1;
      }
      buf.erase(0, start);
      timespec ts{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      reader_cpu_ns_ = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  void handle(std::string_view line) {
    static constexpr std::string_view kOutput = "{\"event\":\"term-output\",\"payload\":{\"id\":\"";
    if (line.substr(0, kOutput.size()) == kOutput) {
      size_t id_end = line.find('"', kOutput.size());
      size_t data = line.find("\"data\":\"", id_end);
      if (id_end == std::string_view::npos || data == std::string_view::npos) return;
      std::string tab(line.substr(kOutput.size(), id_end - kOutput.size()));
      data += 8;
      size_t data_end = line.find('"', data);
      auto decoded = terminal::base64_decode(line.substr(data, data_end - data));
      if (!decoded) die("malformed term-output data: " + decoded.error());
      decoded_ = std::move(*decoded);
      auto now = Clock::now();
      std::lock_guard lk(mu_);
      TabCount& t = tabs_[tab];
      t.bytes += decoded_.size();
      ++t.events;
      // The marker may sit anywhere in a coalesced event, or begin in the
      // last one: the event itself, and the seam with the earlier tail.
      if (!t.marker_at) {
        std::string seam = t.tail + decoded_.substr(0, std::min(decoded_.size(), kMarker.size()));
        if (seam.find(kMarker) != std::string::npos || decoded_.find(kMarker) != std::string::npos) t.marker_at = now;
      }
      t.tail += decoded_.substr(decoded_.size() - std::min(decoded_.size(), size_t{64}));
      if (t.tail.size() > 64) t.tail.erase(0, t.tail.size() - 64);
      cv_.notify_all();
      return;
    }
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer() && (j.contains("ok") || j.contains("err"))) {
      std::lock_guard lk(mu_);
      answers_[j["id"].get<int64_t>()] = j;
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread reader_;
  std::string decoded_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t next_id_ = 0;
  std::map<int64_t, Json> answers_;
  std::map<std::string, TabCount> tabs_;
  bool eof_ = false;
  std::atomic<int64_t> reader_cpu_ns_{0};
};

// Lines of printable text, so that the terminal passes them unchanged apart
// from its newline translation.
void write_text_file(const fs::path& path, size_t bytes) {
  std::mt19937 rng(42);
  std::string line;
  std::ofstream f(path, std::ios::binary);
  for (size_t written = 0; written < bytes;) {
    line.clear();
    size_t len = 20 + rng() % 100;
    for (size_t i = 0; i < len; ++i) line += static_cast<char>(' ' + rng() % 95);
    line += '\n';
    f << line;
    written += line.size();
  }
}

std::vector<std::string> tab_env(const fs::path& home) {
  return {"HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};
}

struct Sample {
  uint64_t bytes = 0;
  double seconds = 0;
  double mb_s() const { return bytes / seconds / 1e6; }
};

// `cat` on a bare pseudo-terminal, its master read directly.
Sample raw_drain(const fs::path& file, const fs::path& home) {
  auto pair = platform::pty::Pair::open({30, 120});
  if (!pair) die("openpty: " + pair.error());
  auto reader = pair->reader();
  if (!reader) die("reader: " + reader.error());
  platform::pty::SpawnSpec spec;
  spec.program = "/bin/cat";
  spec.args = {file.string()};
  spec.cwd = home;
  spec.env = tab_env(home);
  auto t0 = Clock::now();
  auto child = pair->spawn(spec);
  if (!child) die("spawn cat: " + child.error());
  std::vector<char> buf(8192);
  Sample s;
  for (;;) {
    size_t n = 0;
    auto r = reader->read(buf.data(), buf.size(), n);
    if (!r) die("raw read: " + r.error());
    if (*r == platform::pty::ReadEnd::Closed) break;
    s.bytes += n;
  }
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  (void)child->wait();
  return s;
}

Sample through_pipeline(Harness& h, const std::string& tab, const fs::path& file) {
  // Let any earlier output settle, then count from the command on.
  std::this_thread::sleep_for(200ms);
  h.reset(tab);
  std::string command = "cat " + file.string() + "; " + kMarkerCommand + "\r";
  auto t0 = Clock::now();
  h.ok("term_write", {{"id", tab}, {"data", terminal::base64_encode(command)}});
  auto t1 = h.wait_marker(tab);
  return {h.bytes(tab), std::chrono::duration<double>(t1 - t0).count()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// utime + stime of one process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string cur;
  for (size_t i = close + 2; i < stat.size(); ++i) {
    if (stat[i] == ' ') fields.push_back(std::move(cur)), cur.clear();
    else cur += stat[i];
  }
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The window host's delivery (window_delivery.mjs beside this source): needs
// the desktop executable of a test build next to this one and a display.
std::optional<Json> window_delivery(size_t mib) {
  fs::path app = fs::read_symlink("/proc/self/exe").parent_path() / "zeb-korvane";
  if (!fs::exists(app) || !std::getenv("DISPLAY")) return std::nullopt;
  std::string cmd = "ZK_APP='" + app.string() + "' node '" + std::string(ZK_BENCH_SOURCE_DIR) +
                    "/window_delivery.mjs' " + std::to_string(mib) + " 65536 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  auto at = out.rfind("{\"mib\"");
  if (rc != 0 || at == std::string::npos) {
    std::fprintf(stderr, "window delivery failed: %s\n", out.c_str());
    return std::nullopt;
  }
  Json j = Json::parse(out.substr(at), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

void throughput(const fs::path& home, size_t mib, int rounds) {
  fs::path file = home / "big.txt";
  write_text_file(file, mib << 20);
  Harness h(home);
  const std::string tab = "term:throughput";
  h.ok("term_open", {{"id", tab}, {"cwd", home.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
  if (!h.wait_events(tab, 1)) die("the tab never printed its prompt");

  std::vector<double> raw, pipe, pipe_cpu;
  std::printf("throughput: cat of a %zu MiB text file (%d rounds)\n", mib, rounds);
  for (int r = 0; r < rounds; ++r) {
    Sample a = raw_drain(file, home);
    double cpu0 = cpu_seconds(h.pid());
    Sample b = through_pipeline(h, tab, file);
    pipe_cpu.push_back((cpu_seconds(h.pid()) - cpu0) * 100.0 / (b.bytes / 1048576.0));
    raw.push_back(a.mb_s());
    pipe.push_back(b.mb_s());
    std::printf("  round %d: raw drain %.1f MB/s (%.1f MB in %.3f s), pipeline %.1f MB/s (%.1f MB in %.3f s)\n", r + 1,
                a.mb_s(), a.bytes / 1e6, a.seconds, b.mb_s(), b.bytes / 1e6, b.seconds);
  }
  double mr = median(raw), mp = median(pipe);
  std::printf("  median: raw drain %.1f MB/s, pipeline to event output %.1f MB/s, ratio %.2f (goal >= 0.50)\n", mr, mp,
              mp / mr);
  std::printf("  harness: %.1f MB/s of events, %.2f s CPU per 100 MiB\n", mp, median(pipe_cpu));
  if (auto w = window_delivery(mib))
    std::printf("  window host: %.1f MB/s of events to a listening page, %.2f s CPU per 100 MiB "
                "(host and web processes; goal >= 100 MB/s, < 1 s)\n",
                (*w)["mbps"].get<double>(), (*w)["cpuPer100MiB"].get<double>());
  else
    std::printf("  window host: not measured (needs a display and the desktop executable of a test build)\n");
  h.ok("term_close", {{"id", tab}});
}

// `count` raw drains at once, each its own pseudo-terminal and thread.
Sample raw_drains(const std::vector<fs::path>& files, const fs::path& home) {
  std::vector<Sample> each(files.size());
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] { each[i] = raw_drain(files[i], home); });
  for (auto& t : threads) t.join();
  Sample all;
  all.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& s : each) all.bytes += s.bytes;
  return all;
}

// The same files, each `cat` in its own tab of one harness at once.
Sample busy_tabs_once(Harness& h, const std::vector<std::string>& tabs, const std::vector<fs::path>& files) {
  std::this_thread::sleep_for(200ms);
  for (const auto& tab : tabs) h.reset(tab);
  auto t0 = Clock::now();
  for (size_t i = 0; i < tabs.size(); ++i) {
    std::string command = "cat " + files[i].string() + "; " + kMarkerCommand + "\r";
    h.ok("term_write", {{"id", tabs[i]}, {"data", terminal::base64_encode(command)}});
  }
  Clock::time_point last = t0;
  Sample all;
  for (const auto& tab : tabs) {
    last = std::max(last, h.wait_marker(tab));
    all.bytes += h.bytes(tab);
  }
  all.seconds = std::chrono::duration<double>(last - t0).count();
  return all;
}

// A round of busy tabs with the share of its time that the reader of the
// harness's output was running.
Sample busy_tabs_round(Harness& h, const std::vector<std::string>& tabs, const std::vector<fs::path>& files,
                       double& reader_share) {
  std::this_thread::sleep_for(200ms);
  const double cpu0 = h.reader_cpu_seconds();
  const auto threads0 = thread_cpu(h.pid());
  Sample s = busy_tabs_once(h, tabs, files);
  reader_share = (h.reader_cpu_seconds() - cpu0) / s.seconds;
  // The harness's own CPU per MiB of output, by thread.
  const double mib = s.bytes / double(1 << 20);
  std::string rows;
  double total = 0;
  for (const auto& [name, sec] : thread_cpu(h.pid())) {
    auto it = threads0.find(name);
    const double used = sec - (it == threads0.end() ? 0 : it->second);
    if (name.ends_with(" switches")) {
      rows += fmt::format(" ({} {:.0f} per MiB)", name, used / mib);
      continue;
    }
    total += used;
    if (used * 1000 / mib >= 0.05) rows += fmt::format(" {} {:.2f}", name, used * 1000 / mib);
  }
  std::printf("    harness CPU %.2f ms per MiB:%s\n", total * 1000 / mib, rows.c_str());
  return s;
}

void busy_tabs(const fs::path& home, int count, size_t mib_each, int rounds) {
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(home / ("busy" + std::to_string(i) + ".txt"));
    write_text_file(files.back(), mib_each << 20);
  }
  Harness h(home);
  std::vector<std::string> tabs;
  for (int i = 0; i < count; ++i) {
    tabs.push_back("term:busy" + std::to_string(i));
    h.ok("term_open", {{"id", tabs.back()}, {"cwd", home.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
  }
  for (const auto& tab : tabs)
    if (!h.wait_events(tab, 1)) die(tab + " never printed its prompt");
  std::vector<double> raw, pipe;
  for (int r = 0; r < rounds; ++r) {
    Sample a = raw_drains(files, home);
    double reader_share = 0;
    Sample b = busy_tabs_round(h, tabs, files, reader_share);
    raw.push_back(a.mb_s());
    pipe.push_back(b.mb_s());
    std::printf("  %2d tabs, round %d: raw drains %.1f MB/s, tabs %.1f MB/s (%.1f MB in %.3f s; "
                "the bench's one reader of the harness ran %.0f%% of it)\n",
                count, r + 1, a.mb_s(), b.mb_s(), b.bytes / 1e6, b.seconds, reader_share * 100);
  }
  double mr = median(raw), mp = median(pipe);
  std::printf("  %2d tabs: median raw drains %.1f MB/s, tabs %.1f MB/s, ratio %.2f (goal >= 0.50)\n", count, mr, mp,
              mp / mr);
  for (const auto& tab : tabs) h.ok("term_close", {{"id", tab}});
  std::error_code ec;
  for (const auto& f : files) fs::remove(f, ec);
}

void idle_memory(const fs::path& home, int tabs) {
  Harness h(home);
  // One call answered: the harness is up and its registry built.
  (void)h.call("term_snapshot", {{"id", "term:none"}});
  std::this_thread::sleep_for(300ms);
  long base = status_kib(h.pid(), "VmRSS");
  std::vector<std::string> ids;
  for (int i = 0; i < tabs; ++i) {
    ids.push_back("term:idle" + std::to_string(i));
    h.ok("term_open", {{"id", ids.back()}, {"cwd", home.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
  }
  for (const auto& id : ids)
    if (!h.wait_events(id, 1)) die(id + " never printed its prompt");
  std::this_thread::sleep_for(1s);
  long after = status_kib(h.pid(), "VmRSS");
  long threads = status_kib(h.pid(), "Threads");
  long shell_rss = 0, shell_pss = 0;
  for (pid_t p : descendants_of(h.pid())) {
    shell_rss += status_kib(p, "VmRSS");
    shell_pss += pss_kib(p);
  }
  uint64_t scrollback = 0;
  for (const auto& id : ids) {
    Json snap = h.ok("term_snapshot", {{"id", id}});
    scrollback += snap["snapshot"].get<std::string>().size() / 4 * 3;
  }
  double per_tab = static_cast<double>(after - base) / tabs;
  double sb_kib = scrollback / 1024.0 / tabs;
  std::printf("  %2d tabs: harness %+.1f KiB per tab (scrollback %.1f KiB of it; %ld -> %ld KiB, %ld threads); "
              "shells %.1f KiB RSS, %.1f KiB PSS per tab\n",
              tabs, per_tab, sb_kib, base, after, threads, static_cast<double>(shell_rss) / tabs,
              static_cast<double>(shell_pss) / tabs);
  for (const auto& id : ids) h.ok("term_close", {{"id", id}});
}

// The same drains with the program a tab runs: each pseudo-terminal runs an
// interactive shell (as the window bench's tabs do: bash without start-up
// files), and once every shell has printed its prompt each is typed
// `cat <file>` at once and read until the line after it. What this adds to
// a raw drain is the shells' own work: reading the line, forking and
// exec'ing `cat` while the others' output already streams.
struct ShellDrain {
  platform::pty::Pair pair;
  platform::pty::Reader reader;
  platform::pty::Writer writer;
  platform::pty::Child child;
};

// After `cat` the shell prints this; typed as two quoted halves, the echo of
// the typed line does not hold it.
constexpr std::string_view kShellEnd = "zk-shell-drain-end-7f3a";

ShellDrain start_shell(const fs::path& home) {
  auto pair = platform::pty::Pair::open({30, 120});
  if (!pair) die("openpty: " + pair.error());
  auto reader = pair->reader();
  if (!reader) die("reader: " + reader.error());
  auto writer = pair->writer();
  if (!writer) die("writer: " + writer.error());
  platform::pty::SpawnSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"--norc", "--noprofile", "-i"};
  spec.cwd = home;
  spec.env = tab_env(home);
  spec.env.push_back("PS1=$ ");
  auto child = pair->spawn(spec);
  if (!child) die("spawn bash: " + child.error());
  ShellDrain d{std::move(*pair), std::move(*reader), std::move(*writer), std::move(*child)};
  // Its first prompt, before any clock starts.
  std::string seen;
  std::vector<char> buf(8192);
  while (seen.find("$ ") == std::string::npos) {
    size_t n = 0;
    auto r = d.reader.read(buf.data(), buf.size(), n);
    if (!r || *r == platform::pty::ReadEnd::Closed) die("the shell ended before its prompt");
    seen.append(buf.data(), n);
  }
  return d;
}

Sample shell_drains(const std::vector<fs::path>& files, const fs::path& home) {
  std::vector<ShellDrain> shells;
  for (size_t i = 0; i < files.size(); ++i) shells.push_back(start_shell(home));
  std::vector<Sample> each(files.size());
  std::vector<std::thread> threads;
  std::mutex mu;
  std::condition_variable go_cv;
  bool go = false;
  for (size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock lk(mu);
        go_cv.wait(lk, [&] { return go; });
      }
      const std::string half(kShellEnd.substr(0, 8)), rest(kShellEnd.substr(8));
      auto w = shells[i].writer.write_all("cat " + files[i].string() + "; printf '%s\\n' '" + half + "''" + rest + "'\r");
      if (!w) die("type into the shell: " + w.error());
      std::vector<char> buf(8192);
      std::string tail;
      Sample s;
      for (;;) {
        size_t n = 0;
        auto r = shells[i].reader.read(buf.data(), buf.size(), n);
        if (!r) die("shell read: " + r.error());
        if (*r == platform::pty::ReadEnd::Closed) die("the shell ended before its end line");
        s.bytes += n;
        tail.append(buf.data(), n);
        if (tail.find(kShellEnd) != std::string::npos) break;
        if (tail.size() > kShellEnd.size()) tail.erase(0, tail.size() - kShellEnd.size());
      }
      each[i] = s;
    });
  auto t0 = Clock::now();
  {
    std::lock_guard lk(mu);
    go = true;
  }
  go_cv.notify_all();
  for (auto& t : threads) t.join();
  Sample all;
  all.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& s : each) all.bytes += s.bytes;
  for (auto& d : shells) {
    (void)d.child.killer().hangup();
    (void)d.child.wait();
  }
  return all;
}

// `raw <count> <MiB> <rounds>`: only `count` raw drains at once, each of its
// own file of MiB (the baseline of window_busy.mjs), as one JSON line with
// the median rate. `shells <count> <MiB> <rounds>`: the same with a shell in
// each pseudo-terminal that is typed the `cat` (shell_drains).
int raw_only(int count, size_t mib, int rounds, bool shells) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  if (!::mkdtemp(tmpl)) die("mkdtemp");
  fs::path home = tmpl;
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(home / ("raw" + std::to_string(i) + ".txt"));
    write_text_file(files.back(), mib << 20);
  }
  std::vector<double> rates;
  // The drains' own CPU (this process: the threads reading the masters), per
  // MiB: the floor for a tab's reader thread.
  auto cpu_now = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu0 = cpu_now();
  for (int r = 0; r < rounds; ++r)
    rates.push_back((shells ? shell_drains(files, home) : raw_drains(files, home)).mb_s());
  const double ms_per_mib = (cpu_now() - cpu0) * 1000 / (double(count) * mib * rounds);
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const char* kind = shells ? "shell_drains" : "raw_drains";
  std::fprintf(stderr, "%s: %.0f context switches per MiB (whole process, files included)\n", kind,
               (u.ru_nvcsw + u.ru_nivcsw) / (double(count) * mib * rounds));
  std::printf("{\"%s\":%d,\"mib_each\":%zu,\"mb_per_s\":%.1f,\"reader_cpu_ms_per_mib\":%.2f}\n", kind, count, mib,
              median(rates), ms_per_mib);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string_view(argv[1]) == "raw" || std::string_view(argv[1]) == "shells"))
    return raw_only(std::atoi(argv[2]), static_cast<size_t>(std::atol(argv[3])), std::max(1, std::atoi(argv[4])),
                    std::string_view(argv[1]) == "shells");
  zk_bench::require_harness_build();
  if (argc == 5 && std::string_view(argv[1]) == "busy") {
    char tmpl[] = "/tmp/zk.XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    fs::path home = tmpl;
    fs::create_directories(home / ".claude");
    busy_tabs(home, std::atoi(argv[2]), static_cast<size_t>(std::atol(argv[3])), std::max(1, std::atoi(argv[4])));
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
  }
  size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 64;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  size_t busy_mib = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 4;
  if (mib == 0 || rounds <= 0 || busy_mib == 0) die("usage: bench_pty_throughput [MiB] [rounds] [busy MiB per tab]");
  char tmpl[] = "/tmp/zk.XXXXXX";
  if (!::mkdtemp(tmpl)) die("mkdtemp");
  fs::path home = tmpl;
  fs::create_directories(home / ".claude");  // tabs open only with an existing account folder

  throughput(home, mib, rounds);
  std::printf("busy tabs: %zu MiB cat in every tab at once, against as many raw drains at once\n", busy_mib);
  for (int n : {10, 50}) busy_tabs(home, n, busy_mib, rounds);
  std::printf("idle tabs: resident memory beyond the harness's baseline (goal < 1024 KiB per tab beyond its scrollback)\n");
  for (int n : {1, 10, 50}) idle_memory(home, n);

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}

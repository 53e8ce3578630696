#include "framework/log.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <shared_mutex>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "framework/fs.h"

namespace zlog {
namespace {

struct Installed {
  Settings settings;
  std::shared_ptr<spdlog::logger> logger;
};

std::shared_mutex g_mu;
std::shared_ptr<Installed> g_installed;
std::atomic<bool> g_any{false};
std::atomic<Sink> g_sink{nullptr};

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

std::shared_ptr<Installed> current() {
  std::shared_lock lk(g_mu);
  return g_installed;
}

// Records below Warn stay in the file's buffer until it fills; a crash the
// process cannot report (a signal, an _exit) would lose them. This thread
// flushes whatever was written within a second. It sleeps while nothing is
// written (a process at rest is not woken for it), starts with the first
// logger and ends when the process's statics are destroyed.
std::atomic<bool> g_unflushed{false};

class Flusher {
 public:
  void start() {
    std::lock_guard lk(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "log-flush");
      run();
    });
  }
  // A record waits in the buffer: flush within kFlushEveryMs.
  void poke() {
    {
      std::lock_guard lk(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  ~Flusher() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return stop_ || pending_; });
      if (stop_) return;
      // Whatever else is written in the next second goes out with it.
      if (cv_.wait_for(lk, std::chrono::milliseconds(kFlushEveryMs), [this] { return stop_; })) return;
      pending_ = false;
      // Cleared before the flush: a record written from here on pokes again.
      g_unflushed.store(false);
      lk.unlock();
      if (auto inst = current(); inst && inst->logger) inst->logger->flush();
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool pending_ = false;
  std::thread thread_;
};

Flusher g_flusher;

}  // namespace

void install(const Settings& settings) {
  auto inst = std::make_shared<Installed>();
  inst->settings = settings;
  std::vector<spdlog::sink_ptr> sinks;
  if (settings.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!settings.log_dir.empty()) {
    // Logs name folders, sessions and errors of this user: only the user
    // reads them, including each file rotation starts afresh.
    (void)fw::ensure_private_dir(settings.log_dir);
    spdlog::file_event_handlers private_files;
    private_files.after_open = [](const spdlog::filename_t&, std::FILE* f) { ::fchmod(::fileno(f), 0600); };
    try {
      // Rotation keeps the live file plus (keep_files - 1) older ones.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          (settings.log_dir / settings.file_name).string(), settings.rotate_bytes,
          settings.keep_files > 0 ? settings.keep_files - 1 : 0, false, private_files));
    } catch (const std::exception& e) {
      fmt::print(stderr, "log file unavailable: {}\n", e.what());
    }
  }
  inst->logger = std::make_shared<spdlog::logger>("zk", sinks.begin(), sinks.end());
  inst->logger->set_pattern("[%Y-%m-%d][%H:%M:%S.%e][%l]%v");
  inst->logger->set_level(spdlog::level::trace);
  inst->logger->flush_on(spdlog::level::warn);
  {
    std::unique_lock lk(g_mu);
    g_installed = inst;
  }
  g_any.store(settings.level != Level::Off, std::memory_order_release);
  if (!settings.log_dir.empty()) g_flusher.start();
}

void uninstall() {
  std::unique_lock lk(g_mu);
  g_installed.reset();
  g_any.store(false, std::memory_order_release);
}

bool any_enabled() { return g_any.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
  if (!any_enabled()) return false;
  auto inst = current();
  if (!inst) return false;
  Level min = inst->settings.level;
  size_t best = 0;
  for (const auto& [prefix, lvl] : inst->settings.target_levels) {
    if (target.substr(0, prefix.size()) == prefix && prefix.size() >= best) {
      best = prefix.size();
      min = lvl;
    }
  }
  return level >= min && level != Level::Off;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (Sink s = g_sink.load()) s(level, target, message);
  auto inst = current();
  if (!inst || !inst->logger) return;
  inst->logger->log(to_spd(level), "[{}] {}", target, message);
  if (level < Level::Warn && !g_unflushed.exchange(true)) g_flusher.poke();
}

void flush() {
  auto inst = current();
  if (inst && inst->logger) inst->logger->flush();
}

void set_test_sink(Sink sink) { g_sink.store(sink); }

}  // namespace zlog

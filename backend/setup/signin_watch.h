// The watch of the files whose change may open the daemon gate: the daemon
// token, the agent CLIs' sign-in files and the managed bin folders. It
// sleeps until one of them may have changed (inotify), compares what stat
// tells of them with the last look, and reports a token change apart from
// the others. A slow look of its own catches what no event told; without
// inotify it looks every two seconds.
#pragma once
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/path_watch.h"
#include "setup/daemon_gate.h"

namespace daemon_sv {

// The token first: the watch tells its change from the others'.
// CLAUDE_CONFIG_DIR and CODEX_HOME move those CLIs' files.
std::vector<std::filesystem::path> watched_files(const std::filesystem::path& home);

// Each file's identity, size and change times (or its absence): a rewrite
// by rename counts as a change.
std::string files_signature(const std::vector<std::filesystem::path>& files);

class SigninWatch {
 public:
  using Report = std::function<void(GateCause)>;
  // Arms the watch and takes the first look before it returns: whatever
  // changes after that is reported.
  SigninWatch(const std::filesystem::path& home, Report report);
  ~SigninWatch();
  SigninWatch(const SigninWatch&) = delete;
  SigninWatch& operator=(const SigninWatch&) = delete;

  // Watches on the calling thread until stop().
  void run();
  // From any thread.
  void stop();

  // Looks taken after the first one (counted once reported), and times the
  // watching thread woke for a file event: both stay at zero while nothing
  // changes.
  uint64_t looks() const { return looks_.load(); }
  uint64_t wakes() const;
  // True when inotify was not available and it looks on a timer.
  bool polling() const { return !paths_; }

 private:
  struct Seen {
    std::string token, rest;
    bool operator==(const Seen&) const = default;
  };
  Seen look() const;
  // Waits for the next look; false once stopped.
  bool sleep();

  std::vector<std::filesystem::path> files_;
  Report report_;
  std::unique_ptr<platform::PathWatch> paths_;
  Seen seen_;
  std::atomic<uint64_t> looks_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mu_;  // for the timer's sleep without inotify
  std::condition_variable cv_;
};

}  // namespace daemon_sv

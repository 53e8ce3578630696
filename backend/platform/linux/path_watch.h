// Tells a waiting thread when any of a few paths may have changed, without
// looking at them on a timer. Each path is watched through the folder that
// holds it (inotify), so a file written in place, replaced by a rename,
// created or removed wakes the waiter; a path that is itself a folder also
// wakes it when entries come or go or its own attributes change (what its
// stat tells). While a folder on the way is missing, its nearest existing
// ancestor is watched instead and the watch moves down as folders appear,
// and back up when one is removed or renamed away. A symbolic link on the
// way is followed, and its own folder watched for the link being replaced.
//
// A wake means "look again", never "this changed": the caller compares what
// it sees itself. Nothing inotify cannot see (another machine writing to a
// network file system) wakes it, so callers keep a slow look of their own.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/fd.h"
#include "framework/result.h"

namespace platform {

class PathWatch {
 public:
  // Arms the watches before it returns: whatever changes after that wakes
  // the next wait. Fails only when the system gives no inotify instance.
  static fw::Result<std::unique_ptr<PathWatch>> open(std::vector<std::filesystem::path> paths);
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  enum class Wake { Changed, TimedOut, Interrupted };
  // Blocks until one of the paths may have changed, `timeout` passed or
  // interrupt() was called. Events that come in a burst (a file written in
  // several pieces, a folder tree made one level at a time) are gathered
  // into one wake. The watches follow the folders before it returns
  // Changed, so a look taken after it misses nothing. One thread waits.
  Wake wait(std::chrono::milliseconds timeout);
  // From any thread: the current or next wait returns Interrupted.
  void interrupt();

  // False while some folder could not be watched (the system's limit of
  // watches reached, no permission): changes there may go unseen. Each
  // wait that times out tries again.
  bool complete() const { return complete_.load(); }

  // Times the waiting thread woke for an event (relevant or not), and
  // times a wait returned Changed.
  struct Counts {
    uint64_t wakes = 0;
    uint64_t changes = 0;
  };
  Counts counts() const { return {wakes_.load(), changes_.load()}; }

 private:
  // What one watched folder is watched for: events on the entry `name`, or
  // entries coming and going when `name` is empty.
  struct Interest {
    std::string name;
    uint32_t mask = 0;
  };
  struct Watch {
    std::filesystem::path dir;
    std::vector<Interest> interests;
  };

  PathWatch(fw::Fd inotify, fw::Fd wakeup, std::vector<std::filesystem::path> paths);
  // Points the watches at the folders the paths need now.
  void rearm();
  // Reads what is queued; true when some event may concern a path.
  bool drain();
  bool relevant(int wd, uint32_t mask, const char* name) const;

  fw::Fd inotify_;
  fw::Fd wakeup_;  // an eventfd that interrupt() writes
  std::vector<std::filesystem::path> paths_;
  std::map<int, Watch> watches_;  // by watch descriptor
  std::atomic<bool> complete_{true};
  std::atomic<uint64_t> wakes_{0}, changes_{0};
};

}  // namespace platform

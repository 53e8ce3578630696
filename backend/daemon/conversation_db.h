// The file under the shared conversation store: one private SQLite file under
// ~/.zeb-korvane/conversation/, read and written with the system's sqlite3
// program. Every run holds an exclusive lock on the folder's lock file for its
// whole read-change-write, so concurrent runs take turns; each write is one
// transaction, so a run that dies leaves the previous state whole.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace daemon_conv {

struct StorePaths {
  std::filesystem::path dir;   // 0700
  std::filesystem::path db;    // 0600
  std::filesystem::path lock;  // 0600, never holds data
};
StorePaths store_paths(const std::filesystem::path& home);

// An exclusive hold on the store, released when destroyed.
class StoreLock {
 public:
  explicit StoreLock(int fd) : fd_(fd) {}
  StoreLock(StoreLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  StoreLock& operator=(StoreLock&&) = delete;
  StoreLock(const StoreLock&) = delete;
  ~StoreLock();

 private:
  int fd_;
};

// Makes the folder (0700) and takes the lock, waiting up to `wait` for
// another run to let go; then a Busy failure.
fw::Result<StoreLock> lock_store(const StorePaths& paths, std::chrono::milliseconds wait);

// The stored state of one conversation (nothing when it has none). A store
// file that SQLite cannot read fails with a text naming the file; the file is
// left exactly as it was. The caller holds the lock.
fw::Result<std::optional<fw::Json>> load(const StorePaths& paths, const std::string& id);
// Every stored state.
fw::Result<std::vector<fw::Json>> load_all(const StorePaths& paths);
// Replaces one conversation's state in one transaction.
fw::Status save(const StorePaths& paths, const std::string& id, const fw::Json& state);

}  // namespace daemon_conv

// How big a file is and when it was made and last changed: enough to tell an
// appended file from a replaced or rewritten one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "framework/result.h"

namespace platform {

struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;
  bool operator==(const FileTime&) const = default;
};

struct FileStamp {
  uint64_t size = 0;
  std::optional<FileTime> modified;
  // Birth time; some file systems do not record one.
  std::optional<FileTime> created;
  bool is_regular = false;
  bool is_directory = false;
  // Which file this is: a file replaced by another under the same name has
  // another pair.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Follows symbolic links. Fails when the file cannot be examined.
fw::Result<FileStamp> stat_file(const std::filesystem::path& path);
fw::Result<FileStamp> stat_fd(int fd);

// Unix milliseconds of a file time; nothing before 1970.
std::optional<uint64_t> unix_ms(const FileTime& t);

}  // namespace platform

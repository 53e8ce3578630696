// Which files a process has open and where it works, read from /proc.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/result.h"

namespace platform {

struct OpenFile {
  std::string fd;    // "cwd", or the descriptor number in decimal
  std::string path;  // as the kernel names it (raw bytes)
};

// The working folder first, then every descriptor that names a file system
// path, in ascending descriptor order; sockets, pipes and anonymous inodes are
// left out. Fails when the process is gone or its descriptors cannot be read.
fw::Result<std::vector<OpenFile>> open_files(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// The working folder of a process (the target of /proc/PID/cwd).
fw::Result<std::string> process_cwd(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace platform

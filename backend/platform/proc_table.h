// A snapshot of the machine's processes: whose child each one is, and what
// each one is called.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/result.h"

namespace platform {

struct ProcessTable {
  // Both maps always hold the same ids.
  std::unordered_map<uint32_t, uint32_t> parent;
  std::unordered_map<uint32_t, std::string> name;
};

// Reads every process listed under `proc_root` (normally /proc) without
// starting any program. A process's name stays path-like: the folder of its
// executable joined with its `comm` ("/usr/bin/claude" for a script named
// claude run by /usr/bin/dash), or the bare `comm` when the executable cannot
// be read (kernel threads, processes that just ended). Name bytes that are not
// UTF-8 become U+FFFD. Processes that end while the table is read are left
// out. Failures: "process query unavailable" (the folder cannot be listed),
// "incomplete process query" / "invalid process query" (a status line that
// cannot be read), "empty process query" (no process at all).
fw::Result<ProcessTable> read_process_table(const std::filesystem::path& proc_root = "/proc");

// Parses the text of /proc/PID/stat into (parent pid, comm). The command name
// may itself hold spaces and parentheses, so the fields are read after the
// last ")".
fw::Result<std::pair<uint32_t, std::string>> parse_proc_stat(std::string_view stat);

// The lower steps, relative to an open /proc folder: the process ids it
// lists, and one process's parent and path-like name (nothing when the
// process has ended).
fw::Result<std::vector<uint32_t>> list_process_ids(int proc_fd);
// Reads the file `rel` under an open folder into `out`; false when it is gone
// or cannot be read.
bool read_proc_file(int dirfd, const std::string& rel, std::string& out);
fw::Result<std::optional<std::pair<uint32_t, std::string>>> read_process(int proc_fd, uint32_t pid);

}  // namespace platform

// Every process of the machine with what a process list shows of it: ids,
// owner, resident memory, age and command line, read from /proc without
// starting a program.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace platform {

struct ProcessRow {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t pgid = 0;
  uint32_t uid = 0;        // the owner of the process's /proc folder (its effective user)
  uint64_t rss_kib = 0;
  uint64_t age_secs = 0;   // since the process started
  std::string command;     // the arguments joined by spaces; "[name]" when it has none
};

// The fields of one /proc/PID/stat line that a row needs. Fails on a line
// that is cut short or holds a field that is not a number.
struct StatFields {
  std::string comm;
  uint32_t ppid = 0;
  uint32_t pgid = 0;
  uint64_t start_ticks = 0;
  uint64_t rss_pages = 0;
};
fw::Result<StatFields> parse_stat_fields(std::string_view stat);

// Reads every process under `proc_root`; processes that end while the list is
// read are left out, and a stat line that cannot be parsed skips its process.
// Fails only when the folder cannot be listed or its uptime read.
fw::Result<std::vector<ProcessRow>> read_process_rows(const std::filesystem::path& proc_root = "/proc");

}  // namespace platform

// The machine's processes as the system's process lister reports them, with
// their groups, owners, sizes and ages: what the daemon's start-up sweep and
// the memory view read.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace monitor::memory {

struct ProcRow {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t pgid = 0;
  uint32_t uid = 0;
  uint64_t rss_kib = 0;
  uint64_t age_secs = 0;
  std::string command;  // the full command line
};

// Runs `/bin/ps -axww -o pid=,ppid=,pgid=,uid=,rss=,etime=,command=` and
// returns every line that parses; the failure is the reason ps gave nothing.
fw::Result<std::vector<ProcRow>> read_processes();

// The rows of that output; lines that do not parse are skipped.
std::vector<ProcRow> parse_ps_output(std::string_view text);

// An elapsed time as ps prints it: [[DD-]HH:]MM:SS.
std::optional<uint64_t> parse_etime(std::string_view text);

}  // namespace monitor::memory

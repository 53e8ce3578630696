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
#include "monitor/config.h"
#include "monitor/records.h"
#include "platform/meminfo.h"

namespace monitor::memory {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::monitor::memory";

struct ProcRow {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t pgid = 0;
  uint32_t uid = 0;
  uint64_t rss_kib = 0;
  uint64_t age_secs = 0;
  std::string command;  // the full command line
};

// Every process of the machine with the fields of
// `ps -axww -o pid=,ppid=,pgid=,uid=,rss=,etime=,command=`, read from /proc;
// the failure says no process table could be read.
fw::Result<std::vector<ProcRow>> read_processes();

// The rows of that output; lines that do not parse are skipped.
std::vector<ProcRow> parse_ps_output(std::string_view text);

// An elapsed time as ps prints it: [[DD-]HH:]MM:SS.
std::optional<uint64_t> parse_etime(std::string_view text);

// Standard output of a system tool: exactly PATH and LANG=C, no input, 8 s,
// 4 MiB; nothing when it cannot start, times out or fails.
std::optional<std::string> run_text(const std::string& program, const std::vector<std::string>& args);

// The part of a word after its last "/".
std::string_view base(std::string_view word);

enum class McpKind { Aside, Context7, Tavily, ZebMcp, Worker, OwnMcp, Hub, Other };
inline constexpr McpKind kMcpKinds[] = {McpKind::Aside,  McpKind::Context7, McpKind::Tavily, McpKind::ZebMcp,
                                        McpKind::Worker, McpKind::OwnMcp,   McpKind::Hub,    McpKind::Other};
const char* code(McpKind k);

// The words of a command line, split at runs of white space.
std::vector<std::string_view> words(std::string_view command);
// Any word names the shared MCP hub.
bool is_hub(const std::vector<std::string_view>& words);
// The kind of an MCP server the clean-up may end; never Hub or Other, and
// never a delegated job's worker.
std::optional<McpKind> orphan_kind(std::string_view command);

enum class Bucket { Claude, Mcp, Browser, Docker, Sim, Media, Other };
struct Classified {
  Bucket bucket;
  std::optional<McpKind> kind;  // for Bucket::Mcp
};
Classified classify(std::string_view command);

// A GB fact (bytes / 2^30, two decimals), or the missing fact.
Fact gb_fact(std::string key, bool read, double gb);
// "count" and "rss" of a group of processes.
Item bucket_item(std::string id, std::string label, uint64_t rss_kib, uint64_t count, Level rss_level);
// The number on the first line of vm_stat's output that begins with `name`.
std::optional<uint64_t> parse_vm_stat(std::string_view text, std::string_view name);

// What the memory widget reads of the machine (each part may be missing).
struct SystemFacts {
  std::optional<uint64_t> total_bytes;
  std::optional<std::pair<uint64_t, uint64_t>> swap_mb;  // used, total
  std::optional<uint8_t> pressure;
  std::optional<uint64_t> free_bytes;  // free including what the kernel reclaims on demand
  std::optional<uint64_t> compressed_bytes;
};
// The facts of a /proc/meminfo reading and a pressure level.
SystemFacts system_facts(const std::optional<platform::meminfo::MemInfo>& mem, std::optional<uint8_t> pressure);
SystemFacts read_system();

// The widget "memory" from already read parts (exposed for tests).
WidgetOut memory_widget(const SystemFacts& sys, const std::optional<std::vector<ProcRow>>& table,
                        const Thresholds& th, bool orphan_cleanup, const std::vector<uint64_t>& cleanups,
                        uint64_t now);
// Reads the machine and builds the widget.
WidgetOut collect(const Thresholds& th, bool orphan_cleanup, const std::vector<uint64_t>& cleanups, uint64_t now);

// ---- Orphaned MCP servers -------------------------------------------------

struct Candidate {
  std::string command;
  uint64_t rss_kib = 0;
  uint64_t age_secs = 0;
  uint32_t pid = 0;
  McpKind kind = McpKind::Other;
};

struct Cleaned {
  uint64_t rss_kib = 0;
  uint64_t age_secs = 0;
  uint32_t pid = 0;
  McpKind kind = McpKind::Other;
  bool forced = false;
};

// How old an orphan must be before it is ended (10 minutes).
uint64_t min_orphan_age();

// The user's MCP servers whose parent is gone: adopted by pid 1 or by a
// subreaper (the user's service manager), in table order.
std::vector<Candidate> orphan_candidates(const std::vector<ProcRow>& table, uint32_t uid, uint32_t own_pid);

// Ends up to 100 orphans: SIGTERM, then after 5 s SIGKILL for those still
// there with the same command line. Each one is logged.
std::vector<Cleaned> cleanup_live();

// The kept clean-up times after `count` more at `now`: none 7 days old or
// older, at most the newest 500.
void keep_cleanup_times(std::vector<uint64_t>& times, size_t count, uint64_t now);

}  // namespace monitor::memory

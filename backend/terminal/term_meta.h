// The foreground-agent detector: which coding agent runs under a terminal
// tab's shell, in which session and in what state. Built from a snapshot of
// the process table, the agents' own session files and the tail of the
// Claude transcript; it never writes any of them and never fails (problems
// give the unknown record or nothing).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"
#include "platform/proc_table.h"
#include "terminal/term_meta_record.h"

namespace term_meta {

using ProcessTable = platform::ProcessTable;

// A fresh snapshot of every process (read from /proc, no program started).
fw::Result<ProcessTable> process_table();
// A table as fresh as process_table() under and above the given shells, read
// cheaply for polls: processes elsewhere keep what the shared tracker knew.
fw::Result<ProcessTable> process_table_around(const std::vector<uint32_t>& shells);

// The exact argument list of a process; empty when it cannot be read.
std::vector<std::string> argv_of(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// Detects with background tasks on a table that is fresh for this shell, its
// ancestors and everything under it (the shared process tracker re-reads
// only those and processes it has not seen, which keeps a poll of one tab
// cheap on a busy machine).
std::optional<ForegroundAgent> foreground_agent(uint32_t shell_pid, const std::filesystem::path& config_dir);

// The unknown record when the table could not be taken; otherwise the
// detection. Callers asking about many tabs at once take the table once.
std::optional<ForegroundAgent> foreground_agent_from_table(const fw::Result<ProcessTable>& table, uint32_t shell_pid,
                                                           const std::filesystem::path& config_dir, bool with_background,
                                                           const std::filesystem::path& proc_root = "/proc");

// The detection itself. `proc_root` is where per-process facts (argument
// lists, open files, working folders) are read: /proc, or a fixture tree.
std::optional<ForegroundAgent> foreground_agent_in(const ProcessTable& table, uint32_t shell_pid,
                                                   const std::filesystem::path& config_dir, bool with_background,
                                                   const std::filesystem::path& proc_root = "/proc");

// Every process below `pid` (not `pid` itself).
std::set<uint32_t> descendants(const ProcessTable& table, uint32_t pid);
// Descendants whose name after its last "/" is exactly "claude".
std::set<uint32_t> claude_pids(const ProcessTable& table, const std::set<uint32_t>& desc);
// Of those, the ones without a Claude ancestor (sub-agents are dropped, and
// so is a process caught in a parent loop).
std::set<uint32_t> outermost_claude_pids(const ProcessTable& table, const std::set<uint32_t>& claude);

// The session record in <config>/sessions owned by one of `pids`: the first
// listed, replaced only by one with a strictly greater updatedAt.
std::optional<ClaudeSessionFile> choose_session_record(const std::filesystem::path& sessions_dir,
                                                       const std::set<uint32_t>& pids);

// What a waiting session waits for: a text, or an object's "type" (else its
// "kind") when that is a text; cut to 80 characters.
std::optional<std::string> waiting_for_text(const std::optional<fw::Json>& v);

struct MappedStatus {
  std::optional<std::string> status;
  std::optional<std::string> busy_cause;
};
MappedStatus map_claude_status(const std::optional<std::string>& record_status, size_t background_tasks);

// Process ids of the jobs in ~/.zeb-korvane/heavy.queue that still run, in
// queue order.
std::vector<uint32_t> live_heavy_queue(const ProcessTable& table);

}  // namespace term_meta

// What runs in the background on the user's behalf, for the agents panel:
// the background shells, monitors and sub-agents of every Claude session in a
// tab, each tab's self-reported progress, and the worker jobs of the job
// store, the worker job folders and the machine's work-status board
// (agent_activity_sources.cpp). Everything here only reads; a source that
// cannot be read contributes nothing (a worker source also its name in
// `errors`), so the command never fails because of a source.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace agent_activity {

struct ExecutionInfo {
  std::string model;
  std::string effort;
  std::string model_evidence;  // "requested" or "observed"
  std::optional<std::string> parent_job_id;
};

struct Job {
  std::string id;
  std::string kind;
  std::string state;
  std::optional<std::string> panel_id;
  std::optional<std::string> source_session_id;
  std::string cwd;
  std::string title;
  uint64_t started_at = 0;
  std::optional<uint64_t> ended_at;
  std::optional<uint64_t> last_activity_at;
  std::optional<float> cpu;
  std::optional<ExecutionInfo> execution;
};

struct ProgressStep {
  std::string title;
  std::string state;  // "todo", "doing", "done" or "skip"
  std::optional<uint32_t> pct;
};

struct Autonomy {
  uint32_t loops = 0;
  uint32_t touches = 0;
};

struct TabProgress {
  std::string panel_id;
  std::string goal;
  std::vector<ProgressStep> steps;
  std::string now;
  bool done = false;
  uint64_t started_at = 0;
  uint64_t updated_at = 0;
  std::optional<std::string> waiting;
  std::optional<uint64_t> waiting_until;
  std::optional<Autonomy> autonomy;
};

struct Activity {
  std::vector<Job> jobs;
  std::vector<TabProgress> progress;
  std::vector<std::string> errors;
};

// One open tab as the collection sees it (copied from the session map).
struct TabEntry {
  std::string id;
  std::optional<uint32_t> pid;
  std::filesystem::path config_dir;
  std::string cwd;
};
// Same ids, pids and working folders byte for byte; account folders compared
// component by component.
bool same_tabs(const std::vector<TabEntry>& a, const std::vector<TabEntry>& b);

fw::Json to_json(const ExecutionInfo& e);
fw::Json to_json(const Job& j);
fw::Json to_json(const TabProgress& p);
fw::Json to_json(const Activity& a);

// Gathers every source, in a fixed order; never fails. `claude_tmp_root` is
// where Claude Code keeps the output files of background tasks.
Activity collect(const std::vector<TabEntry>& tabs, const std::filesystem::path& home,
                 const std::optional<std::filesystem::path>& claude_tmp_root);

// Where Claude Code keeps task output on this system: /tmp/claude-<uid>.
std::filesystem::path claude_tmp_root();

// The cached collection behind the command, as the reply's JSON: a reply
// younger than 2 s for the
// same tab list is served again. Fails only with the poisoned-lock text or
// "home unavailable".
fw::Result<fw::Json> cached_activity(const std::vector<TabEntry>& tabs);

// ---- helpers shared with the worker sources

// The member `key` when `v` is an object and it is a string; else "".
std::string text(const fw::Json& v, std::string_view key);
// First line (a CR before its LF dropped), control characters dropped, cut to
// 80 characters; not trimmed.
std::string title(std::string_view s);
// Control characters dropped, cut to n characters.
std::string cut(std::string_view s, size_t n);
// Control characters dropped, cut to n characters, then white space trimmed.
std::string clean(std::string_view s, size_t n);
// "queued", "running" and "delivery_unknown".
bool active(std::string_view state);
// The requested model and effort of a job record; nothing when both are empty.
std::optional<ExecutionInfo> execution(const fw::Json& v);
// 1 to 64 ASCII letters or digits.
bool safe_task_id(std::string_view id);
// Modification time in ms (links followed); nothing when unreadable or
// before the epoch.
std::optional<uint64_t> file_time(const std::filesystem::path& p);
// As file_time, but only for a regular file that is not a link.
std::optional<uint64_t> plain_file_time(const std::filesystem::path& p);
// A per-project file of a Claude session: first in the cwd's own project
// folder under `root`, else in the first project folder that has it.
std::optional<uint64_t> in_project_dirs(const std::filesystem::path& root, std::string_view cwd,
                                        const std::filesystem::path& rel);
// The progress record of a session, or nothing when the file is missing,
// malformed, too large or stale.
std::optional<TabProgress> read_progress(const std::filesystem::path& progress_dir, const std::string& session_id,
                                         const std::string& panel_id, uint64_t now);
// A JSON number that is finite and > 0; seconds become ms when `seconds`.
std::optional<uint64_t> positive_time(const fw::Json& v, bool seconds);

// ---- worker sources (agent_activity_sources.cpp), called in this order

void read_job_store(const std::filesystem::path& home, uint64_t now, Activity& out);
void read_worker_folders(const std::filesystem::path& home, uint64_t now, Activity& out);
std::vector<Job> read_work_status(const std::filesystem::path& home, uint64_t now);
// The store's query for jobs since `since_ms` (exposed for tests).
std::string job_store_query(uint64_t since_ms);

// Registers the agent_activity command (and its test hooks).
void register_commands();

}  // namespace agent_activity

// A read-only snapshot of what runs on the user's behalf: per-user jobs
// (launch-agent property lists and the user's own service units, with the
// live job list), the user's crontab lines and the agents' memory files.
// Nothing is changed; every failure only leaves something out.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"

namespace automation {

struct Job {
  std::string label;
  std::string schedule;
  std::string program;
  bool loaded = false;
  std::optional<int64_t> pid;
  std::optional<int64_t> last_exit;
  std::optional<std::string> log_path;
  std::optional<int64_t> log_mtime;
  std::optional<std::string> log_tail;
  bool mine = false;
  fw::Json to_json() const;
};

struct MemoryItem {
  std::string name;
  std::string path;
  std::optional<int64_t> mtime;
  std::string detail;
  fw::Json to_json() const;
};

struct AutomationReport {
  std::vector<Job> jobs;
  std::vector<std::string> cron;
  std::vector<MemoryItem> memory;
  fw::Json to_json() const;
};

// The notes folder directly in the home folder whose newest session record
// is reported.
inline constexpr const char* kNotesFolder = "zk-notes";

AutomationReport report();
// One calendar interval as a schedule text ("09:05", "월 09:00", "매시 30분").
std::string schedule_of(const fw::Json& interval);
// Modification time in whole Unix seconds, links followed; nothing when the
// path cannot be examined or lies before 1970.
std::optional<int64_t> mtime(const std::filesystem::path& path);

// The live job list in three tab-separated columns (pid, last exit, label)
// after a header line: the service manager's own list unless a test puts
// another source in its place.
using ListSource = std::function<std::string()>;
void set_list_source(ListSource source);

void register_commands();

}  // namespace automation

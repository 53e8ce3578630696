// Background tasks of a Claude session (shell commands moved to the
// background, monitors, sub-agents) and its last tool call, learned by
// reading the session's transcript incrementally.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"

namespace term_meta {

struct BackgroundTask {
  std::optional<uint64_t> ended_at;  // Unix ms
  std::string id;
  std::string kind;   // "shell", "monitor" or "subagent"
  std::string label;  // short description for display, may be empty
  std::string state;  // "running", "done", "failed" or "stopped"
  uint64_t started_at = 0;  // Unix ms of the record that started (or resumed) it
  bool operator==(const BackgroundTask&) const = default;
};

struct LastTool {
  std::string tool_use_id;
  std::string name;
  uint64_t at = 0;
  std::optional<uint64_t> end;
};

struct BgState {
  std::map<std::string, BackgroundTask> tasks;
  // tool_use id → (kind, label) of calls whose result has not been read yet.
  std::map<std::string, std::pair<std::string, std::string>> pending;
  std::set<std::string> started;
  // Ids seen ending → when (Unix ms; 0 when the record carried no time).
  std::map<std::string, uint64_t> finished;
  // Id → Unix ms after which the task no longer counts as running.
  std::map<std::string, uint64_t> deadlines;
  std::optional<LastTool> last_tool;

  static void finish(BgState& s, const std::string& id, const std::string& end_state, std::optional<uint64_t> at);
};

struct BgCache {
  uint64_t started_at = 0;
  uint64_t offset = 0;  // just past the last complete line consumed
  std::filesystem::path path;
  BgState state;
  bool positioned = false;
  static BgCache make(std::filesystem::path path, uint64_t started_at);
};

// Key: the configuration folder as text, ":", the session id. The
// agent-activity collector reads entries under this same lock. Emptied when a
// new key arrives while it holds 64 entries.
inline fw::Mutex<std::map<std::string, BgCache>> BG_CACHE;

struct BgSnapshot {
  std::vector<BackgroundTask> running;  // by started_at ascending
  struct Tool {
    std::string name;
    uint64_t at = 0;
    std::optional<uint64_t> end;
  };
  std::optional<Tool> last_tool;
};

// Never fails: a missing transcript gives an empty snapshot and forgets the
// session's entry. The cache lock is held only to take the entry out and put
// it back; the scan runs unlocked.
BgSnapshot bg_snapshot(const std::string& session_id, const std::optional<std::string>& cwd,
                       const std::filesystem::path& config_dir, uint64_t started_at);

// Reads one transcript line into the state (exposed for tests).
void bg_apply_line(BgState& s, std::string_view line, uint64_t started_at);

// "2025-01-02T03:04:05.5Z" → Unix ms, read as UTC (any zone suffix is
// ignored); nothing when malformed or before 1970.
std::optional<uint64_t> parse_iso_ms(std::string_view text);

std::string bg_end_state(std::string_view text);
std::optional<std::string> bg_notification_end_id(std::string_view text);
std::optional<std::string> bg_id_at(std::string_view text);
std::optional<std::string> text_field_of(const fw::Json& v);
std::vector<std::string> plain_texts(const fw::Json& content);
std::vector<std::string> tool_result_texts(const fw::Json& content);
std::vector<std::string> structured_bg_ids(const fw::Json& record);

}  // namespace term_meta

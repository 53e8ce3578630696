// What runs in the foreground of a terminal tab, and the per-process session
// record Claude Code keeps; their JSON forms.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace term_meta {

struct ForegroundAgent {
  std::string kind;  // "claude", "codex", "agy", "gemini" or "unknown"
  std::optional<std::string> config_dir;
  std::optional<std::string> session_id;
  std::optional<std::string> name;
  std::optional<std::string> cwd;
  std::optional<std::string> status;
  std::optional<uint64_t> status_since_ms;
  std::optional<std::string> waiting_for;
  std::vector<std::string> flags;
  bool bridged = false;
  std::optional<uint64_t> context_tokens;
  std::optional<uint64_t> last_active_ms;
  std::optional<std::string> version;
  uint32_t background_tasks = 0;
  std::optional<std::string> busy_cause;  // "turn", "shell", "background" or "heavy"
  std::optional<uint32_t> heavy_position;
  std::optional<std::string> last_tool;
  std::optional<uint64_t> last_tool_at;
  std::optional<uint64_t> last_tool_end_at;

  bool operator==(const ForegroundAgent&) const = default;
};

// Something runs in the tab but what, or which session, cannot be told.
ForegroundAgent unknown_foreground();

// The wire and disk form: keys in declaration order; configDir,
// statusSinceMs, busyCause, heavyPosition and the lastTool* keys only when
// present, the other optional keys always (null when absent).
fw::OJson to_json(const ForegroundAgent& a);

// Reads the form above: only `kind` is required, null is accepted for the
// optional keys, unknown keys are ignored, a wrong type fails.
fw::Result<ForegroundAgent> foreground_agent_from_json(const fw::Json& v);
// The same from text; additionally a key given twice fails.
fw::Result<ForegroundAgent> parse_foreground_agent(std::string_view text);

// The record Claude Code writes for each of its running processes as
// <config>/sessions/<name>.json.
struct ClaudeSessionFile {
  std::string session_id;
  uint32_t pid = 0;
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> status;
  std::optional<fw::Json> waiting_for;  // any value; null counts as absent
  std::optional<uint64_t> status_updated_at;
  std::optional<uint64_t> updated_at;
  std::optional<std::string> bridge_session_id;
  std::optional<std::string> cwd;
  std::optional<uint64_t> started_at;
};

// Fails (the file is no record) without sessionId or pid, with a key given
// twice or with a value of the wrong type; unknown keys are ignored.
fw::Result<ClaudeSessionFile> parse_claude_session_file(std::string_view text);

}  // namespace term_meta

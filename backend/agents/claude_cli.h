// Running the Claude Code CLI for the sessions panel and reading its session
// listing (`claude agents --json --all`). Stateless.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace claude_cli {

struct ClaudeOutput {
  std::string stdout_text;  // invalid UTF-8 replaced
  std::string stderr_text;
  bool success = false;     // exit code 0
  // The CLI had not ended at the deadline; its process group was killed.
  bool timed_out = false;
};

// Listings, versions and actions; starting a background session and
// restarting all of them take longer.
std::chrono::seconds quick_deadline();  // 30 s
std::chrono::seconds slow_deadline();   // 120 s

// Runs `claude` (looked up on the login-shell PATH, which it also gets as its
// PATH; the rest of the environment is the application's) with standard input
// from the null device. Fails only when it cannot be started
// ("claude 실행 실패: ...").
fw::Result<ClaudeOutput> run_claude(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& cwd,
                                    std::chrono::seconds deadline);

// The text of a time-out in a step's failure message.
std::string timeout_text(std::chrono::seconds deadline);

// The listing's rows: the text from its first "[" must be exactly one array.
fw::Result<std::vector<fw::Json>> parse_sessions(std::string_view text);

// "stop", "respawn" and "rm" (exact) give {action, id}; anything else nothing.
std::optional<std::vector<std::string>> action_argv(std::string_view action, const std::string& id);

// The ids of the rows of kind "background", in listing order.
std::vector<std::string> background_ids(const std::vector<fw::Json>& rows);

// The background session started last in exactly this folder (a row without
// startedAt is older than any with one; of equals the later row wins).
std::optional<std::string> newest_background_at(const std::vector<fw::Json>& rows, std::string_view folder);

// The listing, run and parsed; every failure is the step's text.
fw::Result<std::vector<fw::Json>> list_sessions();

}  // namespace claude_cli

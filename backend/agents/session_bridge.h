// Hand-off of a conversation to an agent of another kind: the source agent's
// own record is read, turned into plain Markdown without credentials, and
// written as a snapshot file the target agent reads as reference material.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace session_bridge {

inline constexpr size_t kMaxMessages = 400;
inline constexpr size_t kMaxChars = 200'000;

struct Source {
  std::optional<uint64_t> contextTokens;
  std::filesystem::path path;
  std::string sessionId;
  std::string cwd;
  std::string kind;  // "claude", "codex" or "agy"
};

struct ContextSnapshot {
  std::string path;
  std::string sessionId;
  std::string cwd;
  bool truncated = false;
  std::string mode;  // "compact-summary" or "recent-text"
  std::string origin;
  std::string target;
  std::optional<uint64_t> contextTokens;
  std::optional<std::string> compactMarker;
};
fw::Json to_json(const ContextSnapshot& s);

// "Claude", "Codex" or "Antigravity".
std::string display_name(std::string_view kind);

// Every white-space-ended word that looks like an API key, a token
// assignment, a GitHub token or a JSON Web Token becomes
// "[credential redacted]" followed by the white space that ended it (a space
// when the word ended the text).
std::string redact(std::string_view text);
// One line for a tool-use field: white space collapsed, redacted, at most 120
// characters and "…".
std::string clip_field(std::string_view text);
// The first n non-blank lines, redacted and right-trimmed, and a
// "… (+k more lines)" line for the rest.
std::string limit_lines(std::string_view text, size_t n);
// The last 400 messages joined by blank lines, cut to the last 200,000
// characters; the flag says whether anything was left out.
std::pair<std::string, bool> cap_messages(const std::vector<std::string>& messages);
// `git --no-optional-locks -C dir args…` in a cleared environment, bounded by
// `limit`; its output on exit status 0, nothing otherwise.
std::optional<std::string> git_output(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// The git part of a snapshot for the working folder `cwd`.
std::string git_section(const std::string& cwd);

// Writes <folder of the control socket>/session-bridges/<sessionId>-<ns>.md.
fw::Result<ContextSnapshot> write_snapshot(const Source& source, const std::string& target, bool truncated,
                                           const std::string& mode, const std::string& method,
                                           const std::string& body,
                                           const std::optional<std::string>& compact_marker);

// What a source reader gives for the snapshot.
struct SourceText {
  std::string body;
  std::string mode;
  std::string method;
  bool truncated = false;
  std::optional<std::string> compact_marker;
};

// The newest main-chain compaction summary (redacted) and the lines after it.
std::optional<std::pair<std::string, std::string>> latest_compact(std::string_view text);
// The uuid of the newest main-chain compaction boundary ("?" without one).
std::optional<std::string> latest_boundary(std::string_view text);
// The user and assistant messages of transcript lines, capped.
std::pair<std::string, bool> conversation_capped(std::string_view text);
// The Claude reader of a hand-off.
fw::Result<SourceText> read_claude(const std::filesystem::path& transcript);

inline constexpr uint64_t kClaudeTail = 4'194'304;
inline constexpr uint64_t kClaudeWideTail = 33'554'432;

}  // namespace session_bridge

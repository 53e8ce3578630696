// Where a Claude session's transcript lives, and how full its context is,
// worked out from the last lines of the transcript.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/lock.h"
#include "platform/file_stamp.h"

namespace term_meta {

// Every character of the working folder that is not an ASCII letter or
// digit becomes one "-" ("/Users/me/app.2" → "-Users-me-app-2").
std::string project_dir_name(std::string_view cwd);

// <projects>/<project_dir_name(cwd)>/<id>.jsonl when that is a regular file;
// otherwise the first <projects>/<entry>/<id>.jsonl that is one (the session
// may have moved folders), in listing order.
std::optional<std::filesystem::path> transcript_path(const std::filesystem::path& projects, std::string_view session_id,
                                                     const std::optional<std::string>& cwd);

// The last `max_bytes` bytes of a file (all of it when shorter) as text,
// invalid UTF-8 replaced; the first line may be cut. Nothing on any failure.
std::optional<std::string> read_tail(const std::filesystem::path& path, uint64_t max_bytes);

// The context size at the end of a transcript tail: the size after the latest
// compaction, or the input of the latest main-thread assistant turn,
// whichever comes later. Sub-agent (sidechain) lines are passed over.
std::optional<uint64_t> context_tokens_from_tail(std::string_view tail);

struct TranscriptContext {
  std::optional<uint64_t> last_active_ms;  // the transcript's modification time
  std::optional<uint64_t> context_tokens;
};

// Looks up the session's transcript (cached by path, size and modification
// time, so an unchanged transcript is not read again). `session_id` must
// already have passed is_safe_session_id.
TranscriptContext transcript_context(const std::filesystem::path& config_dir, const std::string& session_id,
                                     const std::optional<std::string>& cwd);

struct ContextCacheEntry {
  std::filesystem::path path;
  uint64_t size = 0;
  std::optional<platform::FileTime> modified;
  std::optional<uint64_t> tokens;
};

// Key: the configuration folder as text, ":", the session id. Emptied when a
// new key arrives while it holds 64 entries, so a long-running process that
// sees many sessions does not grow without end. Never held during file reads.
inline fw::Mutex<std::unordered_map<std::string, ContextCacheEntry>> CTX_CACHE;

inline constexpr uint64_t kTailSmall = 524'288;
inline constexpr uint64_t kTailLarge = 4'194'304;
inline constexpr size_t kCacheLimit = 64;

}  // namespace term_meta

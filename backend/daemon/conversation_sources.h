// What the shared conversation reads from the agents' own files: which
// native session the router tab's agent writes (found by the router's role
// prompt at the head of its transcript), and the raw lines of each segment's
// transcript served in pages.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace daemon_conv {

// The first line of the router's role prompt: a transcript whose head holds
// it belongs to a router agent.
inline constexpr const char* kRouterMarker = "# 코르반터 (전역 라우터 세션)";

struct NativeSession {
  std::string kind;  // "claude" or "codex"
  std::string session_id;
  std::filesystem::path path;        // the transcript
  std::filesystem::path config_dir;  // Claude's account folder (empty for Codex)
  std::string cwd;
};

// The router session of `kind` whose transcript changed last, at or after
// `since_ms` (Unix milliseconds). Claude transcripts are looked for in
// `claude_dirs` (account folders), Codex rollouts in the Codex homes.
std::optional<NativeSession> find_router_session(const std::string& kind, int64_t since_ms,
                                                 const std::vector<std::filesystem::path>& claude_dirs);

// The Claude account folders to look in: the preferred one first, then the
// default folder and its ~/.claude-* siblings.
std::vector<std::filesystem::path> claude_account_dirs(const std::filesystem::path& preferred);

// The offset just after the last complete line of a transcript (0 when it is
// missing).
uint64_t transcript_end(const std::filesystem::path& path);

// A position in a conversation: a segment index and a byte offset in that
// segment's transcript, carried to the front end as one safe integer.
inline constexpr int kOffsetBits = 40;
inline uint64_t encode_position(uint64_t segment, uint64_t offset) { return (segment << kOffsetBits) | offset; }
inline uint64_t position_segment(uint64_t pos) { return pos >> kOffsetBits; }
inline uint64_t position_offset(uint64_t pos) { return pos & ((uint64_t{1} << kOffsetBits) - 1); }

struct PageLimits {
  size_t lines = 150;           // records per page
  size_t line_bytes = 256 << 10;  // a longer line is sent as omitted
};

struct PageRequest {
  std::optional<uint64_t> cursor;  // forward from here
  std::optional<uint64_t> before;  // backward from here
};

// One page of a conversation whose `segments` list the transcripts in order
// (each {provider, sessionId, nativePath, start, end|null}; the last one open
// is active). Members: sessionId, records [{segment, offset, closed, omitted,
// line?}], activeNativePath, cursor, before, hasMore.
fw::Json read_page(const fw::Json& segments, const PageRequest& request, const PageLimits& limits = {});

}  // namespace daemon_conv

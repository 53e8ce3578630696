// Where a tab's transcript lives, and the transcript served in pages: the
// newest page first, older pages on request, appended lines as they come.
// Every read is bounded, whatever the length of the file.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/transcript_entry.h"
#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"

namespace transcript {

// The transcript of the agent that runs in a tab.
struct Target {
  std::string session_id;
  std::filesystem::path path;
  bool operator==(const Target&) const = default;
};

struct TargetCacheEntry {
  std::string key;
  std::chrono::steady_clock::time_point at;
  fw::Result<Target> outcome;  // failures are remembered too
};

// Resolutions of the last few seconds. The lock is held only to look up and
// to store, never while the detector runs or files are read.
inline fw::Mutex<std::vector<TargetCacheEntry>> TARGET_CACHE;

// The clock of the resolution cache.
std::chrono::steady_clock::time_point cache_now();
#ifdef ZK_TEST_BUILD
// Stops the cache's clock (at the current time on the first call) and moves
// it on by `ms`.
void advance_test_clock(uint64_t ms);
#endif

// Resolves (or recalls, for 3 s) the transcript of the agent in the
// foreground of a tab's shell. The error is a text for the person.
fw::Result<Target> resolve_target(const std::string& tab_id, uint32_t shell_pid, const std::filesystem::path& config_dir);

// A session id the caller may name: 1 to 64 ASCII letters, digits or "-".
bool is_valid_session_arg(std::string_view id);

struct Page {
  std::optional<std::string> session_id;
  std::vector<Entry> entries;
  uint64_t cursor = 0;
  bool has_more = false;
  std::optional<uint64_t> before;
  bool reset = false;
  std::optional<std::string> unsupported;
  std::optional<std::vector<QuestionPrompt>> pending_questions;
};
fw::OJson to_json(const Page& p);

// Reads [start, end) of a file (less when the file is shorter).
std::optional<std::string> read_range(const std::filesystem::path& path, uint64_t start, uint64_t end);

struct Line {
  uint64_t offset;
  std::string_view bytes;  // without its line feed
};
// The lines of `bytes` that end with a line feed; with drop_first the first
// (possibly cut) line is left out.
std::vector<Line> complete_lines(std::string_view bytes, uint64_t base, bool drop_first);

// The offset just after the file's last line feed (0 when there is none);
// the size itself when the last 8 MiB hold none.
std::optional<uint64_t> complete_end(const std::filesystem::path& path, uint64_t size);

struct PageBefore {
  std::vector<Entry> entries;
  uint64_t before = 0;
  bool has_more = false;
};
// The lines ending at `end`, newest kept first, within the page's bounds.
std::optional<PageBefore> page_before(const std::filesystem::path& path, uint64_t end);
std::optional<Page> initial_page(const std::filesystem::path& path);

struct PageRequest {
  std::optional<std::string> session_id;
  std::optional<uint64_t> cursor;
  std::optional<uint64_t> before;
};
// The page of a resolved target (everything term_transcript does after the
// tab was found).
Page serve_page(const fw::Result<Target>& target, const PageRequest& request);

}  // namespace transcript

namespace session_bridge {

// The folder that holds the default Claude configuration folder.
std::filesystem::path user_home();
// CODEX_HOME (when absolute and a folder), then ~/.codex.
std::vector<std::filesystem::path> codex_roots();
// The rollout file of a Codex session: newest day folder first.
std::optional<std::filesystem::path> find_codex_rollout(const std::vector<std::filesystem::path>& roots, std::string_view id);

}  // namespace session_bridge

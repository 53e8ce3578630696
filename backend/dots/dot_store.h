// dot-profiles.json: per panel and per counted transcript, the counts and how
// far the transcript has been read, brought up to date a line at a time
// within a call's time budget.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "agents/transcript_paging.h"
#include "dots/dot_stats.h"
#include "framework/result.h"

namespace dot_profile {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Session {
  DotStats stats = DotStats::make_default();
  uint64_t offset = 0;    // complete lines counted up to here
  std::string path;       // the transcript the counts belong to (its bytes)
  uint64_t identity = 0;  // its inode when counting (re)started
  uint64_t len = 0;       // its size at the start of the last finished scan
  uint64_t modified = 0;  // its modification time then, ns since 1970
  std::optional<std::string> last_msg_id;
  bool operator==(const Session&) const = default;
};

struct Panel {
  std::map<std::string, Session> sessions;  // by the agent's session id
  bool operator==(const Panel&) const = default;
};

struct Store {
  uint32_t version = 2;
  std::map<std::string, Panel> panels;
  bool operator==(const Store&) const = default;
};

inline constexpr size_t kReadBuffer = 262'144;
// A transcript line longer than this is never held in memory: it is passed
// over a buffer at a time (only the byte scan for error flags of a long user
// line runs on it), and the time budget is tested between buffers.
inline constexpr size_t kMaxLine = 8 * 1024 * 1024;

// How a scan reads: the size of each read and the longest line it holds.
// The fuzz target shrinks both so that small inputs reach the long-line path
// and lines that span reads.
struct ScanLimits {
  size_t read_buffer = kReadBuffer;
  size_t max_line = kMaxLine;
};

// The store at `path`; anything missing, unreadable or of another layout
// gives the empty store. Sessions that could not be written before (see
// save_store) are merged back in.
Store load_store(const fs::path& path);

// The panel's session for the target, created when absent: a copy of the
// furthest-read session of any panel for the same transcript path, or zero.
Session& open_session(Store& store, const std::string& panel_id, const transcript::Target& target);

// Reads the complete lines added since the last call, up to the deadline
// (tested before each line and, inside a line too long to hold, between
// buffers, on `now`). True when the transcript was not
// brought to its end (time ran out, or it could not be read).
bool scan_session(Session& s, const fs::path& path, Clock::time_point deadline,
                  const std::function<Clock::time_point()>& now = Clock::now, const ScanLimits& limits = {});

// Writes the store whole (owner-only, synced, renamed into place); a file
// that already holds exactly these bytes is left alone. A session
// whose path is not valid UTF-8 cannot be written in JSON: it is kept in this
// process instead (load_store merges it back) and logged once, and the rest
// is written. The failure is the system's message.
fw::Status save_store(const Store& store, const fs::path& path);

// Compact JSON, keys in a fixed order (exposed for tests).
std::string store_text(const Store& store);
// Path equality component by component: doubled or trailing separators and
// "." components make no difference.
bool same_path(std::string_view a, std::string_view b);

#ifdef ZK_TEST_BUILD
// Forgets the sessions kept in memory (a restart of the process).
void forget_unwritable_for_test();
#endif

}  // namespace dot_profile

// Codex in a terminal tab: which rollout file its process has open, and the
// session's state read incrementally from that file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/lock.h"
#include "platform/file_stamp.h"
#include "terminal/term_meta_record.h"

namespace term_meta {

// The session id of a rollout path: it lies under "/.codex/sessions/" and its
// name is "rollout-", anything, a 36-character safe id and ".jsonl".
std::optional<std::string> codex_rollout_id(std::string_view path);

// The first open file of the process that is a rollout: (session id, path).
std::optional<std::pair<std::string, std::filesystem::path>> codex_rollout_of_pid(
    uint32_t pid, const std::filesystem::path& proc_root = "/proc");

struct CodexDetails {
  std::optional<std::string> cwd;
  std::optional<std::string> status;  // "busy" or "idle"
};

// cwd from the rollout's session_meta line (which must carry the same id) and
// the state from the events appended since the previous call.
CodexDetails codex_details(const std::string& id, const std::filesystem::path& path);

// Whether a request_user_input question is open in the rollout.
bool codex_question_pending(const std::filesystem::path& path);

// The Codex record for the given Codex processes (tried in ascending id
// order); always a record, without session fields when no rollout is open.
ForegroundAgent codex_agent(std::vector<uint32_t> pids, const std::filesystem::path& proc_root = "/proc");

struct CodexTaskState {
  std::optional<std::string> status;
  std::optional<platform::FileTime> modified;
  std::optional<platform::FileTime> created;
  uint64_t offset = 0;  // just past the last complete line consumed
  uint64_t len = 0;     // file size when last read to its end
};

// Rollout path → scan state. Emptied before a new path is added while it
// holds 64 or more entries. Held for the whole of a read, so two reads of
// the same rollout never interleave.
inline fw::Mutex<std::map<std::filesystem::path, CodexTaskState>> CODEX_CACHE;

}  // namespace term_meta

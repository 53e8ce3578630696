// Terminal tabs that outlive a restart: at exit every tab's scrollback and
// foreground agent go to the saved-sessions folder; the next `term_open` of
// the same tab id takes them back (once). Separately, a queue file that
// outside tools may leave in the same folder lists agent sessions waiting to
// be resumed, handed to the front end once by `term_take_pending_resume`.
//
// Saved scrollbacks may hold secrets: the folder is private (0700) and every
// file is written 0600 through a temporary file and a rename. Temporary names
// never end in ".json" or ".bin", which the folder's scans go by.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"
#include "terminal/term_meta_record.h"

namespace terminal {
struct TerminalState;
struct TermInfo;
struct OpenRequest;
}  // namespace terminal

namespace term_meta {

// The largest scrollback (or record) file read back: a tab's 512 KiB plus 1 KiB.
inline constexpr uintmax_t kMaxSavedFile = 525'312;
// The largest queue file read.
inline constexpr uintmax_t kMaxQueueFile = 262'144;
inline constexpr const char* kQueueFile = "resume-queue.pending";

// The tab id with every character other than an ASCII letter, digit or "-"
// replaced by one "_": never holds "/" or ".", so a tab's files lie directly
// in the folder.
std::string file_stem(std::string_view tab_id);

// The record saved beside a tab's scrollback: {"agent": record or null}.
// A missing "agent" counts as null; other keys are ignored; a key given twice
// or text after the object fails.
fw::Result<std::optional<ForegroundAgent>> parse_saved_meta(std::string_view text);

// Writes the tab's two files; failures are ignored (the tab stays unsaved).
void save(const std::filesystem::path& folder, const std::string& tab_id, std::string_view scrollback,
          std::optional<ForegroundAgent> agent);

struct Taken {
  std::string scrollback;  // empty when none
  std::optional<ForegroundAgent> agent;
};

// Reads the tab's files back and deletes them, usable or not. An unsafe
// session id is dropped and the flags are cut to the resumable ones.
Taken take(const std::filesystem::path& folder, const std::string& tab_id);

// The queue entries worth offering, in queue order (see the source for the
// rules).
std::vector<ForegroundAgent> resume_entries(std::vector<ForegroundAgent> entries);

}  // namespace term_meta

namespace terminal {

// A saved agent's working folder for a tab that is about to be restored: the
// saved record's "cwd" when it holds an agent with a safe session id and the
// folder exists. Nothing is deleted.
std::optional<std::string> saved_cwd(const std::filesystem::path& folder, const std::string& tab_id);

// The working folder a new tab asks for: the saved agent's folder (above)
// when the request restores and has a saved-sessions folder, else its own.
std::optional<std::string> cwd_for_restore(const OpenRequest& req);

// The restore step of a new tab (only when the request restores): hands back
// the saved scrollback (Base64) and agent in `info`, deletes the saved files
// and remembers the agent's session id as resumed.
void restore_saved(TerminalState& state, const OpenRequest& req, TermInfo& info);

// The queue, filtered, without sessions that saved tabs or this run's
// restores will resume; the queue file is deleted whatever it held.
fw::OJson take_pending_resume(TerminalState& state, const std::optional<std::filesystem::path>& folder);

// The exit handler's snapshot of every open tab: when at least one tab is
// open, deletes the previous run's snapshots, detects each tab's foreground
// agent within `budget` (tabs reached later get the unknown record) and saves
// every tab. Skipped when the session lock is poisoned. Returns how many tabs
// were saved.
size_t save_open_tabs(TerminalState& state, const std::filesystem::path& folder,
                      std::chrono::milliseconds budget = std::chrono::seconds(3));

// Registers `term_take_pending_resume`.
void register_saved_session_commands();

}  // namespace terminal

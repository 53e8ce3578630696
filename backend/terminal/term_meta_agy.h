// Antigravity CLI in a terminal tab: the conversation whose database or
// presence lock its process holds open, and the state of the conversation's
// last steps.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/open_files.h"
#include "terminal/term_meta_record.h"

namespace term_meta {

// The 36-character conversation id of a conversation database or presence
// lock path, if it is one.
std::optional<std::string> agy_conversation_from_path(std::string_view path);

// "15|3" → (15, 3); a row that does not read is nothing.
std::optional<std::pair<int64_t, int64_t>> parse_agy_step_row(std::string_view line);

// The session state from the (step type, status) rows in step order.
std::optional<std::string> agy_status_from_rows(const std::vector<std::pair<int64_t, int64_t>>& rows, bool recently_written);

// The conversation, state and working folder of an Antigravity process from
// its open files (always a record of kind "agy").
ForegroundAgent agy_session_of(uint32_t pid, const std::vector<std::string>& argv,
                               const std::filesystem::path& proc_root = "/proc");

// The same from an already read open-file list (nothing when it could not be read).
ForegroundAgent agy_session_from_files(const std::optional<std::vector<platform::OpenFile>>& files,
                                       const std::vector<std::string>& argv);

inline constexpr const char* kSqlite3 = "/usr/bin/sqlite3";

}  // namespace term_meta

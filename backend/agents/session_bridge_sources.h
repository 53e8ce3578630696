// The Codex and Antigravity sources of a hand-off: a Codex rollout file, and
// the SQLite database of an Antigravity conversation read through the
// system's sqlite3 program.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_bridge.h"

namespace session_bridge {

inline constexpr uint64_t kCodexTail = 8'388'608;
inline constexpr size_t kAgyRowLimit = 600;

fw::Result<SourceText> read_codex(const std::filesystem::path& rollout);
// The kept text items of a Codex message, redacted and joined by line feeds.
std::optional<std::string> codex_message_text(std::string_view role, const fw::Json& content);

struct AgyRow {
  int64_t step_type = 0;
  std::string payload;
};
std::optional<AgyRow> parse_agy_row(std::string_view line);
std::optional<std::string> agy_step_message(const AgyRow& row);
fw::Result<SourceText> read_agy(const std::filesystem::path& db);
// The database argument of the second query run: a read-only URI that needs
// no lock.
std::string agy_immutable_uri(std::string_view path);
std::optional<std::string> read_agy_rows(const std::string& query, const std::string& database);
// `program args…` in an empty environment; its output on exit status 0
// within `limit`, nothing otherwise.
std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit);
// The Antigravity conversation database of a session.
std::optional<std::filesystem::path> agy_db_path(std::string_view session_id);
// The method line of the Codex and Antigravity sources.
std::string text_only_note(std::string_view name);

}  // namespace session_bridge

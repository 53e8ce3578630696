// Claude Code's background sessions and versions, for the sessions panel.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "framework/result.h"

namespace claude_sessions {

// Starts `claude --bg` in a folder inside the home folder (never the home
// folder itself, nor below its credential and configuration folders) and
// answers the new session's id, refusing to guess when the CLI's output and
// the listing disagree.
fw::Result<std::string> bg_start(const std::string& cwd);
// stop, respawn or rm of one background session of the current listing.
fw::Status session_action(const std::string& id, const std::string& action);
// Restarts every background session; answers how many were not finished.
fw::Result<uint64_t> respawn_all();
// The version the installed CLI reports.
fw::Result<std::string> version();
// The newest version on the vendor's release channel.
fw::Result<std::string> latest_version();
// The version the native installer's link ~/.local/bin/claude names.
std::optional<std::string> installed_version();

// Registers the seven commands.
void register_commands();

}  // namespace claude_sessions

// The hand-off commands: term_handoff_context, term_claude_compact_marker and
// agy_models.
#pragma once
#include <optional>
#include <string>

#include "agents/session_bridge.h"
#include "framework/app.h"
#include "terminal/terminal_state.h"

namespace session_bridge {

// The tab's agent and its record.
fw::Result<Source> resolve_source(terminal::TerminalState& state, const std::string& id);
// The source read by its kind.
fw::Result<SourceText> read_source(const Source& source);
// Everything term_handoff_context does; `target` absent means "codex".
fw::Result<ContextSnapshot> handoff_context(terminal::TerminalState& state, const std::string& id,
                                            const std::optional<std::string>& target);

}  // namespace session_bridge

namespace agents {

void register_handoff_commands();

}  // namespace agents

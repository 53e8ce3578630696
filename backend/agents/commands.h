// The chat view's commands: term_transcript (pages of a tab's transcript)
// and term_claude_queue (the prompts waiting in Claude Code's queue).
#pragma once

namespace agents {

// Registers the command bodies with the dispatcher.
void register_commands();

}  // namespace agents

// The command term_foreground: what runs in the foreground of one tab.
#pragma once
#include <optional>
#include <string>

#include "framework/result.h"
#include "terminal/term_meta_record.h"
#include "terminal/terminal_state.h"

namespace terminal {

// Nothing for an unknown tab, a tab without a shell process, or a shell
// with nothing running under it. Fails only when the tab map's lock is
// poisoned. The tab map is locked just to copy the shell's pid and account
// folder; the detection runs afterwards, unlocked.
fw::Result<std::optional<term_meta::ForegroundAgent>> term_foreground(TerminalState& state, const std::string& id);

// Registers the command body with the dispatcher.
void register_foreground_command();

}  // namespace terminal

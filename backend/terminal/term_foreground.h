// The commands term_foreground and term_foregrounds: what runs in the
// foreground of one tab, or of several at once.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "terminal/term_meta_record.h"
#include "terminal/terminal_state.h"

namespace terminal {

// Nothing for an unknown tab, a tab without a shell process, or a shell
// with nothing running under it. Fails only when the tab map's lock is
// poisoned. The tab map is locked just to copy the shell's pid and account
// folder; the detection runs afterwards, unlocked.
fw::Result<std::optional<term_meta::ForegroundAgent>> term_foreground(TerminalState& state, const std::string& id);

// The same for several tabs, in the order of `ids`, detected against one
// process table taken for all of them (none is taken when no tab has a shell).
fw::Result<std::vector<std::optional<term_meta::ForegroundAgent>>> term_foregrounds(TerminalState& state,
                                                                                   const std::vector<std::string>& ids);

// Registers the command bodies with the dispatcher.
void register_foreground_command();

}  // namespace terminal

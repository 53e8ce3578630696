#pragma once

namespace terminal {

// The live terminal tabs.
struct TerminalState {};

}  // namespace terminal

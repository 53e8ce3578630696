// The getting-started commands: probe, prerequisites, projects folder, saved
// wizard progress, CLI installation and sign-in.
#pragma once

namespace setup {
void register_commands();
}  // namespace setup

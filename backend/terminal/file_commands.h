// The commands of file preview, the phone's text access, git maintenance,
// the daemon's one-shot inventory and the folder chooser.
#pragma once

namespace file_commands {

// Registers the bodies with the dispatcher.
void register_commands();

}  // namespace file_commands

// The terminal tab commands: term_open, term_write, term_resize,
// term_snapshot, term_ack, term_close and term_open_link.
#pragma once
#include <string>

#include "framework/result.h"

namespace terminal {

// Registers the bodies with the dispatcher and starts the login-shell PATH
// probe in the background, so that the first tab does not wait for it.
void register_commands();

// Opens an http(s) link with the desktop's default handler (`gio open`),
// without waiting for the handler; a handler that fails later is logged.
fw::Status open_link_with_system(const std::string& href);

}  // namespace terminal

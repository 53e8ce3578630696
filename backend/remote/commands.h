// The phone remote's command bodies.
#pragma once

namespace remote {

// Registers the bodies with the dispatcher (and, in test builds, the test
// commands that plant a screen session).
void register_commands();

}  // namespace remote

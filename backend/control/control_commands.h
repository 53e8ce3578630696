// The web view's side of the control socket's queue: control_take and
// control_respond.
#pragma once

namespace control {
void register_commands();
}  // namespace control

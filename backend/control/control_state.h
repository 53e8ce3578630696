#pragma once

namespace control {

// The control socket's request queue.
struct ControlState {};

}  // namespace control

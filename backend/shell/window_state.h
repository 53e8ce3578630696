#pragma once

namespace window_state {

// Tracks the main window's frame and writes it to window-state.json.
struct WindowStateTracker {};

}  // namespace window_state

#pragma once

namespace monitor {

// The service monitor's state.
struct MonitorState {};

}  // namespace monitor

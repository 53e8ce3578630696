// The service monitor's periodic checks.
#pragma once
#include "framework/app.h"

namespace monitor {
// Starts the monitor task on the runtime; returns at once. It has no checks
// to run yet.
void spawn_loop(fw::App& app);
}  // namespace monitor

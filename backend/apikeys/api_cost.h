// Provider spend: the refresh task that keeps the spend data fresh.
#pragma once
#include "framework/app.h"

namespace api_cost {
// Starts the spend refresh task on the runtime; returns at once. There are no
// providers to refresh yet.
void spawn_refresh_loop(fw::App& app);
}  // namespace api_cost

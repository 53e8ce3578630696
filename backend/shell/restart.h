// Restarting the application (after a desktop update): the exit path runs as
// for any exit, then the same program starts again in place of this process.
#pragma once
#include <string>
#include <vector>

#include "framework/app.h"

namespace restart {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::restart";

// Asks the desktop's process service to restart; logs and does nothing in
// hosts without one.
void request(fw::App& app);

// restart_app.
void register_commands();

}  // namespace restart

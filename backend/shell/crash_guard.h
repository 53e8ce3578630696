// The crash hook: every panic is logged once, shortened and redacted, then
// handed to the hook that was installed before.
#pragma once
#include <string_view>

#include "framework/panic.h"

namespace crash_guard {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::crash_guard";

void install_panic_hook();

// The log message of a panic (the part after "panic thread=... at ...: ").
std::string message_text(const fw::PanicInfo& info);
// "main", "이름 없음" or the thread's name.
std::string thread_label(const fw::PanicInfo& info);

// True when the command line is this application's own background daemon.
bool is_app_daemon_command(std::string_view command_line);

}  // namespace crash_guard

// Recognising this application's background daemon and this application's
// running instances in the process table, for the sweep of daemons an
// earlier run left behind.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// True when the command line, less trailing white space, ends with
// "/korvane-daemon" and lies in one of the places this application ships its
// daemon: a macOS bundle's Contents folder, the Linux install folder
// (".../lib/zeb-korvane/") or the hot-update folder. A daemon started with
// arguments (a one-shot mode) never matches.
bool is_app_daemon_command(std::string_view command_line);

// True when process `pid` runs this application's executable (the same file
// name as this process's, or the product's "zeb-korvane"). A subreaper, an
// init other than pid 1 or a shell that adopted a daemon is not.
bool is_app_instance(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace platform

// The exact argument list of a process.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The NUL-separated /proc/PID/cmdline split into its arguments, byte for byte
// (an argument holding spaces stays one argument). Nothing when the process is
// gone or its file cannot be read; an empty list for kernel threads and
// zombies.
std::optional<std::vector<std::string>> read_cmdline(uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// The value of one variable of the environment a process started with
// (/proc/PID/environ). Nothing when the process is gone, its file cannot be
// read or the variable is not set.
std::optional<std::string> read_environ_var(uint32_t pid, std::string_view name,
                                            const std::filesystem::path& proc_root = "/proc");

}  // namespace platform

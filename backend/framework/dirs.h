// Where the application keeps its files on Linux.
#pragma once
#include <filesystem>
#include "framework/result.h"

namespace fw {

inline constexpr const char* kIdentifier = "com.zeb-works.korvane";

// $HOME, else the password database.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME/com.zeb-works.korvane (default ~/.local/share/...).
Result<std::filesystem::path> app_data_dir();
// app_data_dir()/logs
Result<std::filesystem::path> app_log_dir();
// ~/.zeb-korvane
Result<std::filesystem::path> dot_dir();
// The same folder under a given home (callers that take the home as an input).
std::filesystem::path dot_dir(const std::filesystem::path& home);

}  // namespace fw

// Where the background daemon's executable lies: the hot-update override, the
// active hot content, or the copy shipped with the application.
#pragma once
#include <filesystem>
#include <string>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"
#include "platform/hot_store.h"

namespace daemon_bin {

inline constexpr const char* kBundledDaemon = "daemon-dist/korvane-daemon/korvane-daemon";

// The folder the application's own files ship in: on Linux
// <executable's folder>/../lib/zeb-korvane (the macOS bundle's Resources).
// Test builds may move it with ZK_TEST_RESOURCE_DIR.
fw::Result<std::filesystem::path> resource_dir();

// The executable to start: the hot-update override when it names an
// executable file; else the active hot content's daemon when its manifest
// lists one that is executable and inside it; else the bundled one when it is
// a regular file. "daemon not bundled at <path>" or "resource dir
// unavailable: <reason>" otherwise.
fw::Result<std::filesystem::path> daemon_path(fw::App& app);

// The same choice over explicit inputs (the hot-update state may be absent).
struct LocatorInputs {
  hot_update::HotUpdateState* hot = nullptr;
  std::string shell_version;
  fw::Result<std::filesystem::path> resources = fw::err("unset");
};
fw::Result<std::filesystem::path> daemon_path_from(const LocatorInputs& in);

}  // namespace daemon_bin

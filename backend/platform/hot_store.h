// The hot-update store under <app data>/hot: version folders holding a signed
// bundle's content, the pointer files current.json and previous.json, and
// staging folders ".install-*" of installs in progress. These helpers and the
// shared state are used by the shell (install, activation, the asset overlay),
// the daemon locator and the MCP script writer, so they live below all three.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"
#include "platform/semver.h"

namespace hot_update {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::hot_update";
inline constexpr uint64_t kManifestLimit = 65536;
inline constexpr uint64_t kPointerLimit = 4096;
inline constexpr std::string_view kStagingPrefix = ".install-";
inline constexpr const char* kWebIndex = "web/index.html";
inline constexpr const char* kMcpScript = "mcp/zeb_korvane_mcp.py";
inline constexpr const char* kDaemonExe = "daemon/daemon-dist/korvane-daemon/korvane-daemon";

// The directory of the active hot content, or none (embedded assets only).
// A writer that fails half-way marks the slot broken; readers then see that.
struct ActiveSlot {
  mutable std::shared_mutex mu;
  std::atomic<bool> poisoned{false};
  std::optional<std::filesystem::path> dir;

  // The directory; an error once the slot is broken.
  fw::Result<std::optional<std::filesystem::path>> read(const char* poisoned_text = "hot state poisoned") const {
    std::shared_lock lk(mu);
    if (poisoned.load()) return fw::err(poisoned_text);
    return dir;
  }
  std::optional<std::filesystem::path> get() const {
    std::shared_lock lk(mu);
    return poisoned.load() ? std::nullopt : dir;
  }
  void set(std::optional<std::filesystem::path> d) {
    std::unique_lock lk(mu);
    dir = std::move(d);
  }
};

struct HotUpdateState {
  std::shared_ptr<ActiveSlot> active = std::make_shared<ActiveSlot>();
  // The single hot operation lock: install, activation, the daemon restart
  // from the hot store and the MCP script writer hold it to their end. It is
  // not re-entrant; none of them calls another while holding it.
  fw::Mutex<int> op_lock;
  fw::Mutex<std::optional<std::filesystem::path>> previous_daemon;
  fw::Mutex<std::optional<std::filesystem::path>> daemon_override;

  fw::Result<fw::Mutex<int>::Guard> lock_operation() { return op_lock.lock("hot operation poisoned"); }
};

struct Manifest {
  std::string version;
  std::vector<std::string> components;
  std::string shell_min;
};

struct Installed {
  std::filesystem::path dir;
  Manifest manifest;
};

// The application's own version from its generated configuration; empty
// when the configuration has none (a version check then fails).
std::string shell_version(const fw::Json& config);

// <app data>/hot, or the reason the data folder has no name.
fw::Result<std::filesystem::path> hot_root();

// 1 to 128 bytes of ASCII letters, digits, ".", "+", "-" that parse as a
// Semantic Version: "invalid hot version", else "invalid version: <reason>".
fw::Result<semver::Version> version(std::string_view text);

// The candidate must not be older than the shell nor than the active content.
fw::Status validate_floor(std::string_view candidate, std::string_view shell,
                          const std::optional<std::filesystem::path>& active_dir);

// A relative path of "normal" pieces only ("." allowed), from raw bytes.
fw::Result<std::filesystem::path> safe_relative(std::string_view bytes);

// The canonical path of a regular file that lies inside `dir` after every
// link is resolved.
fw::Result<std::filesystem::path> contained_file(const std::filesystem::path& dir,
                                                 const std::filesystem::path& relative);

bool has(const std::vector<std::string>& components, std::string_view name);
// A regular file (links followed) with at least one execute bit.
bool executable(const std::filesystem::path& path);

// Parses a manifest (repeated keys refused) without looking at any folder.
fw::Result<Manifest> parse_manifest(std::string_view text);
// The checked manifest of a version folder (size, JSON, versions, shell
// floor, components and the files they require).
fw::Result<Manifest> read_manifest(const std::filesystem::path& dir, std::string_view shell);
// The folder <root>/<version>, not a link, whose manifest names that version.
fw::Result<Installed> installed(const std::filesystem::path& root, std::string_view version, std::string_view shell);
// The version text a pointer file names (not yet checked).
fw::Result<std::string> pointer(const std::filesystem::path& root, std::string_view file_name);

// fw::atomic_write (0700 when executable, else 0600) with the parent created
// with mode 0700 and the hot update's own error texts: a failed rename is
// "failed to persist temporary file: <system error>"; a failed folder sync
// after the rename is only logged.
fw::Status atomic_write(const std::filesystem::path& path, std::string_view bytes, bool executable);

// Creates a folder and its missing parents and sets mode 0700.
fw::Status private_dirs(const std::filesystem::path& dir);

}  // namespace hot_update

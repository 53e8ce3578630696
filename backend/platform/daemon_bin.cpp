/*
 * Chooses which daemon executable to start. daemon_path gathers the live state and the resource
 * folder, and daemon_path_from decides from those inputs alone, so the choice can be exercised
 * without an application.
 */
#include "platform/daemon_bin.h"

#include <cstdlib>

namespace daemon_bin {
namespace fs = std::filesystem;

fw::Result<fs::path> resource_dir() {
#ifdef ZK_TEST_BUILD
  if (const char* dir = std::getenv("ZK_TEST_RESOURCE_DIR"); dir && *dir) return fs::path(dir);
#endif
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fw::err(ec.message());
  // Going up twice drops the file name and its folder: /opt/x/bin/app leads to
  // /opt/x/lib/zeb-korvane.
  return exe.parent_path().parent_path() / "lib" / "zeb-korvane";
}

fw::Result<fs::path> daemon_path_from(const LocatorInputs& in) {
  if (in.hot) {
    // A broken lock counts as empty: the bundled daemon is still usable.
    std::optional<fs::path> override_path;
    if (auto g = in.hot->daemon_override.lock()) override_path = **g;
    // An override that is set but not executable leads straight to the bundled daemon; the active
    // content is not tried.
    if (override_path) {
      if (hot_update::executable(*override_path)) return *override_path;
    } else if (auto active = in.hot->active->get()) {
      auto m = hot_update::read_manifest(*active, in.shell_version);
      if (m && hot_update::has(m->components, "daemon")) {
        auto f = hot_update::contained_file(*active, hot_update::kDaemonExe);
        if (f && hot_update::executable(*f)) return *f;
      }
    }
  }
  // Checked only now, so a missing resource folder does not matter when a hot daemon was found.
  if (!in.resources) return fw::err("resource dir unavailable: " + in.resources.error());
  fs::path bundled = *in.resources / kBundledDaemon;
  std::error_code ec;
  if (fs::is_regular_file(bundled, ec)) return bundled;
  return fw::err("daemon not bundled at " + bundled.string());
}

fw::Result<fs::path> daemon_path(fw::App& app) {
  auto hot = app.shared_state<hot_update::HotUpdateState>();
  LocatorInputs in;
  in.hot = hot.get();
  in.shell_version = hot_update::shell_version(app.context().config);
  in.resources = resource_dir();
  return daemon_path_from(in);
}

}  // namespace daemon_bin

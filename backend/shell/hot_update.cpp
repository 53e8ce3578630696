/*
 * Serves hot content from the store in front of the application's built-in assets. At start-up the
 * version named in current.json is checked and put into the active slot, and older folders are
 * pruned; from then on OverlayAssets reads that slot on each request. hot_activate changes the
 * pointer files and the slot together under the slot's write lock, and undoes the switch when a
 * step fails. hot_restart_daemon is a separate command that uses the previous_daemon recorded by
 * an activation as its fallback. Both hold the operation lock, so they do not overlap.
 */
#include "shell/hot_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "control/mcp_script.h"
#include "framework/desktop.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/minisign.h"
#include "platform/daemon_bin.h"
#include "setup/daemon_supervisor.h"
#include "framework/command.h"

namespace hot_update {
namespace fs = std::filesystem;

// Only the text after the last dot counts, compared case-sensitively: "app.min.js" gives "js", and
// a name without a dot falls through to application/octet-stream. The script and wasm types
// matter, since browsers refuse module scripts and streaming compilation under a wrong type.
std::string mime_for(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "txt") return "text/plain";
  if (ext == "wasm") return "application/wasm";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "glb") return "model/gltf-binary";
  return "application/octet-stream";
}

// Each step that fails falls back to the embedded asset under the original, unstripped path, so a
// file missing from the hot version still resolves.
std::optional<fw::Asset> OverlayAssets::get(const std::string& path) const {
  auto embedded = [&]() { return embedded_ ? embedded_->get(path) : std::nullopt; };
  // Copy the directory and let go of the slot at once: file reads happen
  // without any lock.
  auto dir = active_->get();
  if (!dir) return embedded();
  std::string_view key = path;
  // One leading slash goes, so "/assets/app.js" is looked up as "assets/app.js" below the
  // version's web folder. Whatever remains must still pass safe_relative.
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  auto rel = safe_relative(key);
  if (!rel) return embedded();
  auto file = contained_file(*dir / "web", *rel);
  if (!file) return embedded();
  auto data = fw::read_file(*file);
  if (!data) return embedded();
  return fw::Asset{std::move(data.value()), mime_for(std::string(key))};
}

// ---- start-up ------------------------------------------------------------------

namespace {

constexpr auto kAbandonedStaging = std::chrono::hours(24);

std::string shell_version() { return std::string(config::kVersion); }

// Staging folders of installs that ended without cleaning up (a crash, a
// kill). A live install holds an exclusive lock on its folder; a folder
// nobody holds, or one a day old, is left over.
void remove_abandoned_staging(const fs::path& root) {
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStagingPrefix, 0) != 0) continue;
    std::error_code e2;
    if (it->symlink_status(e2).type() != fs::file_type::directory) continue;
    bool abandoned = false;
    // O_NOFOLLOW keeps a folder replaced by a symlink after the type check from being opened. If
    // the open fails, only the age below decides.
    int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      // LOCK_NB makes the attempt fail at once while a live install holds the folder, instead of
      // stalling start-up. A lock gained here ends with the close.
      abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
    }
    auto t = fs::last_write_time(it->path(), e2);
    if (!e2 && now - t > kAbandonedStaging) abandoned = true;
    if (!abandoned) continue;
    fs::remove_all(it->path(), e2);
    if (e2) zlog::warn(kTarget, "hot staging cleanup failed: {}", e2.message());
  }
}

}  // namespace

// Leaves at most two version folders: the active one and one other to go back to. An empty result
// means that the embedded assets are used.
std::optional<fs::path> select_and_prune(const fs::path& root, const std::string& shell) {
  std::optional<fs::path> active;
  struct stat st {};
  // Having no current.json is the normal state before the first update, so it passes without a
  // warning; a pointer that exists but cannot be used is logged.
  if (::stat((root / "current.json").c_str(), &st) == 0) {
    auto name = pointer(root, "current.json");
    fw::Result<Installed> inst = name ? installed(root, *name, shell) : fw::Result<Installed>(fw::err(name.error()));
    if (inst) active = inst->dir;
    else zlog::warn(kTarget, "hot update pointer ignored; using embedded assets: {}", inst.error());
  }

  std::error_code ec;
  // The whole list is gathered before anything is deleted, because the choice of the folder to
  // keep compares all of them.
  std::vector<fs::directory_entry> candidates;
  auto it = fs::directory_iterator(root, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      // symlink_status does not follow links, so a link to a directory is never a candidate.
      if (it->symlink_status(e2).type() != fs::file_type::directory || e2) continue;
      const std::string name = it->path().filename().string();
      // Only names that parse as versions can be deleted by the loop below; other entries in the
      // root are left alone there.
      if (!text::is_utf8(name) || !version(name)) continue;
      candidates.push_back(*it);
    }
    std::optional<fs::path> keep;
    // previous.json counts only when it names a version other than the active one whose folder was
    // found; otherwise keep stays empty and the newest folder is taken instead.
    if (auto prev = pointer(root, "previous.json"); prev && version(*prev)) {
      fs::path p = root / *prev;
      if (p != active)
        for (const auto& c : candidates)
          if (c.path() == p) keep = p;
    }
    // Picks the most recently modified folder besides the active one. With 1.4.0 active, 1.2.0
    // written on Monday and 1.3.0 on Tuesday, 1.3.0 is kept and 1.2.0 removed.
    if (!keep) {
      std::optional<fs::file_time_type> best_time;
      for (const auto& c : candidates) {
        if (c.path() == active) continue;
        std::error_code e3;
        auto t = fs::last_write_time(c.path(), e3);
        if (e3) {
          // A folder whose time cannot be read is a stopgap: best_time stays empty, so the next
          // folder with a readable time replaces it.
          if (!keep) keep = c.path();
          continue;
        }
        if (!best_time || t >= *best_time) {
          best_time = t;
          keep = c.path();
        }
      }
    }
    for (const auto& c : candidates) {
      if (c.path() == active || c.path() == keep) continue;
      std::error_code e4;
      fs::remove_all(c.path(), e4);
      if (e4) zlog::warn(kTarget, "hot version cleanup failed: {}", e4.message());
    }
    remove_abandoned_staging(root);
  }
  return active;
}

fw::Status startup(fw::App& app) {
  auto root = hot_root();
  if (!root) {
    zlog::warn(kTarget, "hot update startup fallback: {}", root.error());
    return {};
  }
  auto selected = select_and_prune(*root, shell_version());
  // An empty selection is stored too, which makes OverlayAssets serve embedded files.
  if (auto hot = app.shared_state<HotUpdateState>()) hot->active->set(selected);
  return {};
}

// ---- activation ------------------------------------------------------------------

fw::Result<std::optional<std::string>> optional_file(const fs::path& path) {
  // A missing file is told apart from an unreadable one because restore_pointer deletes the
  // pointer when given none; an unreadable pointer must stop the activation before anything is
  // written.
  auto bytes = fw::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.kind() == fw::ErrorKind::NotFound) return std::optional<std::string>();
  return fw::err(bytes.error());
}

fw::Status write_pointer(const fs::path& root, const std::string& file_name, const std::string& ver) {
  // The name is checked before writing, so a string that is not a version never reaches a pointer
  // file.
  auto v = version(ver);
  if (!v) return fw::err(v.error());
  fw::Json j = fw::Json::object();
  j["version"] = ver;
  return atomic_write(root / file_name, j.dump(), false);
}

fw::Status restore_pointer(const fs::path& path, const std::optional<std::string>& bytes) {
  if (bytes) return atomic_write(path, *bytes, false);
  std::error_code ec;
  // Removing a file that is already gone sets no error, so a rollback to "no pointer" succeeds
  // either way.
  fs::remove(path, ec);
  if (ec) return fw::err(ec.message());
  return {};
}

// Both old pointers are read before the first write, so each later failure has the bytes it needs
// to go back. On success the disk and the slot name the same version.
fw::Status activate_files(const fs::path& root, const fs::path& new_dir, const std::string& ver,
                          std::optional<fs::path>& slot, const std::optional<std::string>& mcp_script,
                          const McpWriter& write_mcp) {
  const fs::path current = root / "current.json", previous = root / "previous.json";
  auto old_current = optional_file(current);
  if (!old_current) return fw::err(old_current.error());
  auto old_previous = optional_file(previous);
  if (!old_previous) return fw::err(old_previous.error());
  // Going from 1.2.0 to 1.3.0 writes 1.2.0 to previous.json. Activating 1.3.0 again skips this, or
  // previous.json would name the active version and the way back would be lost.
  if (slot) {
    std::string name = slot->filename().string();
    if (text::is_utf8(name) && name != ver) ZK_TRY(write_pointer(root, "previous.json", name));
  }
  if (auto s = write_pointer(root, "current.json", ver); !s) {
    if (auto r = restore_pointer(previous, *old_previous); !r)
      return fw::err(s.error() + "; previous pointer rollback failed: " + r.error());
    return s;
  }
  std::optional<fs::path> old_slot = slot;
  slot = new_dir;
  if (mcp_script) {
    if (auto s = write_mcp(*mcp_script); !s) {
      // current.json goes back first. If that fails, the slot keeps the new folder on purpose, so
      // that memory still agrees with the pointer on disk.
      if (auto r = restore_pointer(current, *old_current); !r)
        return fw::err(s.error() + "; hot pointer rollback failed (new version remains active): " + r.error());
      slot = old_slot;
      if (auto r = restore_pointer(previous, *old_previous); !r)
        return fw::err(s.error() + "; previous pointer rollback failed: " + r.error());
      return s;
    }
  }
  return {};
}

fw::Status ensure_daemon_running(const daemon_sv::DaemonStatus& s) {
  if (s.is_running && s.is_healthy && !s.auth_failed && !s.restart_exhausted) return {};
  return fw::err("hot daemon restart failed: " + s.last_error.value_or("not running"));
}

fw::Result<daemon_sv::DaemonStatus> restart_daemon_with_fallback(HotUpdateState& hot, const DaemonOps& ops) {
  {
    // The lock is held only for this block and is free again before ops.restart runs.
    auto o = hot.daemon_override.lock("hot daemon state poisoned");
    if (!o) return fw::err(o.error());
    **o = std::nullopt;
  }
  fw::Status first = ensure_daemon_running(ops.restart());
  if (first) {
    // A daemon can come up and die right after, so it must still be healthy after the pause before
    // the restart counts as a success.
    ops.settle();
    first = ensure_daemon_running(ops.snapshot());
  }
  if (first) return ops.snapshot();
  std::optional<fs::path> prev;
  {
    auto p = hot.previous_daemon.lock("hot daemon state poisoned");
    if (!p) return fw::err(p.error());
    prev = **p;
  }
  // Without a recorded previous daemon there is nothing to fall back to, and the override stays
  // empty.
  if (!prev) return fw::err(first.error());
  {
    auto o = hot.daemon_override.lock("hot daemon state poisoned");
    if (!o) return fw::err(o.error());
    **o = prev;
  }
  // The previous daemon keeps running under the override, but the update
  // itself did not take: report the first failure either way.
  if (auto second = ensure_daemon_running(ops.restart()); !second)
    return fw::err(first.error() + "; previous daemon restart failed: " + second.error());
  return fw::err(first.error());
}

namespace {

// Marks the slot broken when its writer leaves by an exception.
struct SlotWriter {
  ActiveSlot& slot;
  std::unique_lock<std::shared_mutex> lk;
  // Compared with the count at destruction: 0 here and 1 while an exception unwinds marks the slot
  // broken, whereas an ordinary error return leaves both equal. The destructor body runs before lk
  // is released, so the next writer sees the mark.
  int entry = std::uncaught_exceptions();
  explicit SlotWriter(ActiveSlot& s) : slot(s), lk(s.mu) {}
  ~SlotWriter() {
    if (std::uncaught_exceptions() > entry) slot.poisoned.store(true);
  }
};

// Navigates the main window to the URL it already shows, which makes the page request its files
// again.
fw::Status reload_main(fw::App& app) {
  auto windows = app.shared_state<fw::desktop::Windows>();
  auto view = app.host().webview(std::string(config::kMainWindowLabel));
  if (!windows || !windows->navigate || !view) return fw::err("window operations unavailable");
  auto url = view->url();
  if (!url) return fw::err(url.error());
  return windows->navigate(std::string(config::kMainWindowLabel), *url);
}

fw::Result<fw::Json> hot_status(run::Call& c) {
  const std::string shell = shell_version();
  auto hot = c.app.shared_state<HotUpdateState>();
  std::optional<fs::path> dir;
  if (hot) {
    auto d = hot->active->read("hot state poisoned");
    if (!d) return fw::err(d.error());
    dir = *d;
  }
  std::string content = shell;
  // The folder name is the version. A name that is not UTF-8 cannot go into JSON, so the shell
  // version is reported instead.
  if (dir && text::is_utf8(dir->filename().string())) content = dir->filename().string();
  fw::Json j = fw::Json::object();
  j["shell"] = shell;
  j["content"] = content;
  j["active"] = dir.has_value();
  return j;
}

// Everything that can fail early, such as a missing window or an unreadable script, is checked
// before the write lock is taken and before any pointer changes.
fw::Result<fw::Json> hot_activate(run::Call& c) {
  auto& hot = c.state<HotUpdateState>();
  auto op = hot.lock_operation();
  if (!op) return fw::err(op.error());
  auto root = hot_root();
  if (!root) return fw::err(root.error());
  const std::string shell = shell_version();
  const std::string ver = c.str("version");
  auto inst = installed(*root, ver, shell);
  if (!inst) return fw::err(inst.error());
  std::optional<fs::path> running_daemon;
  // Taken before the switch, because this is the daemon a failed restart has to return to.
  if (auto d = daemon_bin::daemon_path(c.app)) running_daemon = *d;
  std::shared_ptr<fw::Webview> main;
  if (has(inst->manifest.components, "web")) {
    main = c.app.host().webview(std::string(config::kMainWindowLabel));
    if (!main) return fw::err("main webview missing");
  }
  std::optional<std::string> script;
  control::McpPackage package;
  if (has(inst->manifest.components, "mcp")) {
    auto file = contained_file(inst->dir, kMcpScript);
    if (!file) return fw::err(file.error());
    auto bytes = fw::read_file(*file);
    if (!bytes) return fw::err(bytes.error());
    auto modules = control::read_mcp_package(inst->dir);
    if (!modules) return fw::err(modules.error());
    script = std::move(*bytes);
    package = std::move(*modules);
  }
  bool changed = false;
  {
    SlotWriter w(*hot.active);
    if (hot.active->poisoned.load()) return fw::err("hot state poisoned");
    // Checked under the write lock, so the active version it compares with cannot change before
    // activate_files runs.
    ZK_TRY(validate_floor(ver, shell, hot.active->dir));
    // Must come before activate_files, which overwrites the slot.
    changed = hot.active->dir != inst->dir;
    ZK_TRY(activate_files(*root, inst->dir, ver, hot.active->dir, script, [&package](std::string_view entry) {
      return control::write_mcp_script_content(entry, package);
    }));
  }
  // Recorded only on a real change, so activating the same version twice does not replace the
  // fallback. The switch is already committed here, so a poisoned lock is not turned into an
  // error.
  if (changed && has(inst->manifest.components, "daemon")) *hot.previous_daemon.lock_ignore_poison() = running_daemon;
  bool reloaded = true;
  if (main) {
    // A failed reload does not undo the activation; the caller learns of it from "reloaded" being
    // false.
    if (auto r = reload_main(c.app); !r) {
      zlog::warn(kTarget, "hot update committed, but main webview reload failed: {}", r.error());
      reloaded = false;
    }
  }
  fw::Json j = fw::Json::object();
  j["committed"] = true;
  j["reloaded"] = reloaded;
  return j;
}

fw::Result<fw::Json> hot_restart_daemon(run::Call& c) {
  auto& hot = c.state<HotUpdateState>();
  auto op = hot.lock_operation();
  if (!op) return fw::err(op.error());
  fw::App& app = c.app;
  DaemonOps ops;
  ops.restart = [&app] { return daemon_sv::restart_daemon(app); };
  ops.snapshot = [&app] {
    auto d = app.shared_state<daemon_sv::DaemonState>();
    return d ? d->snapshot() : daemon_sv::DaemonStatus{};
  };
  ops.settle = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  auto r = restart_daemon_with_fallback(hot, ops);
  if (!r) return fw::err(r.error());
  return daemon_sv::to_json(*r);
}

}  // namespace

void register_install_command();  // hot_install.cpp

void register_commands() {
  using namespace run::rows;
  run::define({"hot_status", Sync, {}}, hot_status);
  run::define({"hot_activate", Task, {req("version", T::String)}}, hot_activate);
  run::define({"hot_restart_daemon", Task, {}}, hot_restart_daemon);
  register_install_command();
}

}  // namespace hot_update

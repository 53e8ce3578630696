/*
 * Puts a server script, its module package and a command link on disk, with the texts taken from
 * the active hot version or from the copies built into the application. write_mcp_script_with
 * picks the source and hands both texts to write_mcp_script_content, which fills a folder named by
 * a hash of the package, points the pointer file at it, clears old folders and then replaces the
 * entry. That order is the main rule: a name is published after the folder it names is complete.
 * The hot-update operation lock, when there is hot state, is held from choosing the source to the
 * last write.
 */
#include "control/mcp_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "platform/hot_store.h"

namespace control {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::control";
constexpr std::string_view kFolderPrefix = "zkmcp-";
// Applies to each module file by itself, not to the package as a whole.
constexpr size_t kModuleLimit = 16 * 1024 * 1024;

// Takes the running hash so that calls can be chained over several pieces. The loop variable is
// unsigned char because a signed char of 0x80 or more would be sign-extended and flip the upper
// bits of h; the multiplication wraps modulo 2^64.
uint64_t fnv1a(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Temporary folders begin with a dot and so do not match, which keeps cleanup in one instance away
// from a folder another is still filling.
bool is_version_folder(const std::string& name) { return name.rfind(kFolderPrefix, 0) == 0; }

// A version folder is written once: filled under a temporary name, then
// renamed into place. A writer that finds it in place (an earlier start, or
// another instance that got there first) leaves it as it is.
fw::Status write_version_folder(const fs::path& dir, const std::string& name, const McpPackage& package) {
  const fs::path target = dir / name;
  std::error_code ec;
  // symlink_status does not follow links, so a link at this place is not taken for a finished
  // version folder.
  if (fs::is_directory(fs::symlink_status(target, ec))) return {};
  // The process id keeps two instances from filling the same folder; the removal below clears what
  // an earlier process with the same id may have left.
  const fs::path temp = dir / fmt::format(".{}.{}.tmp", name, ::getpid());
  fs::remove_all(temp, ec);
  ZK_TRY(fw::ensure_private_dir(temp));
  for (const auto& m : package) {
    if (auto s = fw::atomic_write(temp / m.name, m.text, 0600); !s) {
      fs::remove_all(temp, ec);
      return s;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved before remove_all, which may overwrite errno.
    int e = errno;
    fs::remove_all(temp, ec);
    // The rename also fails when another instance has put a filled folder there meanwhile. That
    // counts as success, since the name is derived from the content.
    if (fs::is_directory(fs::symlink_status(target, ec))) return {};
    return fw::err(fw::ErrorKind::Io, fmt::format("rename {}: {}", target.string(), std::strerror(e)));
  }
  return {};
}

// Folders of versions other than the current and the one named before it: a
// process started a moment ago may still be loading the latter.
void remove_old_versions(const fs::path& dir, const std::string& current, const std::string& before) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_version_folder(name) || name == current || name == before) continue;
    std::error_code kind;
    if (!fs::is_directory(it->symlink_status(kind))) continue;
    // A separate error code, so that one folder that can't be removed doesn't end the loop through
    // `ec`.
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    if (gone) zlog::warn(kTarget, "old MCP package not removed: {}: {}", name, gone.message());
  }
}

// Gives an empty string when the pointer can't be read, which matches no folder name. The trailing
// newline written with the name has to go, or the comparison in remove_old_versions would fail and
// the previous version would be deleted.
std::string pointer_text(const fs::path& dir) {
  auto text = fw::read_file(dir / kMcpPackagePointer, 4096);
  if (!text) return {};
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::optional<fs::path> mcp_script_path() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fw::dot_dir(home) / "mcp" / "zeb_korvane_mcp.py";
}

// Each module is hashed as name, NUL, decimal size, NUL, text: a.py holding x=1 adds "a.py\0",
// "3\0", "x=1". The size marks where the text ends, so bytes can't move between modules unnoticed.
// Module order changes the result, so callers pass the package sorted by name.
std::string mcp_package_folder(const McpPackage& package) {
  uint64_t h = 14695981039346656037ull;
  for (const auto& m : package) {
    h = fnv1a(h, m.name);
    // The explicit length matters: built from the literal alone, the view would stop at the NUL
    // and be empty.
    h = fnv1a(h, std::string_view("\0", 1));
    h = fnv1a(h, std::to_string(m.text.size()));
    h = fnv1a(h, std::string_view("\0", 1));
    h = fnv1a(h, m.text);
  }
  return fmt::format("{}{:016x}", kFolderPrefix, h);
}

fw::Result<McpPackage> read_mcp_package(const fs::path& version_dir) {
  const fs::path dir = version_dir / "mcp" / kMcpPackageDir;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return McpPackage{};
    return fw::err(fw::ErrorKind::Io, fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return fw::err("hot MCP package is not a folder");
  McpPackage out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Skips a.pyc and a file named just .py; a folder named x.py gets past this test and is
    // refused by the next.
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".py") != 0) continue;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fw::err("hot MCP module is not a plain file: " + name);
    auto text = fw::read_file(it->path(), kModuleLimit);
    if (!text) return fw::err(text.error());
    out.push_back({name, std::move(*text)});
  }
  // A failed open or a failed step ends the loop like a normal end, so without this check a
  // partial list would pass for the whole package.
  if (ec) return fw::err(fw::ErrorKind::Io, fmt::format("{}: {}", dir.string(), ec.message()));
  // Directory order is unspecified, and the version folder's hash depends on the order.
  std::sort(out.begin(), out.end(), [](const McpModule& a, const McpModule& b) { return a.name < b.name; });
  bool has_init = std::any_of(out.begin(), out.end(), [](const McpModule& m) { return m.name == "__init__.py"; });
  if (!out.empty() && !has_init) return fw::err("hot MCP package has no __init__.py");
  return out;
}

fw::Status write_mcp_script_content(std::string_view entry, const McpPackage& package) {
  auto path = mcp_script_path();
  if (!path) return fw::err("HOME 없음");
  const fs::path dir = path->parent_path();
  if (!package.empty()) {
    ZK_TRY(fw::ensure_private_dir(dir));
    const std::string name = mcp_package_folder(package);
    // Must be read before the pointer is rewritten. If it names A and the package is B, both
    // folders stay; on the next write of B it already names B, and A is removed.
    const std::string before = pointer_text(dir);
    ZK_TRY(write_version_folder(dir, name, package));
    ZK_TRY(hot_update::atomic_write(dir / kMcpPackagePointer, name + "\n", false));
    remove_old_versions(dir, name, before);
  }
  ZK_TRY(hot_update::atomic_write(*path, entry, true));
  // The link is made once; whatever the user put there is theirs.
  fs::path bin = fs::path(std::getenv("HOME")) / ".local" / "bin";
  // The link is best effort: a failure from here on does not change the returned status.
  std::error_code ec;
  fs::create_directories(bin, ec);
  fs::path link = bin / "da-vuruz";
  struct stat st {};
  // lstat sees the link itself, so even a dangling link counts as something already there and is
  // kept.
  if (::lstat(link.c_str(), &st) != 0 && errno == ENOENT) (void)::symlink(path->c_str(), link.c_str());
  return {};
}

void write_mcp_script(fw::App& app) {
  write_mcp_script_with(app.shared_state<hot_update::HotUpdateState>().get(),
                        hot_update::shell_version(app.context().config));
}

void write_mcp_script_with(hot_update::HotUpdateState* hot, const std::string& shell_version) {
  // Declared outside the `if` so that the guard lives until the function returns and covers the
  // writes as well as the reads.
  std::optional<fw::Mutex<int>::Guard> op;
  std::optional<fs::path> active;
  if (hot) {
    auto g = hot->lock_operation();
    if (!g) {
      zlog::warn(kTarget, "MCP script write skipped: {}", g.error());
      return;
    }
    op.emplace(std::move(*g));
    auto slot = hot->active->read();
    if (!slot) {
      zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", slot.error());
      return;
    }
    active = *slot;
  }
  std::string script(embedded_mcp_script());
  McpPackage package = embedded_mcp_package();
  if (active) {
    auto m = hot_update::read_manifest(*active, shell_version);
    if (!m) {
      zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", m.error());
      return;
    }
    // A hot version without this component leaves the built-in entry and package in place.
    if (hot_update::has(m->components, "mcp")) {
      auto file = hot_update::contained_file(*active, hot_update::kMcpScript);
      if (!file) {
        zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", file.error());
        return;
      }
      auto text = fw::read_file(*file);
      if (!text) {
        zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", text.error());
        return;
      }
      // Entry and package are both read before either replaces the built-in text, so they come
      // from the same source. An empty package replaces the built-in one too, for a hot version
      // whose script is a single file.
      auto hot_package = read_mcp_package(*active);
      if (!hot_package) {
        zlog::warn(kTarget, "hot MCP unavailable; retaining current script: {}", hot_package.error());
        return;
      }
      script = std::move(*text);
      package = std::move(*hot_package);
    }
  }
  if (auto s = write_mcp_script_content(script, package); !s) zlog::warn(kTarget, "MCP script write failed: {}", s.error());
}

}  // namespace control

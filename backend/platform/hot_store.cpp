/*
 * Locates, checks and reads hot-update content, kept in one folder per version under a root.
 * pointer reads a version name from a small file, installed turns such a name into a folder, and
 * read_manifest holds the manifest there against the shell's version and the files its components
 * need. Text is checked before it is used to build a path, and failures come back as error values.
 * Nothing is cached, so an answer describes the disk at the moment of the call.
 */
#include "platform/hot_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/strict_json.h"

namespace hot_update {
namespace fs = std::filesystem;

namespace {

std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

// No slash gets through, which matters because installed joins this text to a path.
bool version_chars_ok(std::string_view t) {
  if (t.empty() || t.size() > 128) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-';
  });
}

// Refuses by size before opening, then passes the same limit to the read. A file of exactly
// `limit` bytes is accepted.
fw::Result<std::string> read_small(const fs::path& p, uint64_t limit, const char* too_large) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) return fw::err(ec.message());
  if (size > limit) return fw::err(too_large);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fw::err(os_text(errno));
  std::string data;
  int e = fw::read_to_end(fd, data, limit);
  ::close(fd);
  // Grown past the limit since the size was read.
  if (e == EFBIG) return fw::err(too_large);
  if (e != 0) return fw::err(os_text(e));
  return data;
}

}  // namespace

// A missing or non-string version gives "", which version() refuses, so read_manifest then accepts
// no content.
std::string shell_version(const fw::Json& config) {
  if (!config.is_object()) return {};
  auto it = config.find("version");
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

fw::Result<fs::path> hot_root() {
  auto data = fw::app_data_dir();
  if (!data) return fw::err(data.error());
  return *data / "hot";
}

fw::Result<semver::Version> version(std::string_view text) {
  if (!version_chars_ok(text)) return fw::err("invalid hot version");
  auto v = semver::parse(text);
  if (!v) return fw::err("invalid version: " + v.error());
  return v;
}

// Equal versions pass. With shell 1.4.0 and active content 1.5.0, 1.3.9 fails the first
// comparison, 1.4.0 fails the second and 1.5.0 is accepted.
fw::Status validate_floor(std::string_view candidate, std::string_view shell,
                          const std::optional<fs::path>& active_dir) {
  auto c = version(candidate);
  if (!c) return fw::err(c.error());
  auto s = version(shell);
  if (!s) return fw::err(s.error());
  if (semver::older(*c, *s)) return fw::err("hot version is older than shell");
  if (active_dir) {
    // The active version is taken from the folder's name, not its manifest; installed requires the
    // two to agree. A name that is no version refuses the candidate.
    std::string name = active_dir->filename().string();
    if (!text::is_utf8(name)) return fw::err("invalid active version");
    auto a = version(name);
    if (!a) return fw::err(a.error());
    if (semver::older(*c, *a)) return fw::err("hot version is older than active content");
  }
  return {};
}

// Judges the text alone and touches no disk, so links are left to contained_file. An empty input
// gives an empty path.
fw::Result<fs::path> safe_relative(std::string_view bytes) {
  if (!text::is_utf8(bytes)) return fw::err("non-UTF8 hot path");
  if (!bytes.empty() && bytes.front() == '/') return fw::err("unsafe hot archive path");
  // Backslash and colon are ordinary in Linux names but separate folders and drives on Windows;
  // they are refused here too.
  if (bytes.find('\\') != std::string_view::npos || bytes.find(':') != std::string_view::npos)
    return fw::err("unsafe hot archive path");
  std::string_view rest = bytes;
  while (true) {
    size_t slash = rest.find('/');
    // Whole components are compared: "a/../b" is refused at its second one, while "a..b" passes.
    // The check comes before the break so that a final ".." is caught as well.
    if (rest.substr(0, slash) == "..") return fw::err("unsafe hot archive path");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  fs::path p{std::string(bytes)};
  if (p.has_root_name() || p.has_root_directory()) return fw::err("unsafe hot archive path");
  return p;
}

fw::Result<fs::path> contained_file(const fs::path& dir, const fs::path& relative) {
  std::error_code ec;
  auto base = fs::canonical(dir, ec);
  if (ec) return fw::err(ec.message());
  // Resolving both paths first means that a link inside `dir` pointing elsewhere is compared by
  // its target. canonical also fails when the file does not exist.
  auto file = fs::canonical(dir / relative, ec);
  if (ec) return fw::err(ec.message());
  // Compared by component because a text prefix would mislead: "/hot/1.2" begins "/hot/1.20/x" as
  // text but does not contain it.
  auto b = base.begin(), f = file.begin();
  for (; b != base.end(); ++b, ++f)
    if (f == file.end() || *f != *b) return fw::err("hot file escapes component directory or is missing");
  if (!fs::is_regular_file(file, ec)) return fw::err("hot file escapes component directory or is missing");
  return file;
}

bool has(const std::vector<std::string>& components, std::string_view name) {
  return std::find(components.begin(), components.end(), name) != components.end();
}

bool executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Folders usually carry execute bits too, hence the regular-file test. One bit for owner, group
  // or others is enough, so this does not prove that the current user may run the file.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Checks only the shape; read_manifest judges the values. Other keys are ignored, and of several
// faults the first is reported, in the order version, components, shellMin.
fw::Result<Manifest> parse_manifest(std::string_view text) {
  auto j = strict_json::parse(text);
  if (!j) return fw::err(j.error());
  if (!j->is_object()) return fw::err("invalid type: expected struct Manifest");
  Manifest m;
  auto str = [&](const char* key, std::string& out) -> fw::Status {
    auto it = j->find(key);
    if (it == j->end()) return fw::err(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fw::err(std::string("invalid type for `") + key + "`: expected a string");
    out = it->get<std::string>();
    return {};
  };
  ZK_TRY(str("version", m.version));
  auto it = j->find("components");
  if (it == j->end()) return fw::err("missing field `components`");
  if (!it->is_array()) return fw::err("invalid type for `components`: expected a sequence");
  for (const auto& c : *it) {
    if (!c.is_string()) return fw::err("invalid type in `components`: expected a string");
    m.components.push_back(c.get<std::string>());
  }
  ZK_TRY(str("shellMin", m.shell_min));
  return m;
}

fw::Result<Manifest> read_manifest(const fs::path& dir, std::string_view shell) {
  auto file = contained_file(dir, "manifest.json");
  if (!file) return fw::err(file.error());
  auto text = read_small(*file, kManifestLimit, "manifest too large");
  if (!text) return fw::err(text.error());
  auto m = parse_manifest(*text);
  if (!m) return m;
  // Passing no active folder limits this to the shell's floor, so content older than the active
  // one can still be read.
  ZK_TRY(validate_floor(m->version, shell, std::nullopt));
  auto s = version(shell);
  if (!s) return fw::err(s.error());
  auto min = version(m->shell_min);
  if (!min) return fw::err(min.error());
  // The opposite bound to the floor above: a shellMin of 2.0.0 is refused by shell 1.9.0.
  if (semver::older(*s, *min)) return fw::err("hot update requires a newer shell");
  // The views point into m->components, which must not change while the set is in use. insert
  // reports a repeat, so ["web", "web"] is refused.
  std::set<std::string_view> seen;
  if (m->components.empty()) return fw::err("invalid hot components");
  for (const auto& c : m->components) {
    if ((c != "web" && c != "daemon" && c != "mcp") || !seen.insert(c).second) return fw::err("invalid hot components");
  }
  if (has(m->components, "web")) {
    auto f = contained_file(dir, kWebIndex);
    if (!f) return fw::err(f.error());
  }
  if (has(m->components, "mcp")) {
    auto f = contained_file(dir, kMcpScript);
    if (!f) return fw::err(f.error());
  }
  if (has(m->components, "daemon")) {
    auto f = contained_file(dir, kDaemonExe);
    if (!f) return fw::err(f.error());
    if (!executable(*f)) return fw::err("hot daemon is not executable");
  }
  return m;
}

fw::Result<Installed> installed(const fs::path& root, std::string_view ver, std::string_view shell) {
  auto v = version(ver);
  if (!v) return fw::err(v.error());
  fs::path dir = root / std::string(ver);
  struct stat st {};
  // lstat sees the link itself; stat would follow it and the next check could never fire.
  if (::lstat(dir.c_str(), &st) != 0) return fw::err(os_text(errno));
  if (S_ISLNK(st.st_mode)) return fw::err("hot version directory is a link");
  auto m = read_manifest(dir, shell);
  if (!m) return fw::err(m.error());
  // Compared as text, so "1.0.0" and "1.0.0+1" differ even where version order would treat them
  // alike.
  if (m->version != ver) return fw::err("hot manifest version mismatch");
  return Installed{dir, std::move(*m)};
}

// The returned text is not yet checked as a version; installed does that before building a path
// from it.
fw::Result<std::string> pointer(const fs::path& root, std::string_view file_name) {
  auto text = read_small(root / std::string(file_name), kPointerLimit, "pointer too large");
  if (!text) return fw::err(text.error());
  auto j = strict_json::parse(*text);
  if (!j) return fw::err(j.error());
  if (!j->is_object()) return fw::err("invalid type: expected struct Pointer");
  auto it = j->find("version");
  if (it == j->end()) return fw::err("missing field `version`");
  if (!it->is_string()) return fw::err("invalid type for `version`: expected a string");
  return it->get<std::string>();
}

fw::Status private_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fw::err(ec.message());
  // create_directories leaves an existing folder's mode alone, so it is set here either way.
  // Parents made along the way keep the default mode.
  if (::chmod(dir.c_str(), 0700) != 0) return fw::err(os_text(errno));
  return {};
}

// Also sets the parent folder to 0700, so `path` must lie in a folder that may be made private.
fw::Status atomic_write(const fs::path& path, std::string_view bytes, bool exec) {
  if (!path.has_parent_path()) return fw::err("missing file parent");
  ZK_TRY(private_dirs(path.parent_path()));
  auto failed = fw::atomic_write_steps(path, bytes, exec ? 0700 : 0600);
  if (!failed) return {};
  switch (failed->step) {
    case fw::WriteStep::Rename:
      return fw::err(fw::ErrorKind::Io, "failed to persist temporary file: " + os_text(failed->error));
    case fw::WriteStep::SyncFolder:
      // The new content is already in place; only its durability is in doubt.
      zlog::warn(kTarget, "hot update directory sync failed after atomic commit: {}", os_text(failed->error));
      return {};
    default:
      return fw::err(fw::ErrorKind::Io, os_text(failed->error));
  }
}

}  // namespace hot_update

/*
 * Reads an account's config file, and if it trusts neither the tab folder nor a folder above it,
 * looks for that answer in the sibling accounts' files and writes it back. The folder is first
 * expanded into levels of alternative spellings, because the config keys projects by path text and
 * the same folder may be recorded under several. The bytes first read travel along to the atomic
 * writer, which compares them with the file again just before the rename. Every failure on the way
 * ends in a plain false.
 */
#include "terminal/trust_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "framework/clock.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "terminal/session.h"

namespace fs = std::filesystem;

namespace terminal {
namespace {

std::string replace_backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void add_unique(std::vector<std::string>& v, std::string s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

// The parent of a written path, as text: trailing separators do not make a
// component; nothing above the root or above a single relative component.
std::optional<std::string> parent_text(const std::string& p) {
  // For "/a/b/" the end moves back to 4, the search finds the slash at 2, and the result is "/a".
  // For "/a" the slash is at 0, so the result is "/". A lone "a" has no slash and yields nothing,
  // which ends the caller's climb.
  size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;
  size_t slash = p.rfind('/', end - 1);
  if (slash == std::string::npos) return std::nullopt;
  size_t keep = slash;
  while (keep > 0 && p[keep - 1] == '/') --keep;
  if (keep == 0) return std::string("/");
  return p.substr(0, keep);
}

}  // namespace

std::vector<std::vector<std::string>> cwd_aliases(const fs::path& cwd) {
  std::vector<std::vector<std::string>> levels;
  std::optional<std::string> cur = cwd.native();
  // Text made up of slashes alone counts as the root, so "/" and "//" both stop the climb without
  // adding a level.
  while (cur && !cur->empty() && *cur != "/" && cur->find_first_not_of('/') != std::string::npos) {
    std::error_code ec;
    fs::path canon = fs::canonical(*cur, ec);
    // A folder that cannot be resolved, for instance because it is gone, keeps its written text as
    // the canonical form; add_unique then folds the repeats together.
    std::string canonical = ec ? lossy_utf8(*cur) : lossy_utf8(strip_verbatim_prefix(canon).native());
    std::string written = lossy_utf8(*cur);
    std::vector<std::string> level;
    // The canonical spelling must stay first in the level: sync takes the front entry of the first
    // level as the key it writes.
    add_unique(level, canonical);
    add_unique(level, replace_backslashes(canonical));
    add_unique(level, written);
    add_unique(level, replace_backslashes(written));
    levels.push_back(std::move(level));
    // The climb follows the written path, not the resolved one, so with a symlink in the path the
    // levels are the folders the user named, each resolved by itself.
    cur = parent_text(*cur);
  }
  return levels;
}

}  // namespace terminal

namespace trust_sync {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal::trust_sync";
constexpr size_t kMaxConfig = 64u << 20;

std::optional<std::string> read_text(const fs::path& path) {
  auto r = fw::read_file(path, kMaxConfig);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<Json> parse_object(const std::string& text) {
  // With exceptions switched off, malformed text comes back as a discarded value instead of
  // throwing out of sync.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A single write may take fewer bytes than offered, so the loop drops what was accepted and goes
// on with the rest; an interrupted call is simply repeated.
fw::Status write_fd_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fw::err(std::strerror(errno));
    text.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

}  // namespace

fs::path config_file(const fs::path& home, const fs::path& account_dir) {
  if (terminal::same_folder(account_dir, home / ".claude")) return home / ".claude.json";
  return account_dir / ".claude.json";
}

std::optional<Json> read_json(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse_object(*text);
}

bool trusted_in(const Json& config, const std::vector<std::string>& level) {
  auto projects = config.find("projects");
  if (projects == config.end() || !projects->is_object()) return false;
  for (const auto& spelling : level) {
    auto entry = projects->find(spelling);
    // A malformed entry under one spelling does not end the search, since another spelling may
    // still hold a proper one.
    if (entry == projects->end() || !entry->is_object()) continue;
    auto accepted = entry->find("hasTrustDialogAccepted");
    // The type is checked before get, which would throw on a mismatch; a string "true" therefore
    // counts as not trusted.
    if (accepted != entry->end() && accepted->is_boolean() && accepted->get<bool>()) return true;
  }
  return false;
}

std::vector<fs::path> other_account_files(const fs::path& home, const fs::path& own) {
  std::vector<fs::path> out;
  DIR* d = ::opendir(home.c_str());
  if (!d) return out;
  auto add = [&](fs::path p) {
    if (!terminal::same_path(p, own)) out.push_back(std::move(p));
  };
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!terminal::valid_utf8(name)) continue;
    // The dash matters: ".claude-work" passes, while the file ".claude.json" and a folder
    // ".claudex" do not.
    if (name != ".claude" && !(name.size() >= 8 && name.substr(0, 8) == ".claude-")) continue;
    fs::path dir = home / name;
    struct stat st;
    // stat follows symlinks, so an account folder that is a link to a directory is included.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    add(config_file(home, dir));
    // The default account can have a config in two places, beside its folder and inside it, and
    // both are offered. Neither needs to exist, as sync skips files it cannot read.
    if (name == ".claude") add(dir / ".claude.json");
  }
  ::closedir(d);
  return out;
}

fw::Status write_atomic(const fs::path& target, const Json& value, const std::optional<std::string>& expected,
                        const std::function<void()>& before_commit) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return fw::err("부모 폴더 없음");
  // The temporary file lies in the target's own folder because rename replaces a file atomically
  // only within one filesystem.
  fs::path temp = parent / fmt::format(".claude.json.zeb-trust-{}-{}", ::getpid(), fw::unix_ns());
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw instead.
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fw::err(std::strerror(errno));
  // Callers pass the strerror text, which is copied into a string before close and unlink can
  // overwrite errno.
  auto fail = [&](std::string why) -> fw::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fw::err(std::move(why));
  };
  // The mode given to open is filtered by the umask, so it is set again explicitly.
  if (::fchmod(fd, 0600) != 0) return fail(std::strerror(errno));
  if (auto w = write_fd_all(fd, text); !w) return fail(w.error());
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail(std::strerror(errno));
  int rc = ::close(fd);
  // Marks the descriptor as closed so that a later fail does not close the number a second time.
  fd = -1;
  if (rc != 0) return fail(std::strerror(errno));

  if (before_commit) before_commit();
  // The last look before the rename: a file that changed since it was read
  // holds someone else's newer write, which must win over ours.
  if (expected) {
    auto now = read_text(target);
    if (!now || *now != *expected) return fail(fmt::format("{} changed meanwhile", target.string()));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(std::strerror(errno));
  // Syncing the folder makes the rename itself durable. Its result is ignored because the new file
  // is already in place.
  if (int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

bool sync(const fs::path& account_dir, const fs::path& cwd, const std::function<void()>& before_commit) {
  fs::path home = terminal::default_claude_config_dir().parent_path();
  if (home.empty()) return false;
  fs::path own = config_file(home, account_dir);
  auto own_text = read_text(own);
  if (!own_text) return false;
  auto config = parse_object(*own_text);
  if (!config) return false;
  auto levels = terminal::cwd_aliases(cwd);
  if (levels.empty()) return false;
  for (const auto& level : levels)
    if (trusted_in(*config, level)) return false;

  for (const auto& file : other_account_files(home, own)) {
    auto other = read_json(file);
    if (!other) continue;
    bool trusted = std::any_of(levels.begin(), levels.end(), [&](const auto& l) { return trusted_in(*other, l); });
    if (!trusted) continue;
    if (!config->contains("projects")) (*config)["projects"] = Json::object();
    Json& projects = (*config)["projects"];
    if (!projects.is_object()) return false;
    // The answer is stored for the tab folder itself even when the other account trusts a parent:
    // if that one lists "/home/u/work" and the tab is in "/home/u/work/app", the new key is
    // "/home/u/work/app".
    const std::string& key = levels.front().front();
    if (!projects.contains(key)) projects[key] = Json::object();
    Json& entry = projects[key];
    // An unexpected type here or in "projects" gives up before anything is written, so the file
    // stays as it was. An existing entry keeps its other members.
    if (!entry.is_object()) return false;
    entry["hasTrustDialogAccepted"] = true;
    auto w = write_atomic(own, *config, own_text, before_commit);
    if (!w) {
      zlog::warn(kTarget, "trust sync of {} left alone: {}", own.string(), w.error());
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace trust_sync

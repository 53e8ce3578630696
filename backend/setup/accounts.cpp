/*
 * Creates, lists, labels and trashes the account folders that sit directly in the home folder, and
 * registers the commands that expose this to the front end. The command handlers unpack arguments
 * and pass them to the body functions, which take the home folder from Services, check their
 * input, act on the disk and return a value or a failure text. A path from the front end goes
 * through validate_config_dir, which rebuilds it under home, so folder_text gives the same key for
 * it as a listing does. The alias file is rewritten only by update_alias_file, under ALIAS_LOCK.
 * Successful changes end by dropping the cached profiles.
 */
#include "setup/accounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/text.h"
#include "platform/trash.h"

namespace accounts {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::accounts";
constexpr std::string_view kPrefix = ".claude-";
// Listing skips this folder and removal refuses it by this full name, while create_account_dir
// refuses the short form "company-worker"; the two spellings have to change together.
// validate_config_dir still accepts it, so it can be given an alias.
constexpr const char* kCompanyName = ".claude-company-worker";
// The CLI's .claude.json holds the whole project history; far below this.
constexpr size_t kMaxClaudeJson = 64u << 20;
constexpr size_t kMaxAliasFile = 16u << 20;

constexpr const char* kNoHome = "홈 폴더를 확인할 수 없습니다";
constexpr const char* kBadPath = "계정 폴더 경로가 올바르지 않습니다";
constexpr const char* kLinkOutside = "계정 폴더가 홈 밖을 가리키는 심링크입니다";
// Used both when the old file does not parse to an object and when the merged map cannot be
// written as JSON; in either case the file on disk stays as it was.
constexpr const char* kBadFormat = "account-aliases.json 형식이 올바르지 않아 덮어쓰지 않았습니다";

// Code points of valid UTF-8 text (JSON strings always are), each with the
// byte offset it starts at and its length.
struct CodePoint {
  size_t at;
  size_t len;
  char32_t cp;
};
std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and 0x7F >> n masks off its length bits. For C3 A9, n is 2,
    // C3 & 1F is 3, and (3 << 6) | 29 gives E9, U+00E9.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the text is clamped, so the loop below cannot read past
    // it.
    n = std::min(n, s.size() - i);
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({i, n, cp});
    i += n;
  }
  return out;
}

// The C0 range, DEL and the C1 range. U+0085 is both a control and white space, so callers that do
// both steps must deal with controls before trimming.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t char_count(std::string_view s) { return code_points(s).size(); }

bool has_control_char(std::string_view s) {
  for (const auto& p : code_points(s))
    if (is_control(p.cp)) return true;
  return false;
}

// Works on code points, so a multi-byte space such as U+3000 is removed whole. The result is a
// view into the caller's text and must not outlive it; text of nothing but white space gives an
// empty view.
std::string_view trim_white_space(std::string_view s) {
  auto cps = code_points(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b].cp)) ++b;
  while (e > b && is_white_space(cps[e - 1].cp)) --e;
  if (b == e) return {};
  return s.substr(cps[b].at, cps[e - 1].at + cps[e - 1].len - cps[b].at);
}

// One `with` per control code point, not per byte: the two bytes of U+0085 become a single
// character. Other code points are copied byte for byte.
std::string replace_control_chars(std::string_view s, char with) {
  std::string out;
  for (const auto& p : code_points(s)) {
    if (is_control(p.cp)) out += with;
    else out.append(s.substr(p.at, p.len));
  }
  return out;
}

fw::Err invalid(std::string text) { return fw::err(fw::ErrorKind::InvalidArgument, std::move(text)); }
fw::Err refused(std::string text) { return fw::err(fw::ErrorKind::Refused, std::move(text)); }
fw::Err io(std::string text) { return fw::err(fw::ErrorKind::Io, std::move(text)); }

// Uses lstat, so a link whose target is gone still counts as existing. That keeps such a name from
// being taken for free when a folder is created.
bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_dir_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_account_name(std::string_view name) {
  // The size test makes the bare prefix ".claude-" fail: something has to follow it.
  return name == ".claude" || (name.size() > kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix);
}

// The path rebuilt from its components without empty and "." ones, so that
// doubled and trailing separators do not count. Nothing when a ".."
// component is there.
std::optional<fs::path> plain_components(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

// Equal bytes, or equal component by component.
bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  fs::path x, y;
  for (const auto& part : a)
    if (!part.empty() && part != ".") x /= part;
  for (const auto& part : b)
    if (!part.empty() && part != ".") y /= part;
  return x == y;
}

// `inner` is `outer` or lies below it, compared component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

uint64_t now_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// Creates `path` (which must not exist) with mode 0600 and writes `bytes`.
// The failure is the system's description.
fw::Status write_new_private(const fs::path& path, std::string_view bytes, bool sync) {
  // O_EXCL makes the call fail if anything already has this name, a link included, so existing
  // content is not overwritten. After a later failure a partly written file stays behind for the
  // caller to clear away.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io(std::strerror(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    // A signal may interrupt the write before any byte is taken, so it is tried again. A short
    // write is no failure either: off moves on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may set errno itself.
      int e = errno;
      ::close(fd);
      return io(std::strerror(e));
    }
    off += static_cast<size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return io(std::strerror(e));
  }
  if (::close(fd) != 0) return io(std::strerror(errno));
  return {};
}

// The alias file's bytes; nothing when it (or its folder) is missing. The
// failure is the system's description.
fw::Result<std::optional<std::string>> read_alias_bytes(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file counts as nothing. Other errors must stay failures, or update_alias_file
  // would start from an empty map and replace the aliases it could not read.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::optional<std::string>();
  if (fd < 0) return io(std::strerror(errno));
  std::string data;
  int e = fw::read_to_end(fd, data, kMaxAliasFile);
  ::close(fd);
  if (e != 0) return io(std::strerror(e));
  return std::optional<std::string>(std::move(data));
}

#ifdef ZK_TEST_BUILD
// Process-wide and kept until it is set again, so a test that names an entry has to set the empty
// name afterwards.
std::string& link_failure_for_tests() {
  static std::string name;
  return name;
}
#endif

fw::Status link_entry(const fs::path& target, const fs::path& link) {
#ifdef ZK_TEST_BUILD
  if (!link_failure_for_tests().empty() && link.filename() == link_failure_for_tests())
    return io(std::strerror(EIO));
#endif
  if (::symlink(target.c_str(), link.c_str()) != 0) return io(std::strerror(errno));
  return {};
}

// Removes a folder made by create_account_dir: the links themselves, never
// what they point to. A failure to remove is left as it is.
void undo_create(const fs::path& folder) {
  // Callers reach this only after their own mkdir succeeded, so the folder is one they just made.
  // The error code is dropped so that they report the failure that led here.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The seed .claude.json of a new folder: the default account's MCP server
// list, when it has a non-empty one.
std::optional<std::string> seed_config(const fs::path& home) {
  // This file lies beside ~/.claude, not in it. Whatever goes wrong with it, from missing to
  // malformed, just means no seed, and the new folder is still created.
  auto text = fw::read_file(home / ".claude.json", kMaxClaudeJson);
  if (!text) return std::nullopt;
  fw::Json config = fw::Json::parse(*text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return std::nullopt;
  auto servers = config.find("mcpServers");
  if (servers == config.end() || !servers->is_object() || servers->empty()) return std::nullopt;
  fw::Json seed = fw::Json::object();
  // Only this one key is carried over, so the rest of the default account's configuration does not
  // reach the new folder.
  seed["mcpServers"] = *servers;
  return seed.dump(2);
}

}  // namespace

fw::Json AccountDirEntry::to_json() const {
  fw::Json j = fw::Json::object();
  // The same name that the alias and remove commands take as their argument, so the front end can
  // hand a row's value back.
  j["configDir"] = config_dir;
  j["alias"] = alias;
  return j;
}

// This text is the alias key, the form compared with the signed-in set and the value handed to the
// front end. Invalid bytes are replaced, so it cannot always be turned back into the path.
std::string folder_text(const fs::path& folder) { return text::lossy_utf8(folder.native()); }

fw::Result<fs::path> home_dir(const Services& s) {
  fs::path def = s.default_config_dir();
  fs::path home = def.parent_path();
  // A default folder of "/home/u/.claude" gives "/home/u". A relative ".claude" has an empty
  // parent and ends here, so later paths are not built on the working directory.
  if (home.empty() || home.native()[0] != '/') return fw::err(fw::ErrorKind::NotFound, kNoHome);
  return home;
}

fw::Result<fs::path> validate_config_dir(const fs::path& home, std::string_view text) {
  // A NUL byte has to be caught here because the system calls take C strings and would stop at it,
  // acting on a shorter path than the one checked.
  if (text.empty() || text.find('\0') != std::string_view::npos || text[0] != '/') return invalid(kBadPath);
  auto joined = plain_components(fs::path(std::string(text)));
  if (!joined || !joined->has_parent_path() || !joined->has_filename()) return invalid(kBadPath);
  // The parent must be home itself, so "/home/u/x/.claude-a" is refused although it lies below
  // home.
  if (!same_path(joined->parent_path(), home)) return invalid(kBadPath);
  std::string name = joined->filename().native();
  if (!text::is_utf8(name) || !is_account_name(name)) return invalid(kBadPath);

  // Built from `home` and the bare name rather than from the input's spelling, so that the alias
  // key matches the one list_account_dirs computes for the same folder.
  fs::path result = home / name;
  if (!exists_no_follow(result)) return result;
  if (is_link(result)) {
    std::error_code e1, e2;
    // Home is resolved too, since it may itself be reached through a link and would then never
    // match the resolved folder. A dangling link makes canonical fail and is refused as a bad
    // path. The caller still gets the unresolved path.
    fs::path resolved = fs::canonical(result, e1);
    fs::path resolved_home = fs::canonical(home, e2);
    if (e1 || e2) return invalid(kBadPath);
    if (!within(resolved, resolved_home)) return refused(kLinkOutside);
  }
  return result;
}

bool is_account_dir(const fs::path& home, const fs::path& folder) {
  // A real `projects` directory fails here, even one with the same contents. This is what tells a
  // folder sharing the default history from one that merely has a fitting name.
  if (!is_link(folder / "projects")) return false;
  std::error_code e1, e2;
  fs::path mine = fs::canonical(folder / "projects", e1);
  fs::path shared = fs::canonical(home / ".claude" / "projects", e2);
  // If either side cannot be resolved the answer is no, so two missing targets do not count as
  // equal.
  return !e1 && !e2 && mine == shared;
}

fs::path alias_file(const fs::path& home) { return fw::dot_dir(home) / "account-aliases.json"; }

// For display only: a missing, unreadable or malformed file all give nothing. Code that writes the
// file back must not build on this, as it could not tell "no aliases" from "could not read them".
std::optional<fw::Json> read_alias_file(const fs::path& home) {
  auto text = fw::read_file(alias_file(home), kMaxAliasFile);
  if (!text) return std::nullopt;
  fw::Json v = fw::Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

fw::Status update_alias_file(const fs::path& home, const std::string& key, const std::optional<std::string>& alias) {
  // The guard lives until the function returns. Without it two callers could read the same old
  // map, and the later write would lose the earlier one's alias.
  auto guard = ALIAS_LOCK.lock("별칭 저장 잠금 실패");
  if (!guard) return fw::err(fw::ErrorKind::Busy, guard.error());
  const fs::path file = alias_file(home);

  // Keys are kept in ascending byte order: nlohmann::json's objects are sorted maps.
  nlohmann::json aliases = nlohmann::json::object();
  auto text = read_alias_bytes(file);
  if (!text) return io(fmt::format("별칭 파일 읽기 실패: {}", text.error()));
  if (*text) {
    aliases = nlohmann::json::parse(**text, nullptr, false);
    if (aliases.is_discarded() || !aliases.is_object()) return invalid(kBadFormat);
  }
  if (alias) aliases[key] = *alias;
  else aliases.erase(key);

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return io(fmt::format("별칭 폴더 생성 실패: {}", ec.message()));

  std::string body;
  try {
    body = aliases.dump(2);
  } catch (const nlohmann::json::exception&) {
    // A string of the old file that is not UTF-8 cannot be written back.
    return invalid(kBadFormat);
  }
  // A failure at the SyncFolder step alone is still reported as success; one at another step is
  // returned with its system description.
  if (auto failed = fw::atomic_write_steps(file, body, 0600); failed && failed->step != fw::WriteStep::SyncFolder)
    return io(fmt::format("별칭 저장 실패: {}", std::strerror(failed->error)));
  return {};
}

fw::Result<std::vector<AccountDirEntry>> list_account_dirs(const Services& s) {
  auto home = home_dir(s);
  if (!home) return home.failure();
  // The signed-in set and the alias map are fetched once, before the scan, so all rows are judged
  // against the same state.
  std::set<std::string> signed_in = s.signed_in_folders();
  std::optional<fw::Json> aliases = read_alias_file(*home);

  std::vector<fs::path> kept;
  // A home folder that cannot be opened gives an empty list, not a failure.
  if (DIR* d = ::opendir(home->c_str())) {
    while (dirent* e = ::readdir(d)) {
      // Copied at once, because the next readdir may reuse the entry. The raw bytes build the
      // path, while the lossy text is only for comparing names.
      std::string raw = e->d_name;
      std::string name = text::lossy_utf8(raw);
      if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
      if (name == kCompanyName) continue;
      fs::path folder = *home / raw;
      if (!is_dir_following_links(folder)) continue;
      if (signed_in.count(folder_text(folder))) continue;
      if (!is_account_dir(*home, folder)) continue;
      kept.push_back(std::move(folder));
    }
    ::closedir(d);
  }
  // readdir promises no order, so sorting keeps the rows stable from call to call.
  std::sort(kept.begin(), kept.end());
  std::vector<AccountDirEntry> out;
  for (const auto& folder : kept) {
    std::string t = folder_text(folder);
    out.push_back({t, s.account_alias(t, aliases)});
  }
  return out;
}

fw::Result<std::string> create_account_dir(const Services& s, std::string_view name) {
  auto home = home_dir(s);
  if (!home) return home.failure();
  const fs::path def = s.default_config_dir();

  // Counted in code points, so a Hangul name is measured as the person sees it and then gets the
  // message about allowed characters, not one about length. The lower bound also makes front() and
  // back() below valid.
  size_t chars = char_count(name);
  if (chars < 1 || chars > kMaxNameChars) return invalid(fmt::format("이름은 1~{}자여야 합니다", kMaxNameChars));
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return invalid("이름은 영소문자·숫자·-만 쓸 수 있습니다");
  // "work-2" passes and becomes ~/.claude-work-2; "-work" and "work-" stop here.
  if (name.front() == '-' || name.back() == '-') return invalid("이름은 -로 시작하거나 끝날 수 없습니다");
  if (name == "company-worker") return invalid("예약된 이름입니다");

  const fs::path folder = *home / (std::string(kPrefix) + std::string(name));
  if (exists_no_follow(folder)) return fw::err(fw::ErrorKind::Refused, "이미 있는 계정 폴더입니다");
  // Exclusive: a folder that appeared since the check above is refused here.
  if (::mkdir(folder.c_str(), 0700) != 0) return io(fmt::format("계정 폴더 생성 실패: {}", std::strerror(errno)));

  // From here on the folder exists, so each failure path has to call undo_create before it
  // returns; otherwise a retry with the same name would be refused as already existing.
  fw::Status shared = s.share_history_at(folder, def);
  if (!shared.ok()) {
    undo_create(folder);
    return shared.failure();
  }
  for (const char* entry : kSharedEntries) {
    fs::path source = def / entry;
    // Entries the default folder lacks are skipped and get no link, so one that appears there
    // later is not shared with this folder.
    if (!exists_no_follow(source)) continue;
    fw::Status linked = link_entry(source, folder / entry);
    if (!linked.ok()) {
      undo_create(folder);
      return io(fmt::format("{} 연결 실패: {}", entry, linked.error()));
    }
  }
  if (auto seed = seed_config(*home)) {
    fw::Status written = write_new_private(folder / ".claude.json", *seed, false);
    if (!written.ok()) {
      undo_create(folder);
      return io(fmt::format("MCP 목록 복사 실패: {}", written.error()));
    }
  }
  s.invalidate_profiles();
  return folder_text(folder);
}

fw::Status set_account_alias(const Services& s, std::string_view config_dir, std::string_view alias) {
  auto home = home_dir(s);
  if (!home) return home.failure();
  auto folder = validate_config_dir(*home, config_dir);
  if (!folder) return folder.failure();
  // Before trimming: a tab or line feed anywhere is refused, not trimmed away.
  if (has_control_char(alias)) return invalid("별칭에 제어문자를 넣을 수 없습니다");
  // Only the alias without its outer spaces is measured and stored: "  ab  " counts as 2
  // characters.
  std::string_view trimmed = trim_white_space(alias);
  if (char_count(trimmed) > kMaxAliasChars)
    return invalid(fmt::format("별칭은 {}자 이하여야 합니다", kMaxAliasChars));
  std::optional<std::string> value;
  // An empty or all-space alias leaves `value` without content, which makes update_alias_file
  // erase the entry instead of storing an empty string.
  if (!trimmed.empty()) value = std::string(trimmed);
  ZK_TRY(update_alias_file(*home, folder_text(*folder), value));
  s.invalidate_profiles();
  return {};
}

fw::Result<std::string> remove_account_dir(const Services& s, std::string_view config_dir,
                                           const std::vector<fs::path>& open_tabs) {
  auto home = home_dir(s);
  if (!home) return home.failure();
  // Taken once, so the name in the trash and the deletion time passed to move_in agree.
  const auto deleted = std::chrono::system_clock::now();

  auto checked = validate_config_dir(*home, config_dir);
  if (!checked) return checked.failure();
  const fs::path folder = *checked;
  const std::string name = folder.filename().native();
  if (!text::is_utf8(name)) return invalid("계정 폴더 이름을 확인할 수 없습니다");
  if (name == ".claude") return refused("기본 계정 폴더는 삭제할 수 없습니다");
  if (!is_account_dir(*home, folder)) return refused("Claude 계정 폴더가 아닙니다(projects 공유 링크 없음)");
  if (name == kCompanyName) return refused("회사 계정 폴더는 여기서 삭제할 수 없습니다");
  if (!exists_no_follow(folder)) return fw::err(fw::ErrorKind::NotFound, "계정 폴더가 없습니다");

  std::error_code ec;
  std::optional<fs::path> resolved;
  // A tab may have been opened through the real path of a linked folder, so both spellings are
  // compared below. If resolving fails, only the plain path is.
  if (fs::path r = fs::canonical(folder, ec); !ec) resolved = r;
  for (const auto& tab : open_tabs)
    if (same_path(tab, folder) || (resolved && same_path(tab, *resolved)))
      return fw::err(fw::ErrorKind::Busy, "이 계정을 쓰는 터미널 탭이 열려 있습니다. 탭을 닫은 뒤 다시 시도하세요");
  // Asked of is_signed_in rather than the set used for listing, which may be cached and miss a
  // recent sign-in.
  if (s.is_signed_in(folder)) return refused("아직 로그인된 계정입니다. 먼저 로그아웃하세요");

  const fs::path trash = platform::trash::home_trash(*home);
  fw::Status ready = platform::trash::ensure(trash);
  if (!ready.ok()) return io(fmt::format("휴지통 폴더 확인 실패: {}", ready.error()));
  // Leading dots are dropped so that the item is not hidden in the trash: ".claude-work" deleted
  // at 1700000000000 ms is named "claude-work-1700000000000".
  std::string base = name.substr(name.find_first_not_of('.'));
  auto moved = platform::trash::move_in(trash, folder, fmt::format("{}-{}", base, now_ms(deleted)), deleted);
  if (!moved) return io(fmt::format("휴지통으로 옮기지 못했습니다: {}", moved.error()));

  // The folder is already in the trash, so a failure to drop its alias does not turn the removal
  // into an error. The existence test avoids creating an alias file merely to erase from it.
  if (exists_no_follow(alias_file(*home))) (void)update_alias_file(*home, folder_text(folder), std::nullopt);
  s.invalidate_profiles();
  return text::lossy_utf8(moved->native());
}

std::optional<std::string> failover_log_record(std::string_view line) {
  // Replacing controls first keeps the record on one line and lets the trim remove what a trailing
  // line feed became: "a\nb\n" ends as "a b". The length limit applies to this text, before the
  // prefix is added.
  std::string cleaned = replace_control_chars(line, ' ');
  std::string kept = text::take_chars(trim_white_space(cleaned), kMaxLogChars);
  if (kept.empty()) return std::nullopt;
  return "account-failover: " + kept;
}

void register_commands(Services services) {
  using namespace run::rows;
  // The handlers that need the services each hold a share of this one object, so it lives as long
  // as they do, past the end of this function.
  auto s = std::make_shared<const Services>(std::move(services));
  run::define({"list_account_dirs", Blocking, {}}, [s](run::Call& c) -> fw::Result<fw::Json> {
    auto rows = list_account_dirs(*s);
    if (!rows) return rows.failure();
    fw::Json out = fw::Json::array();
    for (const auto& r : *rows) out.push_back(r.to_json());
    return out;
  });
  run::define({"create_account_dir", Sync, {req("name", T::String)}}, [s](run::Call& c) -> fw::Result<fw::Json> {
    auto made = create_account_dir(*s, c.str("name"));
    if (!made) return made.failure();
    return fw::Json(*made);
  });
  run::define({"set_account_alias", Sync, {req("configDir", T::String), req("alias", T::String)}}, [s](run::Call& c) -> fw::Result<fw::Json> {
    ZK_TRY(set_account_alias(*s, c.str("configDir"), c.str("alias")));
    return fw::Json(nullptr);
  });
  run::define({"remove_account_dir", Blocking, {req("configDir", T::String)}}, [s](run::Call& c) -> fw::Result<fw::Json> {
    // Fetched before anything is touched: if the open tabs cannot be determined, the removal does
    // not start.
    auto tabs = s->open_tab_folders(c);
    if (!tabs) return tabs.failure();
    auto trashed = remove_account_dir(*s, c.str("configDir"), *tabs);
    if (!trashed) return trashed.failure();
    return fw::Json(*trashed);
  });
  run::define({"invalidate_account_cache", Sync, {}}, [s](run::Call& c) -> fw::Result<fw::Json> {
    s->invalidate_profiles();
    return fw::Json(nullptr);
  });
  run::define({"account_failover_log", Sync, {req("line", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    // A line with nothing left after cleaning is not logged, and the command still succeeds.
    if (auto record = failover_log_record(c.str("line"))) zlog::info(kTarget, "{}", *record);
    return fw::Json(nullptr);
  });
}

#ifdef ZK_TEST_BUILD
namespace testing {
void fail_link_at(std::string entry) { link_failure_for_tests() = std::move(entry); }
}  // namespace testing
#endif

}  // namespace accounts

#include "terminal/drops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "framework/clock.h"
#include "framework/command.h"
#include "platform/process.h"
#include "terminal/display_text.h"
#include "terminal/session.h"
#include "terminal/session_base64.h"

namespace drops {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxNameChars = 60;

bool is_alphanumeric(uint32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len, ++n) terminal::code_point_at(s, i, len);
  return n;
}

std::string first_chars(std::string_view s, size_t max) {
  size_t i = 0, n = 0;
  for (size_t len = 0; i < s.size() && n < max; i += len, ++n) terminal::code_point_at(s, i, len);
  return std::string(s.substr(0, i));
}

// The directory entries of an open folder (its own descriptor stays open).
std::vector<std::string> list(int dir_fd) {
  std::vector<std::string> names;
  int fd = ::dup(dir_fd);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

void prune_by_age(int dir_fd) {
  const auto now = static_cast<int64_t>(fw::unix_seconds());
  for (const auto& name : list(dir_fd)) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A modification time in the future never counts as old.
    if (now - static_cast<int64_t>(st.st_mtime) > kMaxAgeSeconds) (void)::unlinkat(dir_fd, name.c_str(), 0);
  }
}

void prune_by_size(int dir_fd, uint64_t incoming) {
  struct Entry {
    struct timespec mtime;
    uint64_t size;
    std::string name;
  };
  std::vector<Entry> files;
  uint64_t total = 0;
  for (auto& name : list(dir_fd)) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({st.st_mtim, static_cast<uint64_t>(st.st_size), std::move(name)});
    total += static_cast<uint64_t>(st.st_size);
  }
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (const auto& f : files) {
    if (incoming + total <= kMaxFolderBytes) break;
    if (::unlinkat(dir_fd, f.name.c_str(), 0) == 0) total -= std::min(total, f.size);
  }
}

// Opens the drop folder after checking that it is a real directory of ours
// with mode 0700; the descriptor is what every later step works through.
fw::Result<fw::Fd> open_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fw::err(kCannotCreateFolder);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fw::err(kCannotCheckFolder);
  if (!S_ISDIR(st.st_mode)) return fw::err(kUnsafeFolder);
  fw::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fw::err(kCannotOpenFolder);
  if (::fstat(fd.get(), &st) != 0) return fw::err(kCannotCheckFolder);
  if (st.st_uid != ::geteuid()) return fw::err(kForeignOwner);
  if (::fchmod(fd.get(), 0700) != 0) return fw::err(kCannotRestrict);
  return fd;
}

fw::Status write_new(int dir_fd, const std::string& name, std::string_view bytes) {
  if (name.find('\0') != std::string::npos) return fw::err(kCannotSave);
  fw::Fd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fw::err(kCannotSave);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fw::err(kCannotSave);
    off += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) return fw::err(kCannotSave);
  return {};
}

}  // namespace

fs::path drop_folder() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  return base / fmt::format("zeb-korvane-drops-{}", ::geteuid());
}

std::string sanitize_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out;
  for (size_t i = 0, len = 0; i < name.size(); i += len) {
    uint32_t cp = terminal::code_point_at(name, i, len);
    bool valid = len > 1 || cp < 0x80;
    bool keep = valid && (is_alphanumeric(cp) || cp == '-' || cp == '.' || cp == '_');
    if (keep) out.append(name.substr(i, len));
    else out.push_back('_');
  }
  out.erase(0, out.find_first_not_of('.') == std::string::npos ? out.size() : out.find_first_not_of('.'));
  if (out.size() > 31 && char_count(out) >= 81) {
    std::string head = first_chars(out, kMaxNameChars);
    // The long name keeps its extension (as a path's extension reads it).
    std::string ext = fs::path(out).extension().string();
    if (ext.size() >= 2 && ext.size() <= 11) head += ext;
    out = std::move(head);
  }
  if (out.empty()) out = "file";
  return out;
}

fw::Result<std::string> save_drop(std::string_view name, std::string_view base64) {
  auto bytes = terminal::base64_decode(base64);
  if (!bytes) return fw::err(kBadData);
  const fs::path dir = drop_folder();
  if (bytes->size() > kMaxBytes) return fw::err(kTooLarge);
  auto folder = open_folder(dir);
  if (!folder) return fw::err(folder.error());
  prune_by_age(folder->get());
  prune_by_size(folder->get(), bytes->size());

  std::string stored = fmt::format("{}-{}", fw::unix_ms(), sanitize_name(name));
  ZK_TRY(write_new(folder->get(), stored, *bytes));
  return terminal::lossy_utf8((dir / stored).native());
}

void register_commands() {
  using namespace run::rows;
  run::define({"term_save_drop", Blocking, {req("name", T::String), req("data", T::String)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    std::string data = c.str("data");
    if (data.size() > kMaxBase64) return fw::err(kTooLarge);
    fw::Result<std::string> saved = fw::err(kInterrupted);
    try {
      saved = save_drop(c.str("name"), data);
    } catch (const std::exception&) {
      return fw::err(kInterrupted);
    }
    if (!saved) return fw::err(saved.error());
    return fw::Json(*saved);
  });
}

}  // namespace drops

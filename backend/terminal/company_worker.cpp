#include "terminal/company_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "framework/clock.h"
#include "framework/fs.h"
#include "platform/keychain.h"
#include "terminal/session.h"

namespace company_worker {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kKeychainDeadline{5'000};
// The keychain tool's output is read up to this many bytes.
constexpr size_t kTokenReadCap = 4'096;
constexpr const char* kBadTokenText = "회사 작업자 토큰 형식을 확인하세요";
constexpr const char* kBadPathText = "회사 대화 저장소 경로를 확인하세요";

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of valid UTF-8 text, with the byte offset each one starts at.
std::vector<std::pair<size_t, char32_t>> code_points(std::string_view s) {
  std::vector<std::pair<size_t, char32_t>> out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.emplace_back(i, cp);
    i += n;
  }
  return out;
}

std::string sys_text(const std::error_code& ec) { return ec.message(); }

// False when something already exists at `path`.
fw::Result<bool> write_new_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) return fw::err(std::strerror(errno));
  // A half-written copy is removed again: the shared folder only ever gains
  // whole files.
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fw::err(std::strerror(e));
    }
    off += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return fw::err(std::strerror(e));
  }
  return true;
}

}  // namespace

fs::path config_dir() {
  fs::path d = terminal::default_claude_config_dir();
  return d.parent_path() / ".claude-company-worker";
}

fw::Result<std::string> check_token(std::string_view raw) {
  raw = raw.substr(0, std::min(raw.size(), kTokenReadCap));
  if (!terminal::valid_utf8(raw)) return fw::err("키링 읽기 실패");
  auto cps = code_points(raw);
  size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b].second)) ++b;
  while (e > b && is_unicode_space(cps[e - 1].second)) --e;
  if (b == e) return fw::err(kBadTokenText);
  size_t from = cps[b].first;
  size_t to = e < cps.size() ? cps[e].first : raw.size();
  std::string_view token = raw.substr(from, to - from);
  if (e - b < kTokenPrefix.size() || token.substr(0, kTokenPrefix.size()) != kTokenPrefix) return fw::err(kBadTokenText);
  for (size_t i = b; i < e; ++i)
    if (is_unicode_space(cps[i].second)) return fw::err(kBadTokenText);
  return std::string(token);
}

fw::Result<std::string> keychain_token() {
  using Status = platform::keychain::Lookup::Status;
  auto r = platform::keychain::find_generic_password({kKeychainService, std::string(kKeychainAccount)},
                                                     kKeychainDeadline);
  switch (r.status) {
    case Status::TimedOut:
      return fw::err("회사 작업자 키링 조회 시간 초과");
    case Status::Failed:
      return fw::err("회사 작업자 자격증명을 읽을 수 없습니다");
    case Status::NotFound:
      return fw::err("회사 작업자 토큰이 키링에 없습니다");
    case Status::Found:
      break;
  }
  return check_token(r.secret);
}

fw::Status copy_missing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fw::err(sys_text(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return fw::err(sys_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    fs::path target = to / entry.path().filename();
    auto st = entry.symlink_status(ec);
    if (ec) return fw::err(sys_text(ec));
    if (fs::is_directory(st)) {
      ZK_TRY(copy_missing(entry.path(), target));
      continue;
    }
    if (fs::exists(target, ec)) continue;
    ec.clear();
    if (fs::is_symlink(st)) continue;
    auto bytes = fw::read_file(entry.path());
    if (!bytes) return fw::err(bytes.error());
    auto w = write_new_file(target, *bytes);  // false: it appeared meanwhile
    if (!w) return fw::err(w.error());
  }
  if (ec) return fw::err(sys_text(ec));
  return {};
}

fw::Status share_history_at(const fs::path& account_dir, const fs::path& shared_dir) {
  for (const char* name : {"projects", "sessions"}) {
    fs::path local = account_dir / name;
    fs::path shared = shared_dir / name;
    std::error_code ec;
    fs::create_directories(shared, ec);
    if (ec) return fw::err(sys_text(ec));

    bool local_present = fs::exists(fs::symlink_status(local, ec));
    if (local_present) {
      std::error_code e1, e2;
      auto a = fs::canonical(local, e1);
      auto b = fs::canonical(shared, e2);
      if (!e1 && !e2 && a == b) continue;  // already linked
    }
    if (!fs::is_directory(local, ec)) {
      if (local_present) return fw::err(kBadPathText);
      fs::create_directory_symlink(shared, local, ec);
      if (ec) return fw::err(sys_text(ec));
      continue;
    }
    ZK_TRY(copy_missing(local, shared));
    fs::path kept = account_dir / fmt::format("{}.before-shared-{}", name, fw::unix_ns());
    fs::rename(local, kept, ec);
    if (ec) return fw::err(sys_text(ec));
    // From here on a failure puts the folder back, so that the account is
    // never left without its history.
    fs::permissions(kept, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!ec) fs::create_directory_symlink(shared, local, ec);
    if (ec) {
      std::error_code ignored;
      fs::rename(kept, local, ignored);
      return fw::err(sys_text(ec));
    }
  }
  return {};
}

ensure_shared_history::ensure_shared_history(const fs::path& account_dir) {
  fs::path worker = config_dir();
  if (!terminal::same_path(account_dir, worker)) return;
  auto g = LOCK.lock();
  if (!g) {
    result_ = fw::err("회사 대화 저장소 준비 실패");
    return;
  }
  result_ = share_history_at(worker, terminal::default_claude_config_dir());
}

}  // namespace company_worker

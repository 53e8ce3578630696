/*
 * Finds stored secrets, and lists their names, across the desktop secret service, private files in
 * the credentials folder and the sign-in files of Claude folders in the home folder.
 * find_generic_password asks them in that order on a detached thread and waits no longer than its
 * deadline. Each store answers with a Lookup, where NotFound means the next may be asked. File
 * names encode service and account reversibly, so listing can recover both from the name alone. A
 * Claude service name holds only a shortened hash of its folder, so that folder is found by
 * hashing candidates. list_items covers the first two stores.
 */
#include "platform/keychain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "platform/linux/keychain_secret_service.h"

namespace platform::keychain {
namespace {

constexpr std::string_view kClaudeService = "Claude Code-credentials";
constexpr size_t kMaxSecretFile = 1 << 20;

Lookup failed(std::string why) {
  Lookup l;
  l.status = Lookup::Status::Failed;
  l.message = std::move(why);
  return l;
}

// Sets no status: it relies on Lookup's default, which the callers here take to be NotFound.
Lookup not_found(std::string why) {
  Lookup l;
  l.message = std::move(why);
  return l;
}

// Reads a secret file that only its owner may read or write. Nothing when
// the file does not exist.
std::optional<Lookup> read_private_file(const std::filesystem::path& path, const char* store) {
  // lstat examines the path itself, so a symbolic link is refused as not being a regular file.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return failed(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  }
  // Checked before opening: a FIFO or device would block the open itself.
  if (!S_ISREG(st.st_mode)) return failed(fmt::format("{} is not a regular file", path.string()));
  // Any group or other bit is enough to refuse: 0644 & 077 leaves 044, while 0600 and 0400 leave
  // 0.
  if ((st.st_mode & 077) != 0)
    return failed(fmt::format("{} may be read by others (mode {:04o}); only its owner may have access (0600)",
                              path.string(), st.st_mode & 07777));
  // The path may have been swapped since lstat: O_NOFOLLOW refuses a new link, and O_NONBLOCK
  // keeps a new FIFO from hanging the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return failed(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  struct stat fst;
  // The same inode on the same device shows that the opened file is the one whose mode was
  // checked.
  if (::fstat(fd, &fst) != 0 || fst.st_ino != st.st_ino || fst.st_dev != st.st_dev || !S_ISREG(fst.st_mode)) {
    ::close(fd);
    return failed(fmt::format("{} changed while it was opened", path.string()));
  }
  std::string data;
  int e = fw::read_to_end(fd, data, kMaxSecretFile);
  ::close(fd);
  if (e == EFBIG) return failed(fmt::format("{} is too large for a secret", path.string()));
  if (e != 0) return failed(fmt::format("{}: {}", path.string(), std::strerror(e)));
  Lookup l;
  l.status = Lookup::Status::Found;
  l.secret = std::move(data);
  // On success the message names the store that answered.
  l.message = store;
  return l;
}

// Turns "a/b@c" into "a%2Fb%40c". With "/" encoded a name cannot point to another folder, and with
// "@" and "%" encoded it can be split and decoded without doubt. The unsigned type matters for
// bytes above 0x7F, which must print as two digits.
std::string encode_part(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of encode_part; a spelling encode_part does not write (a plain
// byte written as %XX, lower-case digits, a bare "%") is refused.
std::optional<std::string> decode_part(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Two digits must follow: "%4" at the end is refused, "%40" just fits.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Encoding again catches whatever the loop let through: "%41" gives "A", which is written plain,
  // and a raw space should have been "%20". Each item therefore has exactly one valid file name.
  if (encode_part(out) != s) return std::nullopt;
  return out;
}

// libsodium rather than OpenSSL: the daemon needs nothing else of OpenSSL,
// and loading libcrypto costs each of its short runs about 6 ms.
std::string sha256_hex(std::string_view text) {
  unsigned char md[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(md, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string hex;
  for (unsigned char b : md) hex += fmt::format("{:02x}", b);
  return hex;
}

bool is_hex8(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Uses stat, so a link to a folder counts as a folder.
bool is_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The account folder a Claude sign-in service name belongs to.
std::optional<std::filesystem::path> claude_folder_for(const std::string& service) {
  auto home = fw::home_dir();
  if (!home) return std::nullopt;
  if (service == kClaudeService) return *home / ".claude";
  // The 9 extra characters are the "-" and eight hash digits.
  if (service.size() != kClaudeService.size() + 9 || service.compare(0, kClaudeService.size(), kClaudeService) != 0 ||
      service[kClaudeService.size()] != '-')
    return std::nullopt;
  std::string want = service.substr(kClaudeService.size() + 1);
  if (!is_hex8(want)) return std::nullopt;
  // sha256_hex writes lower-case digits, so the wanted ones must match that.
  std::transform(want.begin(), want.end(), want.begin(), [](char c) { return std::tolower(c); });
  DIR* d = ::opendir(home->c_str());
  if (!d) return std::nullopt;
  std::vector<std::filesystem::path> candidates;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == ".claude" || (name.size() >= 8 && name.substr(0, 8) == ".claude-")) candidates.push_back(*home / name);
  }
  ::closedir(d);
  // Sorting makes the outcome independent of the order in which readdir returns the names.
  std::sort(candidates.begin(), candidates.end());
  for (const auto& c : candidates) {
    if (!is_dir(c)) continue;
    // The CLI hashes the folder as it was given to it; tabs give it the
    // canonical form, a user's shell may give the plain one.
    std::error_code ec;
    // If the path cannot be resolved, the plain spelling is tried twice, which does no harm.
    // Whichever spelling matches, the plain path is returned.
    auto canon = std::filesystem::canonical(c, ec);
    for (const auto& spelling : {c, ec ? c : canon})
      if (sha256_hex(spelling.native()).substr(0, 8) == want) return c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> credentials_dir() {
  auto dot = fw::dot_dir();
  if (!dot) return std::nullopt;
  return *dot / "credentials";
}

// The joining "@" also means that no result can be "." or "..".
std::string credential_file_name(const std::string& service, const std::string& account) {
  return encode_part(service) + "@" + encode_part(account);
}

std::optional<ItemName> parse_credential_file_name(std::string_view name) {
  // "@" is always encoded inside a part, so the one bare "@" splits them.
  auto at = name.find('@');
  if (at == std::string_view::npos || name.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  auto service = decode_part(name.substr(0, at));
  auto account = decode_part(name.substr(at + 1));
  // An empty account is allowed, so "svc@" parses; an empty service is not.
  if (!service || !account || service->empty()) return std::nullopt;
  return ItemName{*service, *account};
}

// Hashes the path text as given: another spelling of the same folder yields another name.
// claude_folder_for reverses this by trying the plain and canonical spellings, so both must keep
// the same hash and length.
std::string claude_credentials_service(const std::filesystem::path& folder, bool is_default) {
  if (is_default) return std::string(kClaudeService);
  return fmt::format("{}-{}", kClaudeService, sha256_hex(folder.native()).substr(0, 8));
}

namespace detail {

Lookup from_secret_service(const Query& query) { return secret_service::lookup(query, nullptr); }

Lookup from_files(const Query& query) {
  auto dir = credentials_dir();
  if (!dir) return not_found("no home folder");
  if (query.account) {
    auto r = read_private_file(*dir / credential_file_name(query.service, *query.account), "file");
    return r ? *r : not_found("no credential file");
  }
  // Any account: the first file of the service in name order.
  std::string prefix = encode_part(query.service) + "@";
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir->c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      // The prefix includes the "@", so service "a" does not pick up files of service "ab".
      if (name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  // The first file still present decides, even when it cannot be used: a wrong mode is reported
  // and later accounts are not tried.
  for (const auto& n : names)
    if (auto r = read_private_file(*dir / n, "file")) return *r;
  return not_found("no credential file");
}

// The account in the query plays no part here; the service name alone selects the folder.
Lookup from_claude_folders(const Query& query) {
  auto folder = claude_folder_for(query.service);
  if (!folder) return not_found("not a Claude sign-in item");
  auto r = read_private_file(*folder / ".credentials.json", "claude-credentials");
  return r ? *r : not_found("no .credentials.json");
}

ListResult list_secret_service() { return secret_service::list(nullptr); }

ListResult list_files() {
  ListResult out;
  auto dir = credentials_dir();
  if (!dir) return out;
  DIR* d = ::opendir(dir->c_str());
  if (!d) {
    // A folder that does not exist is simply an empty store.
    if (errno != ENOENT) out.error = fmt::format("{}: {}", dir->string(), std::strerror(errno));
    return out;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    struct stat st;
    // Drops links, folders and the "." and ".." entries. The mode is not looked at, so a listed
    // item may still be refused when it is read.
    if (::lstat((*dir / n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Names that encode_part could not have written are skipped without an error.
    if (auto item = parse_credential_file_name(n)) out.items.push_back(std::move(*item));
  }
  return out;
}

}  // namespace detail

// An item held by both stores appears twice, the secret service's entry first. Items are kept even
// when a store failed, and the first store's error wins.
ListResult list_items() {
  ListResult out = detail::list_secret_service();
  ListResult files = detail::list_files();
  out.items.insert(out.items.end(), files.items.begin(), files.items.end());
  if (!out.error) out.error = std::move(files.error);
  return out;
}

Lookup find_generic_password(const Query& query, std::chrono::milliseconds deadline) {
  // Owned jointly by the caller and the worker, because after a timeout the worker may still be
  // running when this function has returned. For the same reason the worker takes its own copy of
  // the query.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Lookup> result;
    std::shared_ptr<secret_service::Cancel> cancel = secret_service::make_cancel();
  };
  auto s = std::make_shared<Shared>();
  // std::thread throws when the system cannot start another thread.
  try {
    std::thread([s, query] {
      Lookup r = secret_service::lookup(query, s->cancel.get());
      // Anything but Found moves on to the files. A file that exists but is refused ends the
      // search there, before the Claude folders. When neither file store knows the item, the
      // answer is NotFound whatever the secret service said.
      if (!r.found()) {
        Lookup f = detail::from_files(query);
        if (f.status != Lookup::Status::NotFound) r = std::move(f);
        else if (Lookup c = detail::from_claude_folders(query); c.status != Lookup::Status::NotFound) r = std::move(c);
        else r = not_found("no such item");
      }
      std::lock_guard lk(s->mu);
      s->result = std::move(r);
      s->cv.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    return failed(fmt::format("keyring look-up could not start: {}", e.what()));
  }
  std::unique_lock lk(s->mu);
  // The predicate covers a result stored before the wait began as well as spurious wake-ups.
  if (!s->cv.wait_for(lk, deadline, [&] { return s->result.has_value(); })) {
    // Asks the secret service call to give up. The worker still finishes and stores a result
    // nobody reads; Shared is freed with its last owner.
    s->cancel->cancel();
    Lookup t;
    t.status = Lookup::Status::TimedOut;
    t.message = fmt::format("no answer within {} ms", deadline.count());
    return t;
  }
  // Moving out is fine because the worker writes the result once and does not touch it again.
  return std::move(*s->result);
}

}  // namespace platform::keychain

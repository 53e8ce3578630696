#include "remote/seen_nonces.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/fs.h"
#include "framework/json.h"
#include "framework/log.h"
#include "remote/remote_state.h"

namespace remote {
namespace fsys = std::filesystem;

namespace {

// The log is rewritten once it holds this many records more than twice what
// is kept, so a rewrite costs at most one kept record per append.
constexpr size_t kCompactSlack = 1024;
// Far above what compaction lets the log reach; a larger file is not read.
constexpr size_t kMaxLogBytes = 64 * 1024 * 1024;
constexpr size_t kMaxOldFileBytes = 16 * 1024 * 1024;

// One line per record: {"n":"<nonce, standard base64>","ts":<ms>}. A line
// is whole only with its line feed, so a record cut short by a kill is never
// mistaken for one that was written.
void append_record(std::string& out, const Nonce& n, int64_t ts) {
  out += R"({"n":")";
  out += encode_base64(n.data(), n.size());
  out += R"(","ts":)";
  out += std::to_string(ts);
  out += "}\n";
}

std::optional<int64_t> i64_of(const fw::Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return v.get<int64_t>();
}

std::optional<Nonce> nonce_of(const fw::Json& v) {
  if (!v.is_string()) return std::nullopt;
  auto bytes = decode_base64(v.get_ref<const std::string&>());
  if (!bytes || bytes->size() != Nonce{}.size()) return std::nullopt;
  Nonce n;
  std::memcpy(n.data(), bytes->data(), n.size());
  return n;
}

enum class LineKind { Record, Floor, Unreadable };

// One line of the log without its line feed: a record (`n` and `value` its
// nonce and time stamp), the floor (`value`), or neither.
LineKind read_line(std::string_view text, Nonce& n, int64_t& value) {
  const fw::Json line = fw::Json::parse(text, nullptr, false);
  if (!line.is_object()) return LineKind::Unreadable;
  if (auto floor = line.find("floor"); floor != line.end() && line.size() == 1) {
    auto v = i64_of(*floor);
    if (!v) return LineKind::Unreadable;
    value = *v;
    return LineKind::Floor;
  }
  auto nonce = line.find("n"), ts = line.find("ts");
  if (nonce == line.end() || ts == line.end()) return LineKind::Unreadable;
  auto nv = nonce_of(*nonce);
  auto tv = i64_of(*ts);
  if (!nv || !tv) return LineKind::Unreadable;
  n = *nv;
  value = *tv;
  return LineKind::Record;
}

fw::Err io_error(const char* step, const fsys::path& path, int error) {
  return fw::err(fw::ErrorKind::Io, fmt::format("{} {}: {}", step, path.string(), std::strerror(error)));
}

}  // namespace

size_t NonceHash::operator()(const Nonce& n) const {
  static const auto key = [] {
    std::array<uint8_t, crypto_shorthash_KEYBYTES> k{};
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  uint64_t h = 0;
  crypto_shorthash(reinterpret_cast<uint8_t*>(&h), n.data(), n.size(), key.data());
  return static_cast<size_t>(h);
}

SeenNonces SeenNonces::load(const fsys::path& dir, int64_t now, bool fresh) {
  SeenNonces s;
  s.dir_ = dir;
  auto keep = [&](const Nonce& n, int64_t ts) {
    auto [it, added] = s.map_.try_emplace(n, ts);
    if (!added) it->second = std::max(it->second, ts);
  };
  // Nonces may have been accepted that this run cannot know: refuse every
  // time before its start, as earlier versions did on every start. Kept in
  // memory only, since a clock that is wrong now must not shut phones out
  // for good.
  auto unknown_before_now = [&] { s.run_floor_ = now - 1; };
  bool rewrite = false;

  const fsys::path log_path = dir / kSeenLogFile;
  auto text = fw::read_file(log_path, kMaxLogBytes);
  if (!text && text.kind() == fw::ErrorKind::NotFound) {
    // A folder made before this log existed: its last run kept only the
    // nonces dated ahead of its clock.
    if (!fresh) unknown_before_now();
  } else if (!text) {
    zlog::warn("remote", "{}: {}; written afresh", kSeenLogFile, text.error());
    unknown_before_now();
    rewrite = true;
  } else {
    size_t at = 0, bad = 0;
    for (size_t end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
      Nonce n;
      int64_t value = 0;
      switch (read_line(std::string_view(*text).substr(at, end - at), n, value)) {
        case LineKind::Record:
          keep(n, value);
          ++s.log_records_;
          break;
        case LineKind::Floor:
          s.floor_ = std::max(s.floor_, value);
          break;
        case LineKind::Unreadable:
          ++bad;
          break;
      }
    }
    // Bytes after the last line feed are a record a kill cut short: it was
    // never acknowledged, and the next append starts by cutting it off.
    s.log_bytes_ = at;
    if (bad) {
      zlog::warn("remote", "{}: {} unreadable lines; written afresh", kSeenLogFile, bad);
      unknown_before_now();
      rewrite = true;
    }
  }

  const fsys::path old_path = dir / kOldSeenFile;
  auto old = fw::read_file(old_path, kMaxOldFileBytes);
  const bool old_exists = old || old.kind() != fw::ErrorKind::NotFound;
  if (old_exists) {
    rewrite = true;
    fw::Json j = old ? fw::Json::parse(*old, nullptr, false) : fw::Json();
    auto list = j.is_object() ? j.find("nonces") : j.end();
    if (!j.is_object() || list == j.end() || !list->is_array()) {
      zlog::warn("remote", "{}: {}", kOldSeenFile, old ? std::string("not a list of nonces") : old.error());
      unknown_before_now();
    } else {
      for (const auto& item : *list) {
        if (!item.is_object() || !item.contains("n") || !item.contains("ts")) continue;
        auto n = nonce_of(item["n"]);
        auto ts = i64_of(item["ts"]);
        if (n && ts) keep(*n, *ts);
      }
    }
  }

  if (rewrite) {
    if (auto st = s.compact(); !st) {
      zlog::warn("remote", "{}: {}", kSeenLogFile, st.error());
    } else if (old_exists) {
      // Only once its nonces are in the log.
      std::error_code ec;
      fsys::remove(old_path, ec);
      if (ec) zlog::warn("remote", "{}: {}", kOldSeenFile, ec.message());
    }
  }
  s.compact_at_ = s.log_records_ + s.map_.size() + kCompactSlack;
  return s;
}

void SeenNonces::forget_stale(int64_t now) {
  const int64_t limit = now - kFreshnessMs;
  std::erase_if(map_, [&](const auto& entry) {
    if (entry.second >= limit) return false;
    floor_ = std::max(floor_, entry.second);
    return true;
  });
}

fw::Status SeenNonces::open_log() {
  if (log_) return {};
  if (dir_.empty()) return fw::err(fw::ErrorKind::Io, "seen nonces: no folder");
  const fsys::path path = dir_ / kSeenLogFile;
  fw::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return io_error("open", path, errno);
  struct stat st {};
  if (::fchmod(fd.get(), 0600) != 0 || ::fstat(fd.get(), &st) != 0) return io_error("open", path, errno);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > log_bytes_ && ::ftruncate(fd.get(), static_cast<off_t>(log_bytes_)) != 0)
    return io_error("truncate", path, errno);
  if (size < log_bytes_) {
    // Cut or removed from outside: write down again what is known.
    fd.reset();
    ZK_TRY(compact());
    return open_log();
  }
  log_ = std::move(fd);
  return {};
}

fw::Status SeenNonces::persist(const Nonce& n, int64_t ts) {
  ZK_TRY(open_log());
  std::string line;
  append_record(line, n, ts);
  // A plain write, no fsync: once write() returns the record is the
  // kernel's, so a crash or kill of this process cannot lose it, and an
  // envelope costs one short append (a sync here took about 4 ms on the
  // machines this was measured on). Power loss within the kernel's writeback
  // delay can still lose the last records.
  for (size_t done = 0; done < line.size();) {
    const ssize_t w = ::write(log_.get(), line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int error = w < 0 ? errno : EIO;
      // No part of a refused record may stay for the next one to follow.
      // Should this fail too, opening the log again cuts it.
      if (::ftruncate(log_.get(), static_cast<off_t>(log_bytes_)) != 0)
        zlog::warn("remote", "{}: {}", kSeenLogFile, std::strerror(errno));
      log_.reset();
      return io_error("write", dir_ / kSeenLogFile, error);
    }
    done += static_cast<size_t>(w);
  }
  log_bytes_ += line.size();
  ++log_records_;
  return {};
}

void SeenNonces::remember(const Nonce& n, int64_t ts) {
  auto [it, added] = map_.try_emplace(n, ts);
  if (!added) it->second = std::max(it->second, ts);
  if (dir_.empty() || log_records_ < compact_at_) return;
  if (auto st = compact(); !st) zlog::warn("remote", "{}: {}", kSeenLogFile, st.error());
  // After a failure too: the next try waits as long as after a rewrite.
  compact_at_ = log_records_ + map_.size() + kCompactSlack;
}

fw::Status SeenNonces::compact() {
  std::string text;
  text.reserve(80 * (map_.size() + 1));
  if (floor_ != INT64_MIN) text += fmt::format("{{\"floor\":{}}}\n", floor_);
  for (const auto& [n, ts] : map_) append_record(text, n, ts);
  ZK_TRY(write_private_atomic(dir_ / kSeenLogFile, text));
  log_.reset();
  log_bytes_ = text.size();
  log_records_ = map_.size();
  return {};
}

}  // namespace remote

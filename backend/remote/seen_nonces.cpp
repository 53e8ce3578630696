#include "remote/seen_nonces.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
constexpr size_t kMaxOldFileBytes = 16 * 1024 * 1024;
// Forgotten time stamps this close together make one span: a phone that
// talks now and then leaves one span per pause longer than this, and a clock
// set back into such a gap refuses a phone for no longer than the gap.
constexpr int64_t kJoinGapMs = kFreshnessMs;
// Past this many spans the oldest two are joined: only a clock set back to
// before them would refuse a phone for it.
constexpr size_t kMaxSpans = 64;
// The log is read in pieces of this size, so a start costs the same small
// buffer whatever the log's size.
constexpr size_t kReadChunk = 1 << 20;

constexpr std::string_view kRecordHead = R"({"n":")";
constexpr std::string_view kRecordMiddle = R"(","ts":)";
constexpr size_t kNonceChars = 32;  // 24 bytes in base64, no padding

// One line per record: {"n":"<nonce, standard base64>","ts":<ms>}. A line
// is whole only with its line feed, so a record cut short by a kill is never
// mistaken for one that was written.
void append_record(std::string& out, const Nonce& n, int64_t ts) {
  out += kRecordHead;
  // Nonces travel in the clear, so the table lookup's timing gives nothing away.
  append_base64_public(out, n.data(), n.size());
  out += kRecordMiddle;
  out += std::to_string(ts);
  out += "}\n";
}

void append_span(std::string& out, const Span& s) {
  if (s.lo == INT64_MIN)
    out += fmt::format("{{\"floor\":{}}}\n", s.hi);
  else
    out += fmt::format("{{\"span\":[{},{}]}}\n", s.lo, s.hi);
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

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The record as this guard writes it, read without the JSON parser: a start
// reads every line of the log, and this form is all it normally holds. The
// nonce of a record dated before `stale` is not decoded: it is forgotten by
// its time stamp alone.
bool read_record_fast(std::string_view line, int64_t stale, Nonce& n, int64_t& ts) {
  if (!line.starts_with(kRecordHead) || !line.ends_with('}')) return false;
  const size_t middle = kRecordHead.size() + kNonceChars;
  if (line.size() <= middle + kRecordMiddle.size() + 1 || line.substr(middle, kRecordMiddle.size()) != kRecordMiddle)
    return false;
  const std::string_view digits = line.substr(middle + kRecordMiddle.size(),
                                              line.size() - 1 - middle - kRecordMiddle.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ts);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (ts < stale) return true;
  const char* p = line.data() + kRecordHead.size();
  for (size_t i = 0; i < kNonceChars; i += 4) {
    uint32_t quad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int v = base64_value(p[i + k]);
      if (v < 0) return false;
      quad = quad << 6 | static_cast<uint32_t>(v);
    }
    n[i / 4 * 3] = static_cast<uint8_t>(quad >> 16);
    n[i / 4 * 3 + 1] = static_cast<uint8_t>(quad >> 8);
    n[i / 4 * 3 + 2] = static_cast<uint8_t>(quad);
  }
  return true;
}

enum class LineKind { Record, Span, Unreadable };

// One line of the log without its line feed: a record (`ts`, and `n` unless
// dated before `stale`) or a span of forgotten time stamps (`span`), or
// neither.
LineKind read_line(std::string_view text, int64_t stale, Nonce& n, int64_t& ts, Span& span) {
  if (read_record_fast(text, stale, n, ts)) return LineKind::Record;
  const fw::Json line = fw::Json::parse(text, nullptr, false);
  if (!line.is_object()) return LineKind::Unreadable;
  if (line.size() == 1) {
    if (auto floor = line.find("floor"); floor != line.end()) {
      auto v = i64_of(*floor);
      if (!v) return LineKind::Unreadable;
      span = {INT64_MIN, *v};
      return LineKind::Span;
    }
    if (auto s = line.find("span"); s != line.end()) {
      if (!s->is_array() || s->size() != 2) return LineKind::Unreadable;
      auto lo = i64_of((*s)[0]), hi = i64_of((*s)[1]);
      if (!lo || !hi || *lo > *hi) return LineKind::Unreadable;
      span = {*lo, *hi};
      return LineKind::Span;
    }
  }
  auto nonce = line.find("n"), stamp = line.find("ts");
  if (nonce == line.end() || stamp == line.end()) return LineKind::Unreadable;
  auto nv = nonce_of(*nonce);
  auto tv = i64_of(*stamp);
  if (!nv || !tv) return LineKind::Unreadable;
  n = *nv;
  ts = *tv;
  return LineKind::Record;
}

fw::Err io_error(const char* step, const fsys::path& path, int error) {
  return fw::err(fw::ErrorKind::Io, fmt::format("{} {}: {}", step, path.string(), std::strerror(error)));
}

// Calls `line` with every whole line of the file from `start` on (the first
// one skipped when `start` is not the file's beginning, as it may be cut).
// The file offset after the last line feed, or the errno of a failed read.
// A line longer than the buffer is damage: `line` gets it empty.
template <class OnLine>
fw::Result<uint64_t> for_each_line(int fd, uint64_t start, OnLine line) {
  std::vector<char> buf(kReadChunk);
  size_t have = 0;
  uint64_t whole = start;  // file offset of buf[0]
  bool skipping = start != 0;
  for (;;) {
    if (have == buf.size()) {
      if (!skipping) line(std::string_view());
      skipping = true;
      whole += have;
      have = 0;
    }
    const ssize_t r = ::read(fd, buf.data() + have, buf.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fw::err(fw::ErrorKind::Io, std::strerror(errno));
    if (r == 0) break;
    have += static_cast<size_t>(r);
    size_t at = 0;
    while (const void* nl = std::memchr(buf.data() + at, '\n', have - at)) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      if (!skipping) line(std::string_view(buf.data() + at, end - at));
      skipping = false;
      at = end + 1;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    whole += at;
  }
  return whole;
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

SeenNonces SeenNonces::load(const fsys::path& dir, int64_t now, bool fresh, size_t max_log_bytes) {
  SeenNonces s;
  s.dir_ = dir;
  const int64_t stale = now - kFreshnessMs;
  // Records may be lost, dated anywhere this run could accept.
  bool lost = false;
  size_t records = 0, dropped = 0;
  auto take = [&](const Nonce& n, int64_t ts) {
    ++records;
    if (ts < stale) {
      s.forget(ts, ts);
      ++dropped;
    } else {
      s.keep(n, ts);
    }
  };

  const fsys::path log_path = dir / kSeenLogFile;
  fw::Fd fd(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd && errno == ENOENT) {
    // A folder made before this log existed: its last run kept only the
    // nonces dated ahead of its clock. Refuse every time before this start,
    // the rule those versions kept on every start; in memory only, since a
    // clock that is wrong now must not shut phones out for good.
    if (!fresh) s.run_floor_ = now - 1;
  } else if (!fd) {
    zlog::warn("remote", "{}: {}", kSeenLogFile, std::strerror(errno));
    lost = true;
  } else {
    struct stat st {};
    uint64_t start = 0;
    if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > max_log_bytes) {
      // The newest records are at the end.
      start = static_cast<uint64_t>(st.st_size) - max_log_bytes;
      zlog::warn("remote", "{}: {} bytes; only the last {} read", kSeenLogFile, st.st_size, max_log_bytes);
      lost = true;
      if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) start = 0;
    }
    size_t bad = 0;
    auto whole = for_each_line(fd.get(), start, [&](std::string_view text) {
      Nonce n;
      int64_t ts = 0;
      Span span{};
      switch (read_line(text, stale, n, ts, span)) {
        case LineKind::Record: take(n, ts); break;
        case LineKind::Span: s.forget(span.lo, span.hi); break;
        case LineKind::Unreadable: ++bad; break;
      }
    });
    if (!whole) {
      zlog::warn("remote", "{}: {}", kSeenLogFile, whole.error());
      lost = true;
    } else {
      // Bytes after the last line feed are a record a kill cut short: it was
      // never acknowledged, and the next append starts by cutting it off.
      s.log_bytes_ = *whole;
    }
    if (bad) {
      zlog::warn("remote", "{}: {} unreadable lines", kSeenLogFile, bad);
      lost = true;
    }
  }

  const fsys::path old_path = dir / kOldSeenFile;
  auto old = fw::read_file(old_path, kMaxOldFileBytes);
  const bool old_exists = old || old.kind() != fw::ErrorKind::NotFound;
  if (old_exists) {
    fw::Json j = old ? fw::Json::parse(*old, nullptr, false) : fw::Json();
    auto list = j.is_object() ? j.find("nonces") : j.end();
    if (!j.is_object() || list == j.end() || !list->is_array()) {
      zlog::warn("remote", "{}: {}", kOldSeenFile, old ? std::string("not a list of nonces") : old.error());
      lost = true;
    } else {
      for (const auto& item : *list) {
        if (!item.is_object() || !item.contains("n") || !item.contains("ts")) continue;
        auto n = nonce_of(item["n"]);
        auto ts = i64_of(item["ts"]);
        if (n && ts) take(*n, *ts);
      }
    }
  }

  if (lost) {
    // A lost record was accepted by a run whose window, if the clock was
    // right, ended before the end of this one's.
    zlog::warn("remote", "{}: every time up to {} refused", kSeenLogFile, now + kFreshnessMs);
    s.forget(INT64_MIN, now + kFreshnessMs);
  }
  // Records inside a span are refused by it and need not be kept.
  dropped += std::erase_if(s.map_, [&](const auto& entry) { return s.forgotten(entry.second); });
  s.bound_spans();
  s.log_records_ = records;

  // Most of the log forgotten: write down only what still matters, so that
  // the log follows the last window's envelopes rather than the history.
  if (lost || old_exists || dropped * 2 > records) {
    s.rewrite_ = true;
    if (auto st = s.compact(); !st) {
      // The first append tries again, and is refused while it fails.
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

bool SeenNonces::forgotten(int64_t ts) const {
  if (ts <= run_floor_) return true;
  auto after = std::upper_bound(spans_.begin(), spans_.end(), ts, [](int64_t t, const Span& s) { return t < s.lo; });
  return after != spans_.begin() && ts <= std::prev(after)->hi;
}

void SeenNonces::forget(int64_t lo, int64_t hi) {
  // Whether a span ending at `a` and one starting at `b` overlap or come
  // within the joining gap (in 128 bits: the ends may be the extremes).
  auto close = [](int64_t a, int64_t b) { return static_cast<__int128>(b) - a <= kJoinGapMs; };
  // Time stamps mostly come in order: the newest span grows.
  if (!spans_.empty() && lo >= spans_.back().lo && close(spans_.back().hi, lo)) {
    spans_.back().hi = std::max(spans_.back().hi, hi);
    return;
  }
  auto first = std::partition_point(spans_.begin(), spans_.end(), [&](const Span& s) { return !close(s.hi, lo); });
  auto last = first;
  while (last != spans_.end() && close(hi, last->lo)) {
    lo = std::min(lo, last->lo);
    hi = std::max(hi, last->hi);
    ++last;
  }
  if (first == last) {
    spans_.insert(first, Span{lo, hi});
  } else {
    *first = Span{lo, hi};
    spans_.erase(first + 1, last);
  }
}

void SeenNonces::bound_spans() {
  if (spans_.size() <= kMaxSpans) return;
  const size_t join = spans_.size() - kMaxSpans + 1;
  spans_[join - 1].lo = spans_.front().lo;
  spans_.erase(spans_.begin(), spans_.begin() + static_cast<ptrdiff_t>(join - 1));
}

void SeenNonces::keep(const Nonce& n, int64_t ts) {
  auto [it, added] = map_.try_emplace(n, ts);
  if (!added) it->second = std::max(it->second, ts);
  oldest_ = std::min(oldest_, ts);
}

void SeenNonces::forget_stale(int64_t now) {
  const int64_t limit = now - kFreshnessMs;
  if (limit <= oldest_) return;
  std::vector<int64_t> gone;
  int64_t oldest = INT64_MAX;
  std::erase_if(map_, [&](const auto& entry) {
    if (entry.second >= limit) {
      oldest = std::min(oldest, entry.second);
      return false;
    }
    gone.push_back(entry.second);
    return true;
  });
  oldest_ = oldest;
  // In order, each joins the span of the one before it or starts the next.
  std::sort(gone.begin(), gone.end());
  for (int64_t ts : gone) forget(ts, ts);
  bound_spans();
}

fw::Status SeenNonces::open_log() {
  if (log_) return {};
  if (dir_.empty()) return fw::err(fw::ErrorKind::Io, "seen nonces: no folder");
  if (rewrite_) ZK_TRY(compact());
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
  keep(n, ts);
  if (dir_.empty() || log_records_ < compact_at_) return;
  if (auto st = compact(); !st) zlog::warn("remote", "{}: {}", kSeenLogFile, st.error());
  // After a failure too: the next try waits as long as after a rewrite.
  compact_at_ = log_records_ + map_.size() + kCompactSlack;
}

fw::Status SeenNonces::compact() {
  // The spans first: a log read back holds the spans that cover every
  // record this rewrite leaves out, and the rename makes it whole or not at
  // all.
  std::string text;
  text.reserve(64 * (map_.size() + spans_.size() + 1));
  for (const Span& s : spans_) append_span(text, s);
  for (const auto& [n, ts] : map_) append_record(text, n, ts);
  ZK_TRY(write_private_atomic(dir_ / kSeenLogFile, text));
  log_.reset();
  rewrite_ = false;
  log_bytes_ = text.size();
  log_records_ = map_.size();
  return {};
}

}  // namespace remote

/*
 * Unpacks gzip data held in memory and walks a tar archive entry by entry, without holding file
 * contents. Reader takes its bytes from in_ and treats a short count as the end of the stream.
 * next() moves to the next header, applying extension records on the way, and read() then hands
 * out that entry's data; whatever is left unread is skipped by the following next(). left_,
 * padding_ and ended_ carry the position between calls.
 */
#include "platform/tar_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tar {

// ---- gzip ----------------------------------------------------------------------

struct GzipStream::Impl {
  z_stream z{};
  bool ok = false;
  bool member_done = false;  // the last member ended; more input may start another
  // The part not yet handed to zlib. It points into the caller's buffer, which has to outlive the
  // stream.
  std::string_view input;
};

GzipStream::GzipStream(std::string_view compressed) : impl_(std::make_unique<Impl>()) {
  impl_->input = compressed;
  impl_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  impl_->z.avail_in = 0;
  // Adding 16 to the window size makes zlib accept gzip framing only, not bare zlib data.
  impl_->ok = inflateInit2(&impl_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipStream::~GzipStream() {
  if (impl_->ok) inflateEnd(&impl_->z);
}

// Returns fewer than n bytes only when the input ends right after a complete member. Ending inside
// one is an error, and so is empty input when n is above zero.
fw::Result<size_t> GzipStream::read(char* out, size_t n) {
  auto& s = *impl_;
  if (!s.ok) return fw::err("gzip decoder could not start");
  size_t got = 0;
  while (got < n) {
    if (s.member_done) {
      // Only another gzip member may follow the end of one.
      if (s.input.empty() && s.z.avail_in == 0) return got;
      if (inflateReset(&s.z) != Z_OK) return fw::err("gzip decoder reset failed");
      s.member_done = false;
    }
    if (s.z.avail_in == 0 && !s.input.empty()) {
      // zlib counts in uInt; feed large inputs in slices.
      size_t take = std::min<size_t>(s.input.size(), 1u << 30);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.input.data()));
      s.z.avail_in = static_cast<uInt>(take);
      s.input.remove_prefix(take);
    }
    size_t want = std::min<size_t>(n - got, 1u << 30);
    s.z.next_out = reinterpret_cast<Bytef*>(out + got);
    s.z.avail_out = static_cast<uInt>(want);
    int rc = inflate(&s.z, Z_NO_FLUSH);
    got += want - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      s.member_done = true;
      continue;
    }
    // Z_BUF_ERROR only means that no progress was possible. With input left to feed the loop goes
    // on; with none, the member was cut short.
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0 && s.input.empty()) {
      return fw::err("unexpected end of gzip stream");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fw::err(std::string("corrupt gzip stream: ") + (s.z.msg ? s.z.msg : "inflate failed"));
    }
  }
  return got;
}

// ---- tar -------------------------------------------------------------------------

namespace {

constexpr size_t kBlock = 512;
// Long names, long links and PAX records larger than this are refused rather
// than held in memory.
constexpr uint64_t kMaxRecord = 1u << 20;

std::string field(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  return std::string(p, len);
}

// Octal with spaces and NULs around it, or GNU base-256 (high bit set).
fw::Result<uint64_t> numeric(const char* p, size_t n, const char* what) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (u[0] & 0x80) {
    // In base-256 the bit after the marker is the sign, and the low six bits begin the value.
    if (u[0] & 0x40) return fw::err(std::string("negative ") + what + " in tar header");
    uint64_t v = u[0] & 0x3f;
    for (size_t i = 1; i < n; ++i) {
      // Checked before the shift: a set top byte would be pushed out of the 64 bits.
      if (v >> 56) return fw::err(std::string(what) + " in tar header is too large");
      v = (v << 8) | u[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return fw::err(std::string(what) + " in tar header is too large");
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return fw::err(std::string("invalid ") + what + " in tar header");
  // A blank field reads as 0, except the checksum, which has to be present.
  if (!any && what != std::string_view("checksum")) return uint64_t{0};
  if (!any) return fw::err("invalid checksum in tar header");
  return v;
}

bool checksum_ok(const char* h, uint64_t stored) {
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The checksum's own eight bytes count as blanks. Some old writers summed signed chars, so
    // either sum is accepted.
    unsigned char c = (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    unsigned_sum += c;
    signed_sum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(h[i]);
  }
  return stored == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

bool all_zero(const char* p, size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == '\0'; });
}

// PAX records: "<length> <key>=<value>\n", the length counting the whole record.
fw::Status apply_pax(const std::string& data, std::optional<std::string>& path, std::optional<std::string>& link,
                     std::optional<uint64_t>& size) {
  size_t pos = 0;
  while (pos < data.size()) {
    if (data[pos] == '\0') break;  // some writers pad the block with NULs
    size_t sp = data.find(' ', pos);
    if (sp == std::string::npos || sp == pos) return fw::err("invalid PAX extended header record");
    uint64_t len = 0;
    for (size_t i = pos; i < sp; ++i) {
      // The bound is tested before each multiplication, so len stays far below overflow in the
      // sums that follow.
      if (data[i] < '0' || data[i] > '9' || len > kMaxRecord) return fw::err("invalid PAX extended header record");
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
    }
    // "12 path=abc\n" has sp at 2 and len 12, so rec is the 8 bytes "path=abc". A length that
    // covers no more than its own digits and blank, runs past the data or does not end on a
    // newline is refused.
    if (len <= sp - pos + 1 || pos + len > data.size() || data[pos + len - 1] != '\n')
      return fw::err("invalid PAX extended header record");
    std::string_view rec(data.data() + sp + 1, pos + len - 1 - (sp + 1));
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos) return fw::err("invalid PAX extended header record");
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path") path = std::string(value);
    else if (key == "linkpath") link = std::string(value);
    else if (key == "size") {
      // 19 digits always fit in 64 bits, so the loop needs no overflow check.
      if (value.empty() || value.size() > 19) return fw::err("invalid PAX size");
      uint64_t v = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return fw::err("invalid PAX size");
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      size = v;
    }
    pos += len;
  }
  return {};
}

}  // namespace

fw::Status Reader::read_exact(char* out, size_t n) {
  auto got = in_.read(out, n);
  if (!got) return fw::err(got.error());
  if (*got != n) return fw::err("unexpected end of tar archive");
  return {};
}

fw::Status Reader::skip(uint64_t n) {
  char buf[8192];
  while (n > 0) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
    ZK_TRY(read_exact(buf, take));
    n -= take;
  }
  return {};
}

fw::Result<std::string> Reader::read_record_data(uint64_t size) {
  if (size > kMaxRecord) return fw::err("tar extension record is too large");
  std::string data(static_cast<size_t>(size), '\0');
  ZK_TRY(read_exact(data.data(), data.size()));
  // Data fills whole blocks: 600 bytes leave 88 in the second block, so 424 are skipped. The outer
  // remainder makes a multiple of 512 skip none.
  ZK_TRY(skip((kBlock - size % kBlock) % kBlock));
  return data;
}

fw::Result<std::optional<Entry>> Reader::next() {
  if (ended_) return std::optional<Entry>();
  ZK_TRY(skip(left_ + padding_));
  left_ = padding_ = 0;
  // Local to the call, so an extension record applies only to the entry that follows it.
  std::optional<std::string> long_path, long_link, pax_path, pax_link;
  std::optional<uint64_t> pax_size;
  char h[kBlock];
  while (true) {
    auto got = in_.read(h, kBlock);
    if (!got) return fw::err(got.error());
    if (*got != kBlock) return fw::err("unexpected end of tar archive");
    if (all_zero(h, kBlock)) {
      if (long_path || long_link || pax_path || pax_link || pax_size)
        return fw::err("tar archive ends after an extension record");
      // One zero block ends the archive here; whatever comes after it is left for trailing().
      ended_ = true;
      return std::optional<Entry>();
    }
    auto sum = numeric(h + 148, 8, "checksum");
    if (!sum) return fw::err(sum.error());
    if (!checksum_ok(h, *sum)) return fw::err("tar header checksum mismatch");
    auto size = numeric(h + 124, 12, "size");
    if (!size) return fw::err(size.error());
    const char type = h[156];
    if (type == 'L' || type == 'K' || type == 'x') {
      auto data = read_record_data(*size);
      if (!data) return fw::err(data.error());
      if (type == 'L') long_path = field(data->data(), data->size());
      else if (type == 'K') long_link = field(data->data(), data->size());
      else ZK_TRY(apply_pax(*data, pax_path, pax_link, pax_size));
      continue;
    }
    auto mode = numeric(h + 100, 8, "mode");
    if (!mode) return fw::err(mode.error());
    Entry e;
    e.type = type;
    e.mode = static_cast<uint32_t>(*mode & 07777);
    e.size = pax_size ? *pax_size : *size;
    // The comparison includes the NUL: GNU headers have a blank there and use the prefix area for
    // other fields.
    const bool ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
    std::string name = field(h, 100);
    if (ustar) {
      std::string prefix = field(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // PAX wins over the GNU record, and that over the header, whose name field holds at most 100
    // bytes.
    e.path = pax_path ? *pax_path : long_path ? *long_path : name;
    e.linkpath = pax_link ? *pax_link : long_link ? *long_link : field(h + 157, 100);
    // Links and devices carry no data whatever their size field says;
    // everything else is followed by its data.
    const bool has_data = !(type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6');
    // e.size keeps the stated size even for an entry without data; left_ alone governs what read()
    // returns.
    left_ = has_data ? e.size : 0;
    padding_ = (kBlock - left_ % kBlock) % kBlock;
    return std::optional<Entry>(std::move(e));
  }
}

// Stops at the end of the entry and returns 0 from then on. The padding is left for next() to
// skip.
fw::Result<size_t> Reader::read(char* out, size_t n) {
  size_t take = static_cast<size_t>(std::min<uint64_t>(n, left_));
  if (take == 0) return size_t{0};
  ZK_TRY(read_exact(out, take));
  left_ -= take;
  return take;
}

// Reads straight from the input without looking at left_, so it belongs after next() has returned
// no entry; earlier it would take entry data.
fw::Result<std::string> Reader::trailing(size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    auto got = in_.read(buf, std::min(sizeof buf, limit - out.size()));
    if (!got) return fw::err(got.error());
    if (*got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

}  // namespace tar

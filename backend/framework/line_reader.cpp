/*
 * Splits a descriptor's bytes into lines through one buffer that the reading methods share. That
 * buffer is refilled only once pos_ has reached len_, and each read is taken off the window, so
 * bytes past the window are not read. When read_line stops at its limit, pos_ stays inside the
 * line, and skip_line carries on from there.
 */
#include "framework/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw {

LineReader::LineReader(int fd, uint64_t window, size_t buffer_size) : fd_(fd), window_(window), buf_(buffer_size) {}

bool LineReader::fill() {
  // A spent window leaves error_ unset, so callers take it for the end, just like a read of 0
  // bytes.
  if (window_ == 0) return false;
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), window_));
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    window_ -= len_;
    return n > 0;
  }
}

int64_t LineReader::read_until_newline(std::string& out, uint64_t max) {
  uint64_t taken = 0;
  while (taken < max) {
    if (pos_ == len_ && !fill()) {
      if (error_) return -1;
      break;
    }
    size_t avail = std::min<uint64_t>(len_ - pos_, max - taken);
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    size_t n = nl ? static_cast<size_t>(nl - start) + 1 : avail;
    out.append(start, n);
    pos_ += n;
    taken += n;
    if (nl) break;
  }
  return static_cast<int64_t>(taken);
}

LineReader::Got LineReader::read_line(std::string& out, size_t max) {
  out.clear();
  if (read_until_newline(out, max) < 0) return Got::Failed;
  if (!out.empty() && out.back() == '\n') return Got::Line;
  // With max 4, "abc\n" is a Line, while "abcd" is TooLong even if the file ends right there.
  return out.size() >= max ? Got::TooLong : Got::End;
}

LineReader::Got LineReader::skip_line(uint64_t& passed, const std::function<void(std::string_view)>& piece,
                                      const std::function<bool()>& out_of_time) {
  while (true) {
    if (pos_ == len_) {
      // Asked only when the buffer is used up, so bytes already read are passed over first.
      if (out_of_time()) return Got::TooLong;
      if (!fill()) return error_ ? Got::Failed : Got::End;
    }
    const char* start = buf_.data() + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : len_ - pos_;
    piece(std::string_view(start, take));
    if (lf) ++take;
    pos_ += take;
    passed += take;
    if (lf) return Got::Line;
  }
}

}  // namespace fw

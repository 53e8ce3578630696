// Line-by-line reading of files that other programs append to while we read:
// every read is bounded, both by a window (bytes present when the scan began)
// and per line, so a runaway line cannot exhaust memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// An open file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  static Fd open_read(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

class LineReader {
 public:
  // Reads from the descriptor's current position, at most `window` bytes.
  LineReader(int fd, uint64_t window, size_t buffer_size);
  // Appends to `out` the bytes up to and including the next "\n", stopping
  // early after `max` bytes or at the end of the window or file. Returns the
  // number of bytes appended, or -1 on a read error.
  int64_t read_until_newline(std::string& out, uint64_t max = UINT64_MAX);

 private:
  bool fill();
  int fd_;
  uint64_t window_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool error_ = false;
};

}  // namespace fw

// Line-by-line reading of files that other programs append to while we read:
// every read is bounded, both by a window (bytes present when the scan began)
// and per line, so a runaway line cannot exhaust memory.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/fd.h"

namespace fw {

class LineReader {
 public:
  // Reads from the descriptor's current position, at most `window` bytes.
  LineReader(int fd, uint64_t window, size_t buffer_size);
  // Appends to `out` the bytes up to and including the next "\n", stopping
  // early after `max` bytes or at the end of the window or file. Returns the
  // number of bytes appended, or -1 on a read error.
  int64_t read_until_newline(std::string& out, uint64_t max = UINT64_MAX);

  // How a line read ended.
  enum class Got { Line, End, TooLong, Failed };
  // Replaces `out` with the bytes up to and including the next line feed:
  // Line. End: the window or file ended first (`out` holds the partial line).
  // TooLong: the line reached `max` bytes without a line feed; `out` holds
  // those bytes and the rest of the line is left for skip_line. Failed: a
  // read error.
  Got read_line(std::string& out, size_t max);
  // Passes over the rest of a line a buffer at a time, handing each piece
  // (its line feed excluded) to `piece`, so a line of any length is looked at
  // without being held: Line once the line feed is passed, End at the end of
  // the window or file, TooLong when `out_of_time` said so before a read.
  // `passed` counts the bytes passed over, line feed included.
  Got skip_line(uint64_t& passed, const std::function<void(std::string_view)>& piece,
                const std::function<bool()>& out_of_time);

 private:
  bool fill();
  int fd_;
  uint64_t window_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool error_ = false;
};

}  // namespace fw

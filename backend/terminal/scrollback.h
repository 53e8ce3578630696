// A tab's recent output: at most kScrollbackLimit bytes, cut at the front on
// a UTF-8 character boundary, and the number of output batches appended so
// far. Shared between the tab's session and its emitter thread behind one
// lock (see SharedScrollback); the class itself is not synchronised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lock.h"

namespace terminal {

inline constexpr size_t kScrollbackLimit = 524'288;

// Written into a restored tab's history between the saved output and the new
// shell's (a private OSC of the application, which the view does not show):
// the page draws its divider there when the history comes back once more.
inline constexpr std::string_view kRestoredMark = "\x1b]9002;zeb-restored\x07";

// Where a buffer must be cut at the front so that at most `limit` bytes stay:
// len - limit, moved forward past UTF-8 continuation bytes (0x80..0xBF) so the
// kept part starts on a character boundary. 0 when the buffer fits.
size_t utf8_front_cut(std::string_view buf, size_t limit);

class Scrollback {
 public:
  // Appends one batch, cuts the front when needed and returns the batch's
  // sequence number (1 for the first batch).
  uint64_t append(std::string_view batch);
  // Puts earlier output in front of the kept bytes (a restored tab's saved
  // history), cut at the front like `append`; the sequence number stays, as
  // no batch was sent.
  void prepend(std::string_view earlier);
  // The kept bytes, in order (a copy).
  std::string buf() const;
  uint64_t seq() const { return seq_; }

 private:
  // Fills up to kScrollbackLimit bytes; once full, each batch takes the place
  // of the oldest bytes, so a busy tab holds (and has touched) no more than
  // the limit and no byte is moved after it is written. The oldest byte is
  // storage_[head_]; after bytes were dropped, the kept bytes start at the
  // first character boundary from there.
  std::string storage_;
  size_t head_ = 0;
  bool dropped_ = false;
  uint64_t seq_ = 0;
};

using SharedScrollback = std::shared_ptr<fw::Mutex<Scrollback>>;

// A copy of the bytes and the sequence number read in one hold of the lock;
// a poisoned lock reads as empty with 0.
struct ScrollbackCopy {
  std::string buf;
  uint64_t seq = 0;
};
ScrollbackCopy copy_scrollback(fw::Mutex<Scrollback>& sb);

}  // namespace terminal

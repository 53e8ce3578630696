#include "terminal/scrollback.h"

#include <algorithm>

#include "framework/text.h"

namespace terminal {
namespace {

// What the storage holds at most: the kept bytes, up to as many cut ones
// (dropped together), and a batch on top.
constexpr size_t kFullStorage = 2 * kScrollbackLimit + 128 * 1024;
// Below this a tab's storage grows as a string does.
constexpr size_t kGrowAtOnce = 64 * 1024;

}  // namespace

size_t utf8_front_cut(std::string_view buf, size_t limit) {
  if (buf.size() <= limit) return 0;
  return text::next_char_start(buf, buf.size() - limit);
}

uint64_t Scrollback::append(std::string_view batch) {
  // A busy tab's storage goes to its full size at once: grown by doubling,
  // it would touch (and copy into) about twice as much fresh memory.
  const size_t need = storage_.size() + batch.size();
  if (need > storage_.capacity() && need > kGrowAtOnce) storage_.reserve(std::max(need, kFullStorage));
  storage_.append(batch);
  start_ += utf8_front_cut(buf(), kScrollbackLimit);
  if (start_ >= kScrollbackLimit) {
    storage_.erase(0, start_);
    start_ = 0;
  }
  return ++seq_;
}

void Scrollback::prepend(std::string_view earlier) {
  std::string joined;
  joined.reserve(earlier.size() + buf().size());
  joined.append(earlier).append(buf());
  storage_ = std::move(joined);
  start_ = utf8_front_cut(storage_, kScrollbackLimit);
  if (start_ > 0) {
    storage_.erase(0, start_);
    start_ = 0;
  }
}

ScrollbackCopy copy_scrollback(fw::Mutex<Scrollback>& sb) {
  auto g = sb.lock();
  if (!g) return {};
  return {std::string((*g)->buf()), (*g)->seq()};
}

}  // namespace terminal

#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>

#include "framework/text.h"

namespace terminal {
namespace {

// Below this a tab's storage grows as a string does; past it, it goes to the
// limit at once (grown by doubling, it would touch and copy into about twice
// as much fresh memory).
constexpr size_t kGrowAtOnce = 64 * 1024;

}  // namespace

size_t utf8_front_cut(std::string_view buf, size_t limit) {
  if (buf.size() <= limit) return 0;
  return text::next_char_start(buf, buf.size() - limit);
}

uint64_t Scrollback::append(std::string_view batch) {
  if (batch.size() >= kScrollbackLimit) {
    dropped_ = dropped_ || !storage_.empty() || batch.size() > kScrollbackLimit;
    storage_.assign(batch.substr(batch.size() - kScrollbackLimit));
    head_ = 0;
    return ++seq_;
  }
  if (storage_.size() < kScrollbackLimit) {
    const size_t fill = std::min(batch.size(), kScrollbackLimit - storage_.size());
    const size_t need = storage_.size() + fill;
    if (need > storage_.capacity() && need > kGrowAtOnce) storage_.reserve(kScrollbackLimit);
    storage_.append(batch.substr(0, fill));
    batch.remove_prefix(fill);
  }
  if (!batch.empty()) {
    // Full: the rest overwrites the oldest bytes, wrapping at the end.
    dropped_ = true;
    const size_t first = std::min(batch.size(), kScrollbackLimit - head_);
    std::memcpy(storage_.data() + head_, batch.data(), first);
    std::memcpy(storage_.data(), batch.data() + first, batch.size() - first);
    head_ = (head_ + batch.size()) % kScrollbackLimit;
  }
  return ++seq_;
}

std::string Scrollback::buf() const {
  std::string out;
  out.reserve(storage_.size());
  out.append(storage_, head_, std::string::npos).append(storage_, 0, head_);
  if (dropped_) out.erase(0, text::next_char_start(out, 0));
  return out;
}

void Scrollback::prepend(std::string_view earlier) {
  const std::string kept = buf();
  std::string joined;
  joined.reserve(earlier.size() + kept.size());
  joined.append(earlier).append(kept);
  joined.erase(0, utf8_front_cut(joined, kScrollbackLimit));
  storage_ = std::move(joined);
  head_ = 0;
  dropped_ = false;
}

ScrollbackCopy copy_scrollback(fw::Mutex<Scrollback>& sb) {
  auto g = sb.lock();
  if (!g) return {};
  return {std::string((*g)->buf()), (*g)->seq()};
}

}  // namespace terminal

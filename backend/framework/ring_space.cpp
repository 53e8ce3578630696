#include "framework/ring_space.h"

namespace fw {

std::optional<size_t> RingSpace::take(size_t len) {
  if (len == 0 || len > size_) return std::nullopt;
  size_t at = head_;
  if (pieces_.empty()) {
    // Nothing in use: start again at the front, so that a ring used in
    // short bursts keeps touching the same first pages.
    at = 0;
  } else {
    // Free: from head_ up to the oldest piece in use, going round the end.
    const size_t oldest = pieces_.front().at;
    if (head_ <= oldest) {
      // Gone round already (equal: full).
      if (len > oldest - head_) return std::nullopt;
    } else if (len > size_ - head_) {
      // Not before the end: the piece starts at the front again.
      if (len > oldest) return std::nullopt;
      at = 0;
    }
  }
  pieces_.push_back(Piece{at, false});
  head_ = at + len;
  if (head_ == size_) head_ = 0;
  return at;
}

bool RingSpace::give_back(size_t at) {
  for (auto& p : pieces_) {
    if (p.at == at && !p.given_back) {
      p.given_back = true;
      while (!pieces_.empty() && pieces_.front().given_back) pieces_.pop_front();
      return true;
    }
  }
  return false;
}

}  // namespace fw

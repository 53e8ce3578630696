// Space in a ring buffer of a fixed size, handed out as contiguous pieces in
// the order they are asked for and given back in any order; a piece's space
// is free again once it and every piece taken before it are given back.
// Plain bookkeeping (no locking, no memory of its own): the window host
// keeps with it the bytes of events it shares with its web process.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>

namespace fw {

class RingSpace {
 public:
  explicit RingSpace(size_t size) : size_(size) {}

  // Where `len` contiguous bytes may be written, or nothing when they do
  // not fit now (nor for an empty piece, or one larger than the ring).
  std::optional<size_t> take(size_t len);
  // Gives back the piece that `take` placed at `at`. False when no piece
  // in use starts there (nothing changes then).
  bool give_back(size_t at);

  size_t size() const { return size_; }
  // Pieces taken and not yet free again.
  size_t pieces() const { return pieces_.size(); }

 private:
  struct Piece {
    size_t at;
    bool given_back;
  };
  const size_t size_;
  size_t head_ = 0;           // where the next piece goes when it fits
  std::deque<Piece> pieces_;  // oldest first
};

}  // namespace fw

// The ring that event senders write their bytes into, from many threads at
// once, and the pieces that give their space back when they go.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "framework/gtk/impl.h"

using namespace fw::gtk;

TEST(EventRing, PiecesGiveTheirSpaceBackWhenTheyGo) {
  auto ring = EventRing::create(64 * 1024);
  ASSERT_TRUE(ring);
  auto piece = [&](size_t size) {
    auto at = ring->take(size);
    return at ? RingPiece(ring, *at, size) : RingPiece();
  };
  {
    RingPiece a = piece(40 * 1024);
    ASSERT_TRUE(a.ring());
    EXPECT_EQ(a.size(), 40u * 1024);
    EXPECT_FALSE(piece(40 * 1024).ring()) << "no room while the first is held";
    // Moved on (into a message in flight): still held, given back once.
    std::vector<RingPiece> flight;
    flight.push_back(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_FALSE(piece(40 * 1024).ring());
    RingPiece b;
    b = std::move(flight.back());
    flight.clear();
    EXPECT_FALSE(piece(40 * 1024).ring());
  }
  // Every piece is gone: the whole ring is free again.
  EXPECT_TRUE(piece(64 * 1024).ring());
  EXPECT_TRUE(piece(64 * 1024).ring());
}

TEST(EventRing, SendersOnManyThreadsNeverShareSpace) {
  auto ring = EventRing::create(256 * 1024);
  ASSERT_TRUE(ring);
  std::atomic<int> overwritten{0};
  std::atomic<int> held{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<RingPiece, char>> mine;
      for (int i = 0; i < 4000; ++i) {
        const size_t size = 1 + rng() % 16'384;
        if (auto at = ring->take(size)) {
          const char mark = static_cast<char>('a' + (t * 7 + i) % 26);
          std::memset(ring->base + *at, mark, size);
          mine.emplace_back(RingPiece(ring, *at, size), mark);
          ++held;
        }
        // Give back a random one of this sender's pieces, after checking
        // that nobody wrote over it meanwhile.
        if (!mine.empty() && rng() % 2 == 0) {
          const size_t k = rng() % mine.size();
          for (char c : mine[k].first.bytes())
            if (c != mine[k].second) {
              ++overwritten;
              break;
            }
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_GT(held.load(), 0);
  EXPECT_EQ(overwritten.load(), 0);
  // Every sender's pieces went with it.
  EXPECT_TRUE(ring->take(256 * 1024));
}

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "framework/ring_space.h"

namespace {

using fw::RingSpace;

// A step: take `n` bytes (expecting where, or nothing: kNone), or give back
// the piece at `n` (expecting 1 when there was one, else 0).
enum Op { Take, Give };
constexpr size_t kNone = SIZE_MAX;
struct Step {
  Op op;
  size_t n;
  size_t expect;
};
struct Script {
  const char* what;
  size_t size;
  std::vector<Step> steps;
};

TEST(RingSpace, Scripts) {
  const std::vector<Script> scripts = {
      {"pieces go in order and wrap only when the front is free",
       100,
       {{Take, 40, 0},
        {Take, 40, 40},
        {Take, 30, kNone},  // 20 left at the end; the front is in use
        {Take, 20, 80},
        {Take, 1, kNone},  // full
        {Give, 0, 1},
        {Take, 41, kNone},
        {Take, 40, 0},
        {Take, 1, kNone}}},
      {"space comes back only with every older piece",
       100,
       {{Take, 50, 0},
        {Take, 50, 50},
        {Give, 50, 1},  // the newer one first: nothing is free yet
        {Take, 10, kNone},
        {Give, 0, 1},
        {Take, 100, 0}}},  // empty again: it starts over at the front
      {"the end's rest is skipped to keep a piece whole, and free again later",
       100,
       {{Take, 70, 0},
        {Take, 20, 70},
        {Give, 0, 1},
        {Take, 30, 0},  // 10 at the end, 70 at the front
        {Take, 40, 30},  // up to the oldest piece (70)
        {Take, 1, kNone},
        {Give, 70, 1},  // the end the wrap skipped is free again
        {Take, 31, kNone},
        {Take, 30, 70},
        {Take, 1, kNone}}},
      {"what can never fit, and unknown pieces, are refused",
       64,
       {{Take, 0, kNone},
        {Take, 65, kNone},
        {Give, 0, 0},
        {Take, 16, 0},
        {Give, 8, 0},
        {Give, 0, 1},
        {Give, 0, 0}}},  // twice
  };
  for (const auto& script : scripts) {
    RingSpace r(script.size);
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      if (step.op == Take) {
        auto at = r.take(step.n);
        EXPECT_EQ(at.value_or(kNone), step.expect) << script.what << ", step " << i;
      } else {
        EXPECT_EQ(r.give_back(step.n) ? 1u : 0u, step.expect) << script.what << ", step " << i;
      }
    }
  }
}

// Against a plain model of which bytes are in use: a piece always lies
// inside the ring and never overlaps one that is not free again.
TEST(RingSpace, RandomUseNeverOverlapsLivePieces) {
  std::mt19937 rng(7);
  for (size_t size : {64u, 1000u, 4096u}) {
    RingSpace r(size);
    std::vector<int> owner(size, -1);
    std::vector<std::pair<size_t, size_t>> live;  // (at, len), oldest first
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
      if (live.empty() || rng() % 3 != 0) {
        size_t len = 1 + rng() % (size / 3);
        auto at = r.take(len);
        if (!at) continue;
        ASSERT_LE(*at + len, size);
        for (size_t i = *at; i < *at + len; ++i) {
          ASSERT_EQ(owner[i], -1) << "size " << size << " step " << step;
          owner[i] = next;
        }
        live.emplace_back(*at, len);
        ++next;
      } else {
        // Give back any live piece; its bytes are free for the model only
        // once every older piece is gone too (as for the ring).
        size_t k = rng() % live.size();
        if (live[k].second >> 62) {
          EXPECT_FALSE(r.give_back(live[k].first)) << "given back twice";
          continue;
        }
        ASSERT_TRUE(r.give_back(live[k].first));
        live[k].second = live[k].second | (size_t{1} << 62);
        while (!live.empty() && (live.front().second >> 62)) {
          size_t len = live.front().second & ~(size_t{1} << 62);
          for (size_t i = live.front().first; i < live.front().first + len; ++i) owner[i] = -1;
          live.erase(live.begin());
        }
      }
    }
    EXPECT_EQ(r.pieces(), live.size());
  }
}

}  // namespace

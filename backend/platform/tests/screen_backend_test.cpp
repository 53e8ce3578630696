// The screen back end's pure parts: fitting, shrinking, composing displays
// and the event plans of input actions, with the fake back end recording.
#include "platform/screen_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/screen_fake.h"

namespace {

using namespace screen_remote;
using K = InputEvent::Kind;

TEST(ScreenFit, Table) {
  struct Row {
    uint32_t w, h, edge, ew, eh;
  } rows[] = {
      {2880, 1800, 1280, 1280, 800},
      {1000, 500, 1280, 1000, 500},  // never grows
      {3000, 1, 1280, 1280, 1},      // never below 1
      {1, 3000, 1280, 1, 1280},
      {2560, 800, 1280, 1280, 400},
      {2560, 800, 2200, 2200, 688},  // 687.5 rounds away from zero
  };
  for (const auto& r : rows) {
    auto [w, h] = fit_dims(r.w, r.h, r.edge);
    EXPECT_EQ(w, r.ew) << r.w << "x" << r.h;
    EXPECT_EQ(h, r.eh) << r.w << "x" << r.h;
  }
}

TEST(ScreenShrink, SizesAndAreaAverage) {
  EXPECT_EQ(shrunk_dims(1280, 800, 0.8f), std::make_pair(1024u, 640u));
  EXPECT_EQ(shrunk_dims(1, 1, 0.8f), std::make_pair(1u, 1u));
  EXPECT_EQ(shrunk_dims(3, 2, 0.1f), std::make_pair(1u, 1u));

  // A 4 × 2 picture of two 2 × 2 blocks halves to their two means.
  Picture p;
  p.width = 4;
  p.height = 2;
  const uint8_t left[4][3] = {{0, 0, 0}, {100, 0, 0}, {0, 200, 0}, {100, 200, 40}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const auto& c = x < 2 ? left[y * 2 + x] : left[0];
      p.pixels.insert(p.pixels.end(), {c[0], c[1], c[2], 0});
    }
  FakeBackend fake;
  auto half = fake.shrink(p, 0.5f);
  ASSERT_TRUE(half.ok());
  ASSERT_EQ(half->width, 2u);
  ASSERT_EQ(half->height, 1u);
  EXPECT_EQ(half->pixels[0], 50);
  EXPECT_EQ(half->pixels[1], 100);
  EXPECT_EQ(half->pixels[2], 10);
  EXPECT_EQ(half->pixels[4], 0);
  // A non-integer ratio keeps a flat picture flat.
  Picture flat;
  flat.width = 7;
  flat.height = 5;
  flat.pixels.assign(7 * 5 * 4, 77);
  auto r = resample(flat.pixels.data(), 7, 5, 28, 3, 2);
  for (size_t i = 0; i < r.pixels.size(); i += 4) EXPECT_EQ(r.pixels[i], 77) << i;
}

// The area average in floating point, the way the scaler worked before it
// went to integers: the oracle the integer scaler must stay within 1 of.
std::vector<uint8_t> float_area_average(const uint8_t* px, uint32_t w, uint32_t h, size_t stride, uint32_t dw, uint32_t dh) {
  struct Span {
    uint32_t first;
    std::vector<float> weights;
  };
  auto spans = [](uint32_t src, uint32_t dst) {
    std::vector<Span> out(dst);
    const double scale = static_cast<double>(src) / dst;
    for (uint32_t i = 0; i < dst; ++i) {
      const double a = i * scale, b = (i + 1) * scale;
      out[i].first = static_cast<uint32_t>(std::floor(a));
      const auto last = std::min(src - 1, static_cast<uint32_t>(std::ceil(b)) - 1);
      for (uint32_t k = out[i].first; k <= last; ++k)
        out[i].weights.push_back(static_cast<float>((std::min(b, k + 1.0) - std::max(a, static_cast<double>(k))) / scale));
    }
    return out;
  };
  const auto xs = spans(w, dw), ys = spans(h, dh);
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
  for (uint32_t oy = 0; oy < dh; ++oy)
    for (uint32_t ox = 0; ox < dw; ++ox)
      for (int c = 0; c < 3; ++c) {
        float acc = 0;
        for (size_t ky = 0; ky < ys[oy].weights.size(); ++ky) {
          float row = 0;
          for (size_t kx = 0; kx < xs[ox].weights.size(); ++kx)
            row += xs[ox].weights[kx] * px[(ys[oy].first + ky) * stride + (xs[ox].first + kx) * 4 + c];
          acc += ys[oy].weights[ky] * row;
        }
        out[(static_cast<size_t>(oy) * dw + ox) * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
      }
  return out;
}

TEST(ScreenShrink, IntegerScalerStaysWithinOneOfTheFloatAreaAverage) {
  struct Size {
    uint32_t w, h, dw, dh;
  } sizes[] = {
      {2560, 160, 1280, 80},  // the common halving of a dense screen
      {2880, 90, 1280, 40},   // 2.25: shares of 4, 4 and 1 units
      {1280, 80, 1024, 64},   // the 0.8 shrink of an oversized frame
      {1366, 77, 1280, 72},   // ratios with no common factor
      {97, 61, 13, 7},
      {5, 3, 4, 2},
      {40, 30, 1, 1},
  };
  std::mt19937 rng(11);
  for (const auto& s : sizes) {
    // Noise over half the picture and flat blocks over the rest, with padding
    // at the end of every row as a server's image has.
    const size_t stride = static_cast<size_t>(s.w) * 4 + 12;
    std::vector<uint8_t> px(stride * s.h);
    for (uint32_t y = 0; y < s.h; ++y)
      for (size_t i = 0; i < stride; ++i) px[y * stride + i] = y < s.h / 2 ? rng() & 0xFF : static_cast<uint8_t>(i / 64 * 37);
    const auto ref = float_area_average(px.data(), s.w, s.h, stride, s.dw, s.dh);
    const Picture got = resample(px.data(), s.w, s.h, stride, s.dw, s.dh);
    ASSERT_EQ(got.width, s.dw);
    ASSERT_EQ(got.height, s.dh);
    ASSERT_EQ(got.pixels.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i)
      worst = std::max(worst, i % 4 == 3 ? std::abs(got.pixels[i] - 255) * 100 : std::abs(got.pixels[i] - ref[i]));
    EXPECT_LE(worst, 1) << s.w << "x" << s.h << " -> " << s.dw << "x" << s.dh;

    // Uniform pictures come out exactly, at every level.
    for (int v : {0, 1, 127, 128, 254, 255}) {
      std::vector<uint8_t> flat(stride * s.h, static_cast<uint8_t>(v));
      const Picture f = resample(flat.data(), s.w, s.h, stride, s.dw, s.dh);
      for (size_t i = 0; i < f.pixels.size(); ++i)
        ASSERT_EQ(f.pixels[i], i % 4 == 3 ? 255 : v) << s.w << "x" << s.h << " level " << v << " byte " << i;
    }
  }
}

TEST(ScreenShrink, ResamplingIntoAKeptBufferGivesTheSamePicture) {
  std::mt19937 rng(5);
  std::vector<uint8_t> a(64 * 40 * 4), b(64 * 40 * 4);
  for (auto& v : a) v = rng() & 0xFF;
  for (auto& v : b) v = rng() & 0xFF;
  Picture kept;
  resample_into(a.data(), 64, 40, 256, 32, 20, kept);
  const uint8_t* buffer = kept.pixels.data();
  resample_into(b.data(), 64, 40, 256, 32, 20, kept);
  EXPECT_EQ(kept.pixels.data(), buffer);  // the same memory, written over
  EXPECT_EQ(kept.pixels, resample(b.data(), 64, 40, 256, 32, 20).pixels);
  // A different size afterwards is resized, not left with stale bytes.
  resample_into(a.data(), 64, 40, 256, 64, 40, kept);
  EXPECT_EQ(kept.pixels, a);
}

Picture solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  Picture p;
  p.width = w;
  p.height = h;
  for (uint32_t i = 0; i < w * h; ++i) p.pixels.insert(p.pixels.end(), {b, g, r, 0});
  return p;
}

const uint8_t* at(const Picture& p, uint32_t x, uint32_t y) { return &p.pixels[(static_cast<size_t>(y) * p.width + x) * 4]; }

TEST(ScreenCompose, DensityOfTheSharpestDisplayAndBlackWhereNoneCovers) {
  // A 2-pixels-per-point display of 100 × 60 points, and to its right a
  // 1-pixel-per-point display of 50 × 30 points: the union is 150 × 60
  // points, drawn at density 2.
  std::vector<DisplayImage> displays = {
      {Rect{0, 0, 100, 60}, solid(200, 120, 255, 0, 0)},
      {Rect{100, 0, 50, 30}, solid(50, 30, 0, 255, 0)},
  };
  auto all = compose_displays(displays, 1280);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->width, 300u);
  EXPECT_EQ(all->height, 120u);
  EXPECT_EQ(at(*all, 10, 10)[0], 255);   // first display
  EXPECT_EQ(at(*all, 250, 10)[1], 255);  // second display, scaled up
  EXPECT_EQ(at(*all, 250, 59)[1], 255);
  for (uint32_t x : {200u, 250u, 299u}) {  // below the second display
    const uint8_t* px = at(*all, x, 100);
    EXPECT_EQ(px[0] + px[1] + px[2], 0) << x;
  }
  // Fitted to the largest edge as a whole.
  auto small = compose_displays(displays, 150);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 150u);
  EXPECT_EQ(small->height, 60u);
  // A display at negative coordinates shifts the union.
  auto left = compose_displays({{Rect{-50, 0, 50, 30}, solid(50, 30, 0, 0, 255)}, {Rect{0, 0, 50, 30}, solid(50, 30, 255, 0, 0)}}, 1280);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->width, 100u);
  EXPECT_EQ(at(*left, 10, 10)[2], 255);
  EXPECT_EQ(at(*left, 60, 10)[0], 255);
  EXPECT_FALSE(compose_displays({{Rect{0, 0, 0, 10}, solid(1, 1, 0, 0, 0)}}, 1280));
}

TEST(ScreenUnion, IgnoresEmptyRectangles) {
  EXPECT_EQ(union_rect({Rect{0, 0, 1440, 900}, Rect{1440, -100, 1920, 1080}, Rect{5000, 5000, 0, 10}}),
            (Rect{0, -100, 3360, 1080}));
  EXPECT_FALSE(union_rect({}));
  EXPECT_FALSE(union_rect({Rect{0, 0, -1, 5}}));
}

std::vector<InputEvent> of(const std::vector<InputEvent>& plan, K kind) {
  std::vector<InputEvent> out;
  for (const auto& e : plan)
    if (e.kind == kind) out.push_back(e);
  return out;
}

TEST(ScreenInputPlan, ClicksCountUp) {
  FakeBackend fake;
  ASSERT_TRUE(fake.post(ClickAction{2, false, 10, 20}).ok());
  const auto ev = fake.events();
  std::vector<std::pair<K, int>> seen;
  for (const auto& e : ev)
    if (e.kind != K::Wait) seen.emplace_back(e.kind, e.click_count);
  EXPECT_EQ(seen, (std::vector<std::pair<K, int>>{{K::Move, 0}, {K::Down, 1}, {K::Up, 1}, {K::Down, 2}, {K::Up, 2}}));
  ASSERT_EQ(ev[1].kind, K::Wait);
  EXPECT_EQ(ev[1].wait_ms, 15u);
  // A long press is one secondary click.
  auto right = plan_input(ClickAction{1, true, 1, 1});
  ASSERT_EQ(of(right, K::Down).size(), 1u);
  EXPECT_TRUE(of(right, K::Down)[0].right);
}

TEST(ScreenInputPlan, DragSteps) {
  struct Row {
    uint32_t ms, steps, step_ms;
  } rows[] = {{500, 31, 16}, {30, 2, 15}, {10'000, 190, 52}, {47, 2, 23}, {48, 3, 16}};
  for (const auto& r : rows) {
    auto plan = plan_input(DragAction{r.ms, 0, 0, 100, 50});
    auto dragged = of(plan, K::Dragged);
    ASSERT_EQ(dragged.size(), r.steps) << r.ms;
    EXPECT_EQ(dragged.back().x, 100);
    EXPECT_EQ(dragged.back().y, 50);
    // Every dragged event follows one step's wait.
    for (size_t i = 0; i + 1 < plan.size(); ++i)
      if (plan[i + 1].kind == K::Dragged) {
        EXPECT_EQ(plan[i].kind, K::Wait);
        EXPECT_EQ(plan[i].wait_ms, r.step_ms) << r.ms;
      }
    EXPECT_EQ(plan.back().kind, K::Up);
  }
}

TEST(ScreenInputPlan, TextChunksNeverSplitACharacter) {
  struct Row {
    std::string text;
    std::vector<size_t> units;
  } rows[] = {
      {"abcdefghijklmnopqrst", {16, 4}},
      {"abcdefghijklmno\xF0\x9F\x98\x80xyz", {15, 5}},  // the emoji moves whole
      {"\xF0\x9F\x98\x80", {2}},
      {"", {}},
      {"한글 ok", {5}},
  };
  for (const auto& r : rows) {
    auto plan = plan_input(TextAction{r.text});
    std::vector<size_t> got;
    for (const auto& e : of(plan, K::Text)) got.push_back(e.text.size());
    EXPECT_EQ(got, r.units) << r.text;
  }
  EXPECT_EQ(utf16_chunks("\xF0\x9F\x98\x80", 16)[0], (std::u16string{0xD83D, 0xDE00}));
}

TEST(ScreenInputPlan, ScrollAndKey) {
  auto scroll = plan_input(ScrollAction{3, -120, std::make_pair(5.0, 6.0)});
  ASSERT_EQ(scroll.size(), 3u);
  EXPECT_EQ(scroll[0].kind, K::Move);
  EXPECT_EQ(scroll[1].wait_ms, 10u);
  EXPECT_EQ(scroll[2].dy, -120);
  EXPECT_EQ(plan_input(ScrollAction{0, 5, std::nullopt}).size(), 1u);
  Modifiers m;
  m.command = true;
  auto key = plan_input(KeyAction{8, m});
  ASSERT_EQ(key.size(), 3u);
  EXPECT_EQ(key[0].kind, K::KeyDown);
  EXPECT_TRUE(key[0].modifiers.command);
  EXPECT_EQ(key[1].kind, K::KeyUp);
  EXPECT_EQ(key[2].wait_ms, 8u);
}

}  // namespace

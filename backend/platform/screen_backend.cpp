/*
 * Holds the platform-free arithmetic of screen sharing: fitting and joining display rectangles,
 * scaling pictures and breaking input actions into steps. compose_displays ties the picture side
 * together: union_rect gives the area, fit_dims the output size, and resample scales each capture
 * into its place. resample_into does the scaling by one of three routes, a plain copy, a halving
 * or a weighted average built on spans and Divider. plan_input only lists events and pauses, and
 * cuts text with utf16_chunks. The functions share no state, so each result depends on the
 * arguments alone.
 */
#include "platform/screen_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace screen_remote {

fw::Json Permissions::to_json() const {
  fw::Json j = fw::Json::object();
  j["screen"] = screen;
  j["input"] = input;
  return j;
}

fw::Json DisplayInfo::to_json() const {
  fw::Json j = fw::Json::object();
  j["id"] = id;
  j["name"] = name;
  j["main"] = main;
  j["width"] = width;
  j["height"] = height;
  return j;
}

// The early return also covers 0 × 0, so the division below never has a zero divisor. For 2880 ×
// 1800 and an edge of 1568, k is 0.5444 and the result 1568 × 980.
std::pair<uint32_t, uint32_t> fit_dims(uint32_t w, uint32_t h, uint32_t largest_edge) {
  const uint32_t m = std::max(w, h);
  if (largest_edge >= m) return {std::max(w, 1u), std::max(h, 1u)};
  const double k = static_cast<double>(largest_edge) / m;
  auto fit = [k](uint32_t v) { return static_cast<uint32_t>(std::max(1.0, std::round(k * v))); };
  return {fit(w), fit(h)};
}

// The right and bottom edges are kept in x1 and y1, because u's origin may still move; width and
// height are worked out once at the end. A 1440 × 900 display at (0, 0) and a 1920 × 1080 one at
// (-1920, 0) give x = -1920, x1 = 1440 and so a width of 3360.
std::optional<Rect> union_rect(const std::vector<Rect>& rects) {
  std::optional<Rect> u;
  double x1 = 0, y1 = 0;
  for (const auto& r : rects) {
    // Written as a negated comparison so that a NaN size is skipped too.
    if (!(r.width > 0) || !(r.height > 0)) continue;
    if (!u) {
      u = r;
      x1 = r.x + r.width;
      y1 = r.y + r.height;
      continue;
    }
    u->x = std::min(u->x, r.x);
    u->y = std::min(u->y, r.y);
    x1 = std::max(x1, r.x + r.width);
    y1 = std::max(y1, r.y + r.height);
  }
  if (u) {
    u->width = x1 - u->x;
    u->height = y1 - u->y;
  }
  return u;
}

// Halves round away from zero: 5 × 0.5 = 2.5 gives 3. The test against 1 comes before the cast, so
// neither zero nor a negative value is converted.
std::pair<uint32_t, uint32_t> shrunk_dims(uint32_t w, uint32_t h, float factor) {
  auto f = [factor](uint32_t v) {
    const float s = std::round(static_cast<float>(v) * factor);
    return s < 1.0f ? 1u : static_cast<uint32_t>(s);
  };
  return {f(w), f(h)};
}

namespace {

// One output index along one axis in integer units: with g = gcd(src, dst),
// a source pixel is dst/g units wide and an output pixel src/g units, so
// every overlap is a whole number of units and the shares of one output sum
// to exactly src/g.
struct Span {
  // The first source pixel touched; weights belong to it and the pixels directly after it.
  uint32_t first = 0;
  std::vector<uint32_t> weights;
};

// Output i covers the units from i × a up to (i + 1) × a, and source pixel k those from k × b up
// to (k + 1) × b. For 3 pixels to 2, a = 3 and b = 2: output 0 takes pixels 0 and 1 with weights 2
// and 1, output 1 takes pixels 1 and 2 with weights 1 and 2, and total is 3.
std::vector<Span> spans(uint32_t src, uint32_t dst, uint32_t& total) {
  const uint32_t g = std::gcd(src, dst);
  const uint64_t a = src / g, b = dst / g;
  total = static_cast<uint32_t>(a);
  std::vector<Span> out(dst);
  for (uint32_t i = 0; i < dst; ++i) {
    const uint64_t s = i * a, e = s + a;
    Span& sp = out[i];
    sp.first = static_cast<uint32_t>(s / b);
    // e is exclusive, hence the - 1. In the 3 to 2 case the last output ends at e = 6, and 6 / 2
    // would name pixel 3, past the end of the source.
    const auto last = static_cast<uint32_t>((e - 1) / b);
    for (uint64_t k = sp.first; k <= last; ++k)
      sp.weights.push_back(static_cast<uint32_t>(std::min(e, (k + 1) * b) - std::max(s, k * b)));
  }
  return out;
}

// n / d rounded down without a division per pixel, for every n up to
// `largest`: a multiply by the reciprocal 2^(N+l) / d rounded up and a shift
// by N + l, where n < 2^N and 2^l ≥ d, which is exact. The product stays
// below 2^(2N+1); sums too large for 64 bits fall back to dividing.
struct Divider {
  uint64_t d = 1, m = 1;
  unsigned shift = 0;
  bool exact = true;
  // For a divisor of 6 and sums up to 1533, l = 3, n = 11 and shift = 14, so m = 16384 / 6 rounded
  // up = 2731; 1533 × 2731 >> 14 is 255, as is 1533 / 6. The divisor must not be 0 nor exceed
  // `largest`, which keeps l ≤ n and the shift below 64 whenever exact holds.
  Divider(uint64_t divisor, uint64_t largest) : d(divisor) {
    unsigned l = 0, n = 0;
    while ((uint64_t{1} << l) < d) ++l;
    while (n < 63 && (uint64_t{1} << n) <= largest) ++n;
    shift = n + l;
    exact = 2 * n + 1 < 64;
    if (exact) m = ((uint64_t{1} << shift) + d - 1) / d;
  }
  uint32_t operator()(uint64_t v) const { return static_cast<uint32_t>(exact ? (v * m) >> shift : v / d); }
};

// acc[i] (+)= w × src[i] over one row, in blocks of a fixed width so that
// the compiler turns them into vector instructions.
template <bool kFirst>
void weigh_row(uint32_t* acc, const uint8_t* src, size_t n, uint32_t w) {
  constexpr size_t kBlock = 32;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (size_t j = 0; j < kBlock; ++j) {
      // The first row stores instead of adding, which replaces the sums of the previous output
      // row, so acc needs no clearing in between.
      if constexpr (kFirst) acc[i + j] = w * src[i + j];
      else acc[i + j] += w * src[i + j];
    }
  for (; i < n; ++i) {
    if constexpr (kFirst) acc[i] = w * src[i];
    else acc[i] += w * src[i];
  }
}

}  // namespace

// `pixels` must not point into out.pixels, which is resized before the source is read. `stride` is
// in bytes and may exceed w × 4 for padded rows; output rows are packed. The weighted route
// divides by dw, so the target size must be at least 1 × 1.
void resample_into(const uint8_t* pixels, uint32_t w, uint32_t h, size_t stride, uint32_t dw, uint32_t dh, Picture& out) {
  out.width = dw;
  out.height = dh;
  // Resized, not assigned: a buffer of the same size is reused as it is.
  out.pixels.resize(static_cast<size_t>(dw) * dh * 4);
  if (dw == w && dh == h) {
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(out.pixels.data() + static_cast<size_t>(y) * w * 4, pixels + y * stride, static_cast<size_t>(w) * 4);
    return;
  }
  if (w == 2 * dw && h == 2 * dh) {
    // Halving, the usual case of a dense screen: each output byte is the
    // rounded mean of four, computed a pixel's four bytes at a time.
    for (uint32_t oy = 0; oy < dh; ++oy) {
      const uint8_t* r0 = pixels + static_cast<size_t>(2 * oy) * stride;
      const uint8_t* r1 = r0 + stride;
      uint8_t* dst = out.pixels.data() + static_cast<size_t>(oy) * dw * 4;
      for (uint32_t ox = 0; ox < dw; ++ox, r0 += 8, r1 += 8, dst += 4) {
        // The + 2 rounds half up: 10, 10, 11 and 11 sum to 42, and 44 >> 2 is 11.
        for (int c = 0; c < 4; ++c)
          dst[c] = static_cast<uint8_t>((unsigned{r0[c]} + r0[c + 4] + r1[c] + r1[c + 4] + 2) >> 2);
        dst[3] = 255;
      }
    }
    return;
  }
  uint32_t ax = 1, ay = 1;
  const auto xs = spans(w, dw, ax), ys = spans(h, dh, ay);
  // A pixel's weights are row share times column share and sum to ax × ay. Adding area / 2 before
  // dividing rounds half up and cannot pass 255: for 3 × 3 to 2 × 2 the area is 9 and the largest
  // sum 9 × 255 + 4 = 2299, which still divides to 255.
  const uint64_t area = static_cast<uint64_t>(ax) * ay;
  const Divider divide(area, area * 255 + area / 2);
  // Every output column covering the same number of whole source columns
  // (a width that divides evenly) needs no shares across the row.
  const uint32_t even = w % dw == 0 ? w / dw : 0;
  // Rows are summed vertically first, one accumulator per source byte, and the columns are then
  // combined from these sums.
  std::vector<uint32_t> column(static_cast<size_t>(w) * 4);
  uint32_t* acc = column.data();
  const size_t row_bytes = static_cast<size_t>(w) * 4;
  for (uint32_t oy = 0; oy < dh; ++oy) {
    // The output row's source rows, each weighed by its share.
    const Span& sy = ys[oy];
    weigh_row<true>(acc, pixels + static_cast<size_t>(sy.first) * stride, row_bytes, sy.weights[0]);
    for (size_t ky = 1; ky < sy.weights.size(); ++ky)
      weigh_row<false>(acc, pixels + static_cast<size_t>(sy.first + ky) * stride, row_bytes, sy.weights[ky]);
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(oy) * dw * 4;
    if (even == 2) {
      for (uint32_t ox = 0; ox < dw; ++ox) {
        const uint32_t* p = acc + static_cast<size_t>(ox) * 8;
        dst[ox * 4 + 0] = static_cast<uint8_t>(divide(p[0] + p[4] + area / 2));
        dst[ox * 4 + 1] = static_cast<uint8_t>(divide(p[1] + p[5] + area / 2));
        dst[ox * 4 + 2] = static_cast<uint8_t>(divide(p[2] + p[6] + area / 2));
        dst[ox * 4 + 3] = 255;
      }
      continue;
    }
    if (even) {
      for (uint32_t ox = 0; ox < dw; ++ox) {
        const uint32_t* p = acc + static_cast<size_t>(ox) * even * 4;
        uint64_t b = area / 2, g = area / 2, r = area / 2;
        for (uint32_t kx = 0; kx < even; ++kx, p += 4) {
          b += p[0];
          g += p[1];
          r += p[2];
        }
        dst[ox * 4 + 0] = static_cast<uint8_t>(divide(b));
        dst[ox * 4 + 1] = static_cast<uint8_t>(divide(g));
        dst[ox * 4 + 2] = static_cast<uint8_t>(divide(r));
        dst[ox * 4 + 3] = 255;
      }
      continue;
    }
    for (uint32_t ox = 0; ox < dw; ++ox) {
      // With the height unchanged, a row of 10, 20, 40 shrunk to two pixels gives 2 × 10 + 20 = 40
      // and 20 + 2 × 40 = 100; with 1 added for rounding and divided by 3 they become 13 and 33.
      const Span& sx = xs[ox];
      const uint32_t* p = acc + static_cast<size_t>(sx.first) * 4;
      uint64_t b = area / 2, g = area / 2, r = area / 2;
      for (size_t kx = 0; kx < sx.weights.size(); ++kx, p += 4) {
        const uint64_t wx = sx.weights[kx];
        b += wx * p[0];
        g += wx * p[1];
        r += wx * p[2];
      }
      dst[ox * 4 + 0] = static_cast<uint8_t>(divide(b));
      dst[ox * 4 + 1] = static_cast<uint8_t>(divide(g));
      dst[ox * 4 + 2] = static_cast<uint8_t>(divide(r));
      dst[ox * 4 + 3] = 255;
    }
  }
}

Picture resample(const uint8_t* pixels, uint32_t w, uint32_t h, size_t stride, uint32_t dw, uint32_t dh) {
  Picture out;
  resample_into(pixels, w, h, stride, dw, dh, out);
  return out;
}

// Malformed UTF-8 never fails: each bad byte becomes U+FFFD. `units` must be at least 2, the size
// of a surrogate pair. Empty text gives no chunks.
std::vector<std::u16string> utf16_chunks(std::string_view s, size_t units) {
  std::vector<std::u16string> out;
  std::u16string cur;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) cp = c;
    else if ((c >> 5) == 0x6) len = 2, cp = c & 0x1F;
    else if ((c >> 4) == 0xE) len = 3, cp = c & 0x0F;
    else if ((c >> 3) == 0x1E) len = 4, cp = c & 0x07;
    if (len > 1) {
      if (i + len > s.size()) {
        cp = 0xFFFD;
        len = 1;
      } else {
        for (size_t k = 1; k < len; ++k) {
          const auto cc = static_cast<unsigned char>(s[i + k]);
          if ((cc >> 6) != 0x2) {
            cp = 0xFFFD;
            // Only the lead byte is consumed, since the byte that broke the sequence may start a
            // character itself: 0xC3 followed by "A" gives U+FFFD and then "A".
            len = 1;
            break;
          }
          cp = (cp << 6) | (cc & 0x3F);
        }
      }
    }
    i += len;
    std::u16string unit;
    // Surrogate pair: U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit.push_back(static_cast<char16_t>(cp));
    }
    // Tested before appending, so a pair stays whole: at 15 of 16 units the chunk closes and the
    // pair opens the next one.
    if (cur.size() + unit.size() > units) {
      out.push_back(std::move(cur));
      cur.clear();
    }
    cur += unit;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<InputEvent> plan_input(const InputAction& action) {
  using K = InputEvent::Kind;
  std::vector<InputEvent> ev;
  auto wait = [&](uint32_t ms) {
    InputEvent e;
    e.kind = K::Wait;
    e.wait_ms = ms;
    ev.push_back(e);
  };
  auto mouse = [&](K kind, double x, double y, uint8_t count = 0, bool right = false) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.click_count = count;
    e.right = right;
    ev.push_back(e);
  };
  if (const auto* c = std::get_if<ClickAction>(&action)) {
    mouse(K::Move, c->x, c->y);
    wait(15);
    // The click count rises with each press, so a double click is down and up with 1, then down
    // and up with 2.
    for (uint8_t i = 1; i <= c->clicks; ++i) {
      mouse(K::Down, c->x, c->y, i, c->right);
      wait(20);
      mouse(K::Up, c->x, c->y, i, c->right);
      wait(30);
    }
  } else if (const auto* d = std::get_if<DragAction>(&action)) {
    mouse(K::Move, d->x0, d->y0);
    wait(15);
    mouse(K::Down, d->x0, d->y0, 1);
    // About one step per 16 ms, at least 2 and at most 190, so the divisions below never meet
    // zero. 300 ms gives 18 steps of 16 ms; from 3040 ms on the steps grow longer instead of more
    // numerous.
    uint32_t steps = d->duration > 47 ? d->duration / 16 : 2;
    steps = std::min<uint32_t>(steps, 190);
    const uint32_t step_ms = d->duration / steps;
    for (uint32_t i = 1; i <= steps; ++i) {
      wait(step_ms);
      const double t = static_cast<double>(i) / steps;
      mouse(K::Dragged, d->x0 + t * (d->x1 - d->x0), d->y0 + t * (d->y1 - d->y0), 1);
    }
    mouse(K::Up, d->x1, d->y1, 1);
  } else if (const auto* s = std::get_if<ScrollAction>(&action)) {
    if (s->point) {
      mouse(K::Move, s->point->first, s->point->second);
      wait(10);
    }
    InputEvent e;
    e.kind = K::Scroll;
    e.dx = s->dx;
    e.dy = s->dy;
    ev.push_back(e);
  } else if (const auto* t = std::get_if<TextAction>(&action)) {
    for (auto& chunk : utf16_chunks(t->text, 16)) {
      InputEvent e;
      e.kind = K::Text;
      e.text = std::move(chunk);
      ev.push_back(std::move(e));
      wait(4);
    }
  } else if (const auto* k = std::get_if<KeyAction>(&action)) {
    // Both events carry the modifiers; no separate modifier presses are planned.
    for (K kind : {K::KeyDown, K::KeyUp}) {
      InputEvent e;
      e.kind = kind;
      e.key_code = k->key_code;
      e.modifiers = k->modifiers;
      ev.push_back(e);
    }
    wait(8);
  }
  return ev;
}

}  // namespace screen_remote

namespace screen_remote {

std::optional<Picture> compose_displays(const std::vector<DisplayImage>& displays, uint32_t largest_edge) {
  std::vector<Rect> rects;
  for (const auto& d : displays) rects.push_back(d.bounds);
  const auto u = union_rect(rects);
  if (!u) return std::nullopt;
  // Two displays side by side, 1440 × 900 points captured 2880 pixels wide and 1920 × 1080 at
  // density 1, have a union of 3360 × 1080 points. At density 2 that is 6720 × 2160, and an edge
  // of 1680 fits it to 1680 × 540, so sx and sy are 0.5.
  double density = 1;
  for (const auto& d : displays)
    if (d.bounds.width > 0) density = std::max(density, d.picture.width / d.bounds.width);
  const auto [W, H] = fit_dims(static_cast<uint32_t>(std::max(1.0, std::round(u->width * density))),
                               static_cast<uint32_t>(std::max(1.0, std::round(u->height * density))), largest_edge);
  Picture out;
  out.width = W;
  out.height = H;
  out.pixels.assign(static_cast<size_t>(W) * H * 4, 0);
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  const double sx = W / u->width, sy = H / u->height;
  for (const auto& d : displays) {
    const Rect& r = d.bounds;
    if (!(r.width > 0) || !(r.height > 0) || d.picture.width == 0 || d.picture.height == 0) continue;
    // Edges are rounded rather than sizes, so neighbours that share an edge land on the same pixel
    // column, without a gap. Where displays overlap, the later one in the list overwrites the
    // earlier.
    const auto x0 = static_cast<int64_t>(std::lround(sx * (r.x - u->x)));
    const auto y0 = static_cast<int64_t>(std::lround(sy * (r.y - u->y)));
    const auto x1 = std::min<int64_t>(W, std::lround(sx * (r.x + r.width - u->x)));
    const auto y1 = std::min<int64_t>(H, std::lround(sy * (r.y + r.height - u->y)));
    // A display scaled down to nothing is dropped, which also keeps zero sizes away from resample.
    if (x1 <= x0 || y1 <= y0) continue;
    const auto part = resample(d.picture.pixels.data(), d.picture.width, d.picture.height,
                               static_cast<size_t>(d.picture.width) * 4, static_cast<uint32_t>(x1 - x0),
                               static_cast<uint32_t>(y1 - y0));
    for (uint32_t y = 0; y < part.height; ++y)
      std::copy_n(part.pixels.data() + static_cast<size_t>(y) * part.width * 4, static_cast<size_t>(part.width) * 4,
                  out.pixels.data() + (static_cast<size_t>(y0 + y) * W + x0) * 4);
  }
  return out;
}

}  // namespace screen_remote

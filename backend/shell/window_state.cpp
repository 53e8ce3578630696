/*
 * Carries the main window's frame from one run to the next through a small JSON file and a shared
 * tracker. At start, restore reads the file, lets place fit the frame to the present monitors and
 * applies it; only then does the tracker accept changes. From there on, on_window_event marks the
 * tracker dirty and starts at most one flusher thread, which waits for a quiet spell and calls
 * flush. The tracker's mutex covers the frame and the dirty mark, while its two atomic flags say
 * whether restoring is over and whether a flusher is alive.
 */
#include "shell/window_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>

#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/json.h"
#include "framework/log.h"
#include "framework/pool.h"
#include "shell/layout_store.h"
#include "shell/quit_guard.h"

namespace window_state {
namespace {

using fw::desktop::Monitor;
// on_window_event, in the other namespace below, compares with its own literal "main"; the two
// must stay equal.
constexpr const char* kMain = "main";

// Reads a whole number that fits int64_t. The JSON library also answers is_number_integer for
// unsigned values, so those are tested apart and refused above INT64_MAX instead of wrapping to a
// negative. A fraction such as 10.0, a string or a missing key gives nothing.
std::optional<int64_t> integer(const fw::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

bool has_main_window(const fw::desktop::Windows& w) {
  if (!w.labels) return false;
  auto labels = w.labels();
  return std::find(labels.begin(), labels.end(), kMain) != labels.end();
}

// Length shared by two ranges, 0 when they are apart: a monitor spanning 0 to 1920 and a frame
// spanning 1800 to 2900 share 120.
int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0)); }

}  // namespace

std::optional<std::filesystem::path> path(fw::App&) {
  auto dir = fw::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

std::string to_json(const Saved& s) {
  fw::Json j = fw::Json::object();
  j["h"] = s.h;
  j["maximized"] = s.maximized;
  j["savedAt"] = s.saved_at;
  j["w"] = s.w;
  j["x"] = s.x;
  j["y"] = s.y;
  return j.dump();
}

std::optional<Saved> parse(std::string_view text) {
  fw::Json j;
  try {
    j = fw::Json::parse(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  auto x = integer(j, "x"), y = integer(j, "y"), w = integer(j, "w"), h = integer(j, "h");
  if (!x || !y || !w || !h) return std::nullopt;
  // The ranges are checked on the 64-bit values, before the narrowing casts below, so an oversized
  // number is refused rather than truncated into a plausible one.
  if (*w < 1 || *w > 8192 || *h < 1 || *h > 8192) return std::nullopt;
  if (*x < -32768 || *x > 32768 || *y < -32768 || *y > 32768) return std::nullopt;
  Saved s;
  s.x = static_cast<int32_t>(*x);
  s.y = static_cast<int32_t>(*y);
  s.w = static_cast<uint32_t>(*w);
  s.h = static_cast<uint32_t>(*h);
  // The last two fields are optional: when absent or of another type they keep their defaults,
  // false and 0, and the frame is still used.
  if (auto it = j.find("maximized"); it != j.end() && it->is_boolean()) s.maximized = it->get<bool>();
  if (auto it = j.find("savedAt"); it != j.end() && it->is_number_unsigned()) s.saved_at = it->get<uint64_t>();
  return s;
}

Placement place(const Saved& s, double scale, const std::vector<Monitor>& monitors) {
  // NaN counts as 1, and a scale below 1 is raised to 1, so the minimum never drops under
  // kMinWidth by kMinHeight. At scale 1.5 it is 1410 by 960 physical pixels.
  double sf = std::isnan(scale) ? 1.0 : std::max(scale, 1.0);
  const int64_t min_w = static_cast<int64_t>(std::ceil(sf * kMinWidth));
  const int64_t min_h = static_cast<int64_t>(std::ceil(sf * kMinHeight));
  const int64_t x = s.x, y = s.y, w = s.w, h = s.h;
  Placement p;
  // With no monitor known there is nothing to judge a position against, so only the size is set.
  if (monitors.empty()) {
    p.width = static_cast<int>(std::max(w, min_w));
    p.height = static_cast<int>(std::max(h, min_h));
    return p;
  }
  // Enough of the frame shows on some monitor to grab it by its title bar.
  bool visible = std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    // Both overlaps must hold on the same monitor. On a screen 1920 wide, a frame 1100 wide at x
    // 1850 shows only 70 of the 120 pixels needed and counts as lost. A frame smaller than 120 by
    // 40 has to show whole.
    return overlap(m.x, int64_t(m.x) + m.width, x, x + w) >= std::min<int64_t>(w, 120) &&
           overlap(m.y, int64_t(m.y) + m.height, y, y + h) >= std::min<int64_t>(h, 40);
  });
  if (visible) {
    // The bounding box of all monitors, so that a frame spread over two screens is not cut to one
    // of them.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const auto& m : monitors) {
      left = std::min<int64_t>(left, m.x);
      top = std::min<int64_t>(top, m.y);
      right = std::max<int64_t>(right, int64_t(m.x) + m.width);
      bottom = std::max<int64_t>(bottom, int64_t(m.y) + m.height);
    }
    const int64_t uw = right - left, uh = bottom - top;
    int64_t nw, nh, nx = x, ny = y;
    // A frame that fits the box keeps its position, even when partly outside; its size changes
    // only if it is under the minimum.
    if (w <= uw && h <= uh) {
      nw = std::max(w, min_w);
      nh = std::max(h, min_h);
    } else {
      // Too large for the box: cut it, then pull it inside. In a 1920 by 1080 box at 0,0, a frame
      // 2500 by 900 at x -300 becomes 1920 by 900 at x 0. The minimum is applied last and may
      // exceed the box; std::max then keeps the upper bound of clamp from falling below the lower
      // one, which clamp requires.
      nw = std::max(std::min(uw, w), min_w);
      nh = std::max(std::min(uh, h), min_h);
      nx = std::clamp(x, left, std::max(left, right - nw));
      ny = std::clamp(y, top, std::max(top, bottom - nh));
    }
    p.width = static_cast<int>(nw);
    p.height = static_cast<int>(nh);
    p.position = {static_cast<int>(nx), static_cast<int>(ny)};
    return p;
  }
  // Lost off-screen: centre it on the monitor nearest to where it was.
  const int64_t cx = x + w / 2, cy = y + h / 2;
  const Monitor* best = nullptr;
  int64_t best_d = 0;
  for (const auto& m : monitors) {
    // Squared distance between centres is enough for comparing. The strict test below lets the
    // first of two equally near monitors win, and best is set because the list is not empty here.
    int64_t dx = int64_t(m.x) + m.width / 2 - cx, dy = int64_t(m.y) + m.height / 2 - cy;
    int64_t d = dx * dx + dy * dy;
    if (!best || d < best_d) best = &m, best_d = d;
  }
  const int64_t nw = std::max<int64_t>(std::min<int64_t>(best->width, w), min_w);
  const int64_t nh = std::max<int64_t>(std::min<int64_t>(best->height, h), min_h);
  p.width = static_cast<int>(nw);
  p.height = static_cast<int>(nh);
  // A 1200 by 800 frame on a 1920 by 1080 monitor at 0,0 lands at 360,140. When the minimum is
  // larger than the monitor the margin is negative and the frame overhangs both sides equally.
  p.position = {static_cast<int>(best->x + (best->width - nw) / 2), static_cast<int>(best->y + (best->height - nh) / 2)};
  return p;
}

void restore(fw::App& app) {
  auto& tracker = app.state<WindowStateTracker>();
  struct MarkRestored {
    WindowStateTracker& t;
    // Runs on every return below, early ones included. Until this store, flush and on_window_event
    // ignore the window, so an unfinished restore cannot overwrite the stored frame. The release
    // pairs with their acquire loads.
    ~MarkRestored() { t.restored.store(true, std::memory_order_release); }
  } mark{tracker};

  auto p = path(app);
  if (!p) return;
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0 || st.st_size > static_cast<off_t>(kMaxFileBytes)) return;
  auto text = fw::read_file(*p, kMaxFileBytes);
  if (!text) return;
  auto saved = parse(*text);
  if (!saved) return;
  {
    // Remembered as stored, before placing. If place has to alter the frame, a later flush sees
    // the difference and writes the new one.
    std::lock_guard lk(tracker.mu);
    tracker.saved = *saved;
  }

  auto windows = app.shared_state<fw::desktop::Windows>();
  if (!windows || !has_main_window(*windows)) return;
  double scale = 1.0;
  if (windows->geometry)
    if (auto g = windows->geometry(kMain)) scale = g->scale;
  std::vector<Monitor> monitors;
  if (auto screens = app.shared_state<fw::desktop::Screens>(); screens && screens->monitors)
    if (auto m = screens->monitors()) monitors = std::move(*m);

  // Size, position and maximizing are applied in that order, so the normal frame is in place
  // before the window is maximized. A step that fails is logged and the next is still tried.
  Placement pl = place(*saved, scale, monitors);
  if (auto s = windows->set_size(kMain, pl.width, pl.height); !s)
    zlog::warn(kTarget, "window_state: set_size 실패: {}", s.error());
  if (pl.position)
    if (auto s = windows->set_position(kMain, pl.position->first, pl.position->second); !s)
      zlog::warn(kTarget, "window_state: set_position 실패: {}", s.error());
  if (saved->maximized)
    if (auto s = windows->set_maximized(kMain, true); !s) zlog::warn(kTarget, "window_state: maximize 실패: {}", s.error());
}

void flush(fw::App& app) {
  auto& tracker = app.state<WindowStateTracker>();
  if (!tracker.restored.load(std::memory_order_acquire)) return;
  auto windows = app.shared_state<fw::desktop::Windows>();
  if (!windows || !windows->geometry || !has_main_window(*windows)) return;
  auto g = windows->geometry(kMain);
  if (!g) return;

  Saved next;
  {
    std::lock_guard lk(tracker.mu);
    // Neither state has a frame worth returning to, so the last stored one stays.
    if (g->minimized || g->fullscreen) return;
    if (g->maximized) {
      // A maximized window keeps its last normal frame, to return to.
      if (tracker.saved) next = *tracker.saved;
      else next = Saved{g->x, g->y, static_cast<uint32_t>(g->width), static_cast<uint32_t>(g->height), 0, false};
      next.maximized = true;
    } else {
      // A negative size would turn into a huge number in the unsigned fields.
      if (g->width <= 0 || g->height <= 0) return;
      next = Saved{g->x, g->y, static_cast<uint32_t>(g->width), static_cast<uint32_t>(g->height), 0, false};
    }
    const auto& old = tracker.saved;
    // Compared field by field because Saved's own equality includes saved_at, which is still 0 in
    // a frame just read from the window.
    if (old && old->x == next.x && old->y == next.y && old->w == next.w && old->h == next.h &&
        old->maximized == next.maximized)
      return;
    next.saved_at = fw::unix_seconds();
    tracker.saved = next;
  }
  // The lock is released by now, so window events do not wait for the disk.
  auto p = path(app);
  if (!p) return;
  if (auto s = layout_store::write_atomic(*p, to_json(next)); !s) zlog::warn(kTarget, "window_state: 저장 실패: {}", s.error());
}

// Body of the single background thread. It sleeps out the rest of the quiet period and looks
// again, so a long drag leads to a write once it pauses rather than one for each event.
void flusher(fw::App& app) {
  auto& tracker = app.state<WindowStateTracker>();
  for (;;) {
    std::chrono::steady_clock::duration elapsed;
    {
      std::lock_guard lk(tracker.mu);
      if (!tracker.dirty) {
        // Cleared under the lock: an event that comes after this sees the
        // flag down and starts a new flusher.
        tracker.flusher_running.store(false);
        return;
      }
      // A dirty mark without a time counts as already quiet, so the loop cannot wait on it
      // forever.
      elapsed = tracker.last_change ? std::chrono::steady_clock::now() - *tracker.last_change
                                    : std::chrono::steady_clock::duration(kQuietPeriod);
    }
    if (elapsed >= kQuietPeriod) {
      {
        std::lock_guard lk(tracker.mu);
        // Cleared before the write: a change marked while flush runs sets it again and gets
        // another pass.
        tracker.dirty = false;
      }
      flush(app);
    } else {
      // With the last change 200 ms ago this sleeps 300 ms. Changes made meanwhile move
      // last_change, and the next pass computes a new wait.
      std::this_thread::sleep_for(kQuietPeriod - elapsed);
    }
  }
}

}  // namespace window_state

namespace run {

void on_window_event(fw::App& app, fw::desktop::WindowEvent& ev) {
  using Kind = fw::desktop::WindowEvent::Kind;
  if (ev.label != "main") return;
  switch (ev.kind) {
    case Kind::Moved:
    case Kind::Resized: {
      auto& tracker = app.state<window_state::WindowStateTracker>();
      if (!tracker.restored.load(std::memory_order_acquire)) return;
      {
        std::lock_guard lk(tracker.mu);
        tracker.dirty = true;
        tracker.last_change = std::chrono::steady_clock::now();
      }
      // The mark is set before this exchange. A running flusher will therefore find it, while one
      // that has just given up has lowered the flag, and exactly one event gets false back and
      // starts the successor.
      if (!tracker.flusher_running.exchange(true)) {
        fw::App* a = &app;
        // The detached thread keeps a plain pointer, so the app object has to outlive it.
        fw::spawn_thread("window-state-flusher", [a] { window_state::flusher(*a); }).detach();
      }
      break;
    }
    case Kind::CloseRequested:
      // The close is held back here, and what happens next is left to quit_guard.
      ev.prevent_close = true;
      quit_guard::request(app);
      break;
    default:
      break;
  }
}

}  // namespace run

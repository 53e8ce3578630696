// The main window reopens where the user left it: its last normal frame is
// kept in memory, written to window-state.json half a second after the user
// stops moving or resizing the window (and again at exit), and applied at
// start, never smaller than the minimum size and never lost off-screen.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/desktop.h"
#include "framework/desktop_shell.h"

namespace window_state {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::window_state";
inline constexpr const char* kFileName = "window-state.json";
inline constexpr size_t kMaxFileBytes = 4096;
inline constexpr std::chrono::milliseconds kQuietPeriod{500};
// Logical pixels; multiplied by the scale factor.
inline constexpr int kMinWidth = 940;
inline constexpr int kMinHeight = 640;

// A frame as stored: outer position and inner size in physical pixels.
struct Saved {
  int32_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
  uint64_t saved_at = 0;  // seconds since 1970
  bool maximized = false;
  friend bool operator==(const Saved&, const Saved&) = default;
};

struct WindowStateTracker {
  std::mutex mu;  // guards saved, dirty and last_change
  std::optional<Saved> saved;
  bool dirty = false;
  std::optional<std::chrono::steady_clock::time_point> last_change;
  std::atomic<bool> flusher_running{false};
  std::atomic<bool> restored{false};
};

// The file in the application data directory; none when that is unknown.
std::optional<std::filesystem::path> path(fw::App& app);
// {"h","maximized","savedAt","w","x","y"}: compact, keys in this order.
std::string to_json(const Saved& s);
// The stored frame, or nothing when the text is not a usable one (missing,
// fractional or out-of-range x, y, w or h).
std::optional<Saved> parse(std::string_view text);

// Where a saved frame goes on the monitors there are now.
struct Placement {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;  // none: leave the position alone
};
Placement place(const Saved& s, double scale, const std::vector<fw::desktop::Monitor>& monitors);

// Reads the file and applies it to the main window; silent on every
// failure. Marks the tracker restored in every case.
void restore(fw::App& app);
// Writes the main window's frame when it changed since the last write.
void flush(fw::App& app);
// Writes once the window has been still for kQuietPeriod; ends when nothing
// is left to write.
void flusher(fw::App& app);

}  // namespace window_state

namespace run {
// Window events: moves and resizes of the main window start the flusher; its
// close button starts the quit handshake instead of closing it.
void on_window_event(fw::App& app, fw::desktop::WindowEvent& ev);
}  // namespace run

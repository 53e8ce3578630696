// The one interface through which screen sharing reaches the desktop: the
// two permissions, the displays and their bounds, capture, scaling, JPEG
// encoding and posting input. The session logic above it carries no
// platform calls; the pure helpers here (fitting, union, resampling and the
// event plan of an input action) are shared by every implementation.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace screen_remote {

struct Permissions {
  bool screen = false;  // the process may record the screen
  bool input = false;   // the process may post input events
  fw::Json to_json() const;
};

struct DisplayInfo {
  uint32_t id = 0;
  std::string name;
  bool main = false;
  double width = 0, height = 0;  // points
  fw::Json to_json() const;
};

// Global display points: origin at the top left of the main display, y down.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Rows of width × 4 bytes, top row first; each pixel blue, green, red and an
// ignored byte (32-bit little-endian BGRX).
struct Picture {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

struct Modifiers {
  bool command = false, shift = false, option = false, control = false;
  bool operator==(const Modifiers&) const = default;
};

struct ClickAction {
  uint8_t clicks = 1;  // 1 or 2
  bool right = false;
  double x = 0, y = 0;
};
struct DragAction {
  uint32_t duration = 300;  // milliseconds
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct ScrollAction {
  int32_t dx = 0, dy = 0;  // pixels
  std::optional<std::pair<double, double>> point;
};
struct TextAction {
  std::string text;  // UTF-8
};
struct KeyAction {
  uint16_t key_code = 0;  // the phone's virtual key code
  Modifiers modifiers;
};
using InputAction = std::variant<ClickAction, DragAction, ScrollAction, TextAction, KeyAction>;

// The operations, in the order of the interface's table. Used from several
// threads at once; implementations must allow that.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Permissions permissions() = 0;
  virtual fw::Result<std::vector<DisplayInfo>> displays() = 0;
  virtual fw::Result<Rect> bounds(uint32_t display_id) = 0;  // 0: all displays
  virtual bool locked() = 0;
  virtual fw::Result<Picture> grab(uint32_t display_id, uint32_t largest_edge) = 0;
  // grab into `out`, whose buffer an implementation may reuse from the last
  // grab; `out` is unspecified after an error.
  virtual fw::Status grab_into(uint32_t display_id, uint32_t largest_edge, Picture& out) {
    auto p = grab(display_id, largest_edge);
    if (!p) return fw::err(p.error());
    out = std::move(*p);
    return {};
  }
  virtual fw::Result<Picture> shrink(const Picture& picture, float factor) = 0;
  virtual fw::Result<std::vector<uint8_t>> encode(const Picture& picture, float quality) = 0;
  virtual fw::Status post(const InputAction& action) = 0;
};

// ---- pure helpers ------------------------------------------------------------

// w × h fitted so that its larger side is at most `largest_edge` (rounded half
// away from zero, at least 1); pictures never grow.
std::pair<uint32_t, uint32_t> fit_dims(uint32_t w, uint32_t h, uint32_t largest_edge);

// The smallest rectangle holding every rectangle of positive size; none when
// there is none.
std::optional<Rect> union_rect(const std::vector<Rect>& rects);

// The size a picture shrinks to by `factor` (32-bit float rounding, at least 1).
std::pair<uint32_t, uint32_t> shrunk_dims(uint32_t w, uint32_t h, float factor);

// Resamples BGRX pixels to dw × dh by area averaging: every output pixel is
// the mean of the source area it covers, rounded half up; the fourth byte of
// each output pixel is 255.
Picture resample(const uint8_t* pixels, uint32_t w, uint32_t h, size_t stride, uint32_t dw, uint32_t dh);
// The same into `out`, whose buffer is kept when it already has the size, so
// that a caller resampling frame after frame touches no fresh memory.
void resample_into(const uint8_t* pixels, uint32_t w, uint32_t h, size_t stride, uint32_t dw, uint32_t dh, Picture& out);

// One display's capture for compose_displays: its bounds in points and its
// picture (possibly of a higher density than one pixel per point).
struct DisplayImage {
  Rect bounds;
  Picture picture;
};

// All displays in one picture: the union of their bounds at the highest
// density among them (at least 1), fitted to `largest_edge`, black where no
// display covers. None when no display has a positive size.
std::optional<Picture> compose_displays(const std::vector<DisplayImage>& displays, uint32_t largest_edge);

// One low-level step of posting an action.
struct InputEvent {
  enum class Kind { Move, Down, Up, Dragged, Scroll, KeyDown, KeyUp, Text, Wait };
  Kind kind = Kind::Wait;
  double x = 0, y = 0;
  bool right = false;        // Down/Up: the secondary button
  uint8_t click_count = 0;   // Down/Up/Dragged
  int32_t dx = 0, dy = 0;    // Scroll
  uint16_t key_code = 0;     // KeyDown/KeyUp
  Modifiers modifiers;       // KeyDown/KeyUp
  std::u16string text;       // Text: one chunk
  uint32_t wait_ms = 0;      // Wait
};

// The steps and pauses that perform `action`, in order.
std::vector<InputEvent> plan_input(const InputAction& action);

// A text cut into chunks of at most `units` UTF-16 code units, never
// splitting a character (one outside the Basic Multilingual Plane counts 2).
std::vector<std::u16string> utf16_chunks(std::string_view utf8, size_t units);

// The desktop's own back end: X11 (screen grabs through the shared-memory
// extension, monitors through RandR, input through XTEST, JPEG through
// libjpeg-turbo). The display is the one DISPLAY names, opened on first use.
std::shared_ptr<Backend> make_desktop_backend();

}  // namespace screen_remote

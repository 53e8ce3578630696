// One fuzz input for the remote input parser, shared by the libFuzzer target
// and the corpus test of the normal build. The first byte picks the shared
// area (one display at the origin, a union of displays starting at negative
// coordinates, or an area without size); the rest is the input object's JSON
// text. Whatever the parser accepts must lie inside the area and within the
// limits of its kind, and must plan into a bounded list of steps. Returns ""
// when every property held, otherwise what broke.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "platform/screen_backend.h"
#include "remote/screen_remote.h"

namespace screen_remote::fuzz {

inline bool inside(const Rect& r, double x, double y) {
  return std::isfinite(x) && std::isfinite(y) && x >= r.x && y >= r.y && x <= r.x + r.width - 1 + 1e-9 &&
         y <= r.y + r.height - 1 + 1e-9;
}

inline std::string check_action(const InputAction& action, const Rect& r) {
  if (const auto* c = std::get_if<ClickAction>(&action)) {
    if (c->clicks != 1 && c->clicks != 2) return "click count out of range";
    if (!inside(r, c->x, c->y)) return "click outside the shared area";
  } else if (const auto* d = std::get_if<DragAction>(&action)) {
    if (d->duration < 50 || d->duration > 3000) return "drag duration out of range";
    if (!inside(r, d->x0, d->y0) || !inside(r, d->x1, d->y1)) return "drag outside the shared area";
  } else if (const auto* s = std::get_if<ScrollAction>(&action)) {
    if (std::abs(int64_t{s->dx}) > 2000 || std::abs(int64_t{s->dy}) > 2000) return "scroll out of range";
    if (s->point && !inside(r, s->point->first, s->point->second)) return "scroll point outside the shared area";
  } else if (const auto* k = std::get_if<KeyAction>(&action)) {
    static constexpr uint16_t kLetters[] = {0, 1, 3, 6, 7, 8, 9, 15, 37};
    static constexpr uint16_t kOthers[] = {36, 48, 49, 51, 53, 115, 116, 117, 119, 121, 123, 124, 125, 126};
    const bool letter = std::find(std::begin(kLetters), std::end(kLetters), k->key_code) != std::end(kLetters);
    const bool other = std::find(std::begin(kOthers), std::end(kOthers), k->key_code) != std::end(kOthers);
    if (!letter && !other) return "a key outside the table";
    const auto& m = k->modifiers;
    if (letter && (!m.command || m.option || m.control)) return "a letter without command, or with alt or ctrl";
    if (k->key_code == 53 && (m.command || m.shift || m.option || m.control)) return "esc with a modifier";
  } else if (const auto* t = std::get_if<TextAction>(&action)) {
    if (auto st = validate_text(t->text); !st) return "a text that validate_text refuses was accepted";
  }
  const auto steps = plan_input(action);
  if (steps.size() > 1200) return "an action planned into " + std::to_string(steps.size()) + " steps";
  uint64_t waited = 0;
  for (const auto& e : steps) {
    waited += e.wait_ms;
    if (e.kind == InputEvent::Kind::Text && (e.text.empty() || e.text.size() > 16)) return "a text chunk out of range";
  }
  if (waited > 10'000) return "an action waits " + std::to_string(waited) + " ms";
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  static const Rect kAreas[] = {{0, 0, 1440, 900}, {-1920, -200, 3360, 1280}, {0, 0, 0, 0}};
  const Rect& rect = kAreas[data[0] % 3];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fw::Json input = fw::Json::parse(text, nullptr, false);
  if (input.is_discarded()) return "";
  auto parsed = parse_input(input, rect);
  if (!parsed) return parsed.error().empty() ? "a refusal without a reason" : "";
  if (!(rect.width > 0) && !std::holds_alternative<ControlSwitch>(*parsed)) {
    const auto& a = std::get<InputAction>(*parsed);
    if (std::holds_alternative<ClickAction>(a) || std::holds_alternative<DragAction>(a))
      return "a point accepted on an area without size";
  }
  if (const auto* action = std::get_if<InputAction>(&*parsed)) return check_action(*action, rect);
  return "";
}

}  // namespace screen_remote::fuzz

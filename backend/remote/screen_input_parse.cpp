// Remote input requests checked strictly and turned into input actions in
// global display points. Pure functions: the command that posts them is in
// screen_input.cpp.
#include <algorithm>
#include <cmath>
#include <limits>

#include "remote/screen_remote.h"

namespace screen_remote {
namespace {

constexpr const char* kNoNumber = "숫자 필드가 없습니다";

// Unicode scalar values of a UTF-8 text (JSON texts arrive valid).
std::u32string scalars(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; a byte that fits no pattern counts as one character. For ED
    // 95 9C the length is 3, and 0xD, 0x15 and 0x1C combine to U+D55C.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps s[i + k] in
    // range.
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// A non-object and an absent key both give null, so callers need one test for either. A key whose
// value is JSON null still gives a pointer and is left to the caller's type check.
const fw::Json* member(const fw::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

fw::Result<double> num(const fw::Json& obj, const char* key) {
  const fw::Json* v = member(obj, key);
  if (!v || !v->is_number()) return fw::err(kNoNumber);
  return v->get<double>();
}

// Turns a position given as fractions of the display into global points. With a rect at x 1440 and
// width 1920, an x of 0.5 becomes 1440 + 960 = 2400.
fw::Result<std::pair<double, double>> xy(const fw::Json& obj, const Rect& rect) {
  auto x = num(obj, "x");
  if (!x) return fw::err(x.error());
  auto y = num(obj, "y");
  if (!y) return fw::err(y.error());
  auto inside = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
  if (!inside(*x) || !inside(*y)) return fw::err("좌표가 화면 밖입니다");
  // Written as a negated comparison so that a NaN size is refused along with zero and negative
  // ones.
  if (!(rect.width > 0) || !(rect.height > 0)) return fw::err("화면 크기를 알 수 없습니다");
  // The far edge belongs to the next display or to none, so the offset stops one point short: x =
  // 1 on a width of 1920 gives 1919. The outer max keeps a display narrower than one point from
  // producing a negative offset.
  return std::pair<double, double>{rect.x + std::max(0.0, std::min(*x * rect.width, rect.width - 1)),
                                   rect.y + std::max(0.0, std::min(*y * rect.height, rect.height - 1))};
}

// An absent list means no modifiers. Repeated names are harmless but count towards the limit of
// four, and an element that is not a string becomes an empty name, which ends in the
// unknown-modifier error.
fw::Result<Modifiers> parse_mods(const fw::Json* value) {
  Modifiers m;
  if (!value) return m;
  if (!value->is_array()) return fw::err("mods 는 배열입니다");
  if (value->size() > 4) return fw::err("mods 가 너무 많습니다");
  for (const auto& e : *value) {
    const std::string name = e.is_string() ? e.get<std::string>() : std::string();
    if (name == "cmd") m.command = true;
    else if (name == "shift") m.shift = true;
    else if (name == "alt") m.option = true;
    else if (name == "ctrl") m.control = true;
    else return fw::err("알 수 없는 수정키입니다");
  }
  return m;
}

// An allow list: a name found in none of the tables is refused. Names are compared exactly, so the
// caller lower-cases them first.
fw::Result<uint16_t> key_spec(std::string_view name, const Modifiers& mods) {
  constexpr const char* kRefused = "허용되지 않은 키입니다";
  struct Letter {
    const char* name;
    uint16_t code;
  };
  static const Letter kLetters[] = {{"a", 0}, {"s", 1}, {"f", 3}, {"z", 6}, {"x", 7},
                                    {"c", 8}, {"v", 9}, {"r", 15}, {"l", 37}};
  for (const auto& l : kLetters) {
    if (name != l.name) continue;
    // Letters are accepted as shortcuts only: command is required, shift may join it, and option
    // or control refuses the key. Plain letters are sent as text instead.
    if (!mods.command || mods.option || mods.control) return fw::err("글자 키는 ⌘ 와 함께만 보낼 수 있습니다");
    return l.code;
  }
  const bool none = !mods.command && !mods.shift && !mods.option && !mods.control;
  if (name == "space") {
    if (none || (mods.command && !mods.shift && !mods.option && !mods.control)) return uint16_t{49};
    return fw::err(kRefused);
  }
  if (name == "esc") {
    if (none) return uint16_t{53};
    return fw::err(kRefused);
  }
  struct Any {
    const char* name;
    uint16_t code;
  };
  // These keys take every combination of modifiers, unlike space, which allows none or command
  // alone, and esc, which allows none.
  static const Any kAny[] = {{"enter", 36},    {"tab", 48},     {"backspace", 51}, {"home", 115},
                             {"pageup", 116},  {"delete", 117}, {"end", 119},      {"pagedown", 121},
                             {"left", 123},    {"right", 124},  {"down", 125},     {"up", 126}};
  for (const auto& k : kAny)
    if (name == k.name) return k.code;
  return fw::err(kRefused);
}

fw::Status validate_text(std::string_view text) {
  const auto chars = scalars(text);
  if (chars.empty()) return fw::err("빈 글입니다");
  // The limit counts characters, not bytes: 500 Hangul syllables take 1500 bytes and still pass.
  if (chars.size() > 500) return fw::err("한 번에 500자까지 보낼 수 있습니다");
  for (char32_t c : chars)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fw::err("제어문자는 보낼 수 없습니다 — 줄바꿈은 enter 키를 쓰세요");
  return {};
}

// The first fault found ends the parse with its message, so a result is always complete. Members
// that a kind does not use are ignored.
fw::Result<ParsedInput> parse_input(const fw::Json& input, const Rect& rect) {
  const fw::Json* type = member(input, "type");
  if (!type || !type->is_string()) return fw::err("type 이 없습니다");
  const std::string kind = type->get<std::string>();
  if (kind == "tap" || kind == "double_tap" || kind == "long_press") {
    auto p = xy(input, rect);
    if (!p) return fw::err(p.error());
    ClickAction c;
    c.clicks = kind == "double_tap" ? 2 : 1;
    // A long press is a single click of the right button; only double_tap raises the click count.
    c.right = kind == "long_press";
    c.x = p->first;
    c.y = p->second;
    return ParsedInput(InputAction(c));
  }
  if (kind == "drag") {
    const fw::Json* from = member(input, "from");
    if (!from) return fw::err("from 이 없습니다");
    const fw::Json* to = member(input, "to");
    if (!to) return fw::err("to 가 없습니다");
    DragAction d;
    d.duration = 300;
    if (const fw::Json* ms = member(input, "ms")) {
      // The value is clamped, not refused: 10 becomes 50 and 10000 becomes 3000. The second branch
      // covers integers stored as signed; a negative, fractional or non-numeric ms leaves the
      // default of 300.
      if (ms->is_number_unsigned()) d.duration = static_cast<uint32_t>(std::clamp<uint64_t>(ms->get<uint64_t>(), 50, 3000));
      else if (ms->is_number_integer() && ms->get<int64_t>() >= 0)
        d.duration = static_cast<uint32_t>(std::clamp<int64_t>(ms->get<int64_t>(), 50, 3000));
    }
    auto a = xy(*from, rect);
    if (!a) return fw::err(a.error());
    auto b = xy(*to, rect);
    if (!b) return fw::err(b.error());
    d.x0 = a->first;
    d.y0 = a->second;
    d.x1 = b->first;
    d.y1 = b->second;
    return ParsedInput(InputAction(d));
  }
  if (kind == "scroll") {
    auto dx = num(input, "dx");
    if (!dx) return fw::err(dx.error());
    auto dy = num(input, "dy");
    if (!dy) return fw::err(dy.error());
    // The range test comes before the conversion to int32_t below, which is undefined for NaN,
    // infinities and values that do not fit.
    auto out_of_range = [](double v) { return !std::isfinite(v) || std::abs(v) > 2000; };
    if (out_of_range(*dx) || out_of_range(*dy)) return fw::err("스크롤 값이 범위 밖입니다");
    ScrollAction s;
    s.dx = static_cast<int32_t>(std::round(*dx));
    s.dy = static_cast<int32_t>(std::round(*dy));
    // A scroll may come without a position, but one coordinate alone is an error, because xy
    // requires both.
    if (member(input, "x") || member(input, "y")) {
      auto p = xy(input, rect);
      if (!p) return fw::err(p.error());
      s.point = *p;
    }
    return ParsedInput(InputAction(s));
  }
  if (kind == "key") {
    const fw::Json* name = member(input, "name");
    if (!name || !name->is_string()) return fw::err("name 이 없습니다");
    auto mods = parse_mods(member(input, "mods"));
    if (!mods) return fw::err(mods.error());
    std::string lower = name->get<std::string>();
    // Lower-casing lets "Enter" or "C" match the tables; only ASCII letters change.
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    auto code = key_spec(lower, *mods);
    if (!code) return fw::err(code.error());
    return ParsedInput(InputAction(KeyAction{*code, *mods}));
  }
  if (kind == "text") {
    const fw::Json* s = member(input, "s");
    if (!s || !s->is_string()) return fw::err("s 가 없습니다");
    if (auto st = validate_text(s->get_ref<const std::string&>()); !st) return fw::err(st.error());
    return ParsedInput(InputAction(TextAction{s->get<std::string>()}));
  }
  if (kind == "control") {
    const fw::Json* on = member(input, "on");
    if (!on || !on->is_boolean()) return fw::err("on 이 없습니다");
    // Not an InputAction: the switch never reaches the back end's post, and the calling command
    // applies it to the session.
    return ParsedInput(ControlSwitch{on->get<bool>()});
  }
  return fw::err("알 수 없는 입력 종류입니다");
}

}  // namespace screen_remote

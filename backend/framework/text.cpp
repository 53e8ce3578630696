/*
 * Steps through UTF-8 with one checker, utf8_seq, so that validating, lossy decoding and cutting
 * at a byte limit agree on where a character ends. Those loops advance by its return value for a
 * valid sequence and, unless they stop there, by `bad` for an invalid one, so they always move at
 * least one byte. Questions about kinds of characters go to ICU's property lookups, on which the
 * joiner and nothing-to-see checks are built. Nothing is kept between calls.
 */
#include "framework/text.h"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>

namespace text {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to how many
// bytes form the maximal invalid prefix to replace.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  unsigned char c = s[i];
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // These bounds apply to the second byte only. The narrowed ranges refuse overlong forms (after
  // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = s[i + k];
    if (b < lo || b > hi) return 0;
    lo = 0x80, hi = 0xBF;
    // Counts the bytes accepted so far: E2 82 41 fails at the third byte with `bad` at 2, so the
    // pair becomes one replacement and 41 is read afresh as 'A'.
    bad = k + 1;
  }
  return need + 1;
}

bool has(char32_t c, UProperty p) { return u_hasBinaryProperty(static_cast<UChar32>(c), p); }
uint32_t category_mask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

// A letter that shows (the Hangul fillers are letters that do not) or an
// emoji: what a joiner may stand between.
bool joinable(char32_t c) {
  if (has(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return true;
  return (category_mask(c) & U_GC_L_MASK) && !has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// What may come between a letter or emoji and the joiner after it: marks
// (variation selectors and viramas among them) and emoji skin-tone modifiers.
bool clings(char32_t c) { return (category_mask(c) & U_GC_M_MASK) || has(c, UCHAR_EMOJI_MODIFIER); }

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 1;
    size_t len = utf8_seq(s, i, bad);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    size_t len = utf8_seq(s, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string take_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = text[i];
    // The lead byte alone gives the length, which holds only for valid UTF-8. A sequence cut off
    // at the end would push `i` past the text, hence the clamp below.
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

size_t char_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s.size();
  size_t i = 0;
  while (i < max_bytes) {
    size_t bad = 1;
    size_t len = utf8_seq(s, i, bad);
    // An invalid byte is a character of its own; a valid sequence that does
    // not fit stays whole for the next piece.
    size_t step = len ? len : bad;
    // For "a" followed by a three-byte character and a limit of 3, the second step would reach 4,
    // so the result is 1.
    if (i + step > max_bytes) break;
    i += step;
  }
  return i;
}

size_t next_char_start(std::string_view s, size_t i) {
  while (i < s.size() && is_continuation(s[i])) ++i;
  return std::min(i, s.size());
}

std::u32string decode_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 1;
    size_t len = utf8_seq(s, i, bad);
    if (!len) {
      out += U'\uFFFD';
      i += bad;
      continue;
    }
    auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    // The lead byte's payload shrinks as the sequence grows: the mask is 0x1F for two bytes, 0x0F
    // for three and 0x07 for four.
    char32_t c = len == 1 ? b(0) : b(0) & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (b(k) & 0x3F);
    out += c;
    i += len;
  }
  return out;
}

std::u32string trim_white_space(std::u32string_view chars) {
  size_t b = 0, e = chars.size();
  while (b < e && is_white_space(chars[b])) ++b;
  while (e > b && is_white_space(chars[e - 1])) --e;
  return std::u32string(chars.substr(b, e - b));
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool parse_u32(std::string_view s, uint32_t& out) {
  // Only one '+' is removed; from_chars takes no plus sign itself, so "++5" fails.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end check refuses trailing text such as "12x", although `out` has been written by then.
  return ec == std::errc() && p == s.data() + s.size();
}

bool is_control_or_format(char32_t c) {
  if (is_control(c)) return true;
  // The first format character is U+00AD, so lower values need no ICU lookup.
  if (c < 0xA0) return false;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool joins(std::u32string_view chars, size_t i) {
  if (i >= chars.size() || !is_joiner(chars[i])) return false;
  if (i + 1 >= chars.size() || !joinable(chars[i + 1])) return false;
  // Walks back over marks and modifiers; afterwards chars[j - 1] is the candidate letter or emoji.
  // With more than kMaxJoinReach of them, it stops on a mark, which is not joinable, and the
  // answer is false.
  size_t j = i;
  while (j > 0 && i - j < kMaxJoinReach && clings(chars[j - 1])) --j;
  return j > 0 && joinable(chars[j - 1]);
}

bool is_line_or_paragraph_separator(char32_t c) {
  return category_mask(c) & (U_GC_ZL_MASK | U_GC_ZP_MASK);
}

bool shows_nothing(std::u32string_view chars) {
  for (char32_t c : chars) {
    if (c == 0x2800) continue;  // BRAILLE PATTERN BLANK: a symbol, drawn as empty space
    if (is_control(c) || has(c, UCHAR_WHITE_SPACE) || has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    // Marks can be skipped because any visible base character before or after them ends the loop
    // with false.
    if (category_mask(c) & (U_GC_CF_MASK | U_GC_M_MASK)) continue;
    return false;
  }
  return true;
}

}  // namespace text

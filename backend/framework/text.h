// UTF-8 text shared by every folder: checking, lossy decoding and cutting at a
// character boundary. One set of rules: a sequence is valid when it is the
// shortest form of a scalar value (no surrogates, nothing above U+10FFFF);
// each maximal invalid prefix becomes one U+FFFD.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

bool is_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence (its maximal invalid
// prefix) with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first `n` characters (Unicode scalar values) of valid UTF-8 text.
std::string take_chars(std::string_view text, size_t n);

// The length of the longest prefix of `bytes` that is at most `max_bytes`
// long and does not end inside a UTF-8 sequence (an incomplete sequence at
// the end is left for the next piece; invalid bytes count as one character).
size_t char_boundary(std::string_view bytes, size_t max_bytes);

// Whether a byte continues a UTF-8 sequence (10xxxxxx) instead of starting one.
constexpr bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first offset at or after `i` that is not a continuation byte (at most
// bytes.size()): where a cut from the front keeps whole characters.
size_t next_char_start(std::string_view bytes, size_t i);

// The characters (Unicode scalar values) of bytes read as UTF-8, each
// invalid sequence (its maximal invalid prefix) read as one U+FFFD.
std::u32string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of a character; a surrogate or a value above
// U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Unicode's White_Space characters.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Control characters (C0 and C1).
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
// Characters that change how a text reads without showing themselves:
// controls, and Unicode's format characters (category Cf: zero-width
// spaces and joiners, direction marks, bidirectional embeddings, overrides
// and isolates, the byte-order mark, the soft hyphen, ...). A one-line text
// that leaves the machine or names a peer carries none of them.
bool is_control_or_format(char32_t c);

// What a short one-line text (a name) shows a person, by the Unicode
// properties of the linked ICU.

// U+200C ZERO WIDTH NON-JOINER and U+200D ZERO WIDTH JOINER.
constexpr bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }

// How many marks and modifiers a joiner looks back over for its letter or
// emoji; a longer run is not a name's (and would make a long text costly).
inline constexpr size_t kMaxJoinReach = 32;

// Whether the joiner at chars[i] stands between two characters it works
// on: a letter or an emoji before it (its marks, modifiers and variation
// selectors in between), a letter or an emoji right after it. "👩‍💻" and a
// Persian name with U+200C hold such joiners; one at either end does not.
bool joins(std::u32string_view chars, size_t i);

// The line and paragraph separators (U+2028, U+2029): a name holding one
// shows on two lines.
bool is_line_or_paragraph_separator(char32_t c);

// Whether the characters draw nothing a person could read: each is white
// space, a control or format character, a default-ignorable code point
// (variation selectors, the combining grapheme joiner, the Hangul fillers,
// ...), a combining mark (with nothing visible to sit on, since nothing
// else is), or the blank Braille pattern. The empty text is one of them.
bool shows_nothing(std::u32string_view chars);

// The characters without the white space at both ends.
std::u32string trim_white_space(std::u32string_view chars);

// A decimal number that fits in 32 bits, with an optional leading '+' and
// nothing else around it (the form /proc and lock file names use).
bool parse_u32(std::string_view s, uint32_t& out);

// The text with &, <, > and " written as entities: safe inside markup text
// and double-quoted attributes.
std::string xml_escape(std::string_view text);

}  // namespace text

namespace fw {
using text::is_utf8;
using text::lossy_utf8;
}  // namespace fw

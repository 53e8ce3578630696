// Code points, UTF-8 and percent-encoding: the pieces the host parser, the
// IDNA step and the state machine all read text with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace url::detail {

constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8, replacing each maximal invalid subsequence by U+FFFD the
// way a browser's decoder does, so malformed input still has one reading.
std::u32string utf8_decode(std::string_view s);
void utf8_append(std::string& out, char32_t cp);
std::string utf8_encode(std::u32string_view s);
// Re-reads bytes as UTF-8 so that invalid sequences become U+FFFD.
std::string utf8_sanitize(std::string_view s);

inline bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool is_forbidden_host_char(char32_t c);
bool is_forbidden_domain_char(char32_t c);

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// Appends `c` to `out`, as its UTF-8 bytes escaped when `set` holds it.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);

std::vector<std::u32string> split(std::u32string_view s, char32_t sep);

}  // namespace url::detail

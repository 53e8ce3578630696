// Cleaning short texts that other programs wrote (names, aliases) before the
// front end shows them. Inputs are UTF-8; a byte that starts no valid
// sequence counts as one character of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// The code point at s[i] and, in `len`, how many bytes it takes.
uint32_t code_point_at(std::string_view s, size_t i, size_t& len);

// U+0000..U+001F and U+007F..U+009F.
bool is_control_char(uint32_t cp);
// Unicode White_Space.
bool is_white_space(uint32_t cp);

// Without control characters, cut to its first `max_chars` characters.
std::string drop_controls(std::string_view s, size_t max_chars = SIZE_MAX);
// Without white space at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace terminal

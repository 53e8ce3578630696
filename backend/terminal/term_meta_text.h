// Small text and JSON helpers shared by the foreground-agent detector: the
// agents' files are written by other programs, so every byte and every key is
// treated as untrusted.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace term_meta {

// Decodes bytes as UTF-8, replacing each invalid sequence (its maximal invalid
// prefix) with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);

// The first `n` characters (Unicode scalar values) of valid UTF-8 text.
std::string take_chars(std::string_view text, size_t n);

// Parses one JSON value and fails when any object holds a key twice (the
// standard reader silently keeps the last). Failure texts follow the JSON
// reader's wording ("duplicate field `kind`").
fw::Result<fw::Json> parse_json_unique_keys(std::string_view text);

// "integer `5`", "string \"x\"", "map", ... for "invalid type" texts.
std::string describe_json(const fw::Json& v);

}  // namespace term_meta

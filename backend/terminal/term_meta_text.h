// Small text and JSON helpers shared by the foreground-agent detector: the
// agents' files are written by other programs, so every byte and every key is
// treated as untrusted.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/text.h"
#include "framework/result.h"

namespace term_meta {

// The framework's UTF-8 rules (framework/text.h).
using text::is_utf8;
using text::lossy_utf8;
using text::take_chars;

// Parses one JSON value and fails when any object holds a key twice (the
// standard reader silently keeps the last). Failure texts follow the JSON
// reader's wording ("duplicate field `kind`").
fw::Result<fw::Json> parse_json_unique_keys(std::string_view text);

// "integer `5`", "string \"x\"", "map", ... for "invalid type" texts.
std::string describe_json(const fw::Json& v);

}  // namespace term_meta

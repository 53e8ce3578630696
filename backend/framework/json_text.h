// JSON text of a value, written once and fast: strings that need no escaping
// (Base64, identifiers, plain ASCII) are copied as they are instead of going
// through the per-character escaper; invalid UTF-8 is replaced, never fatal.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "framework/json.h"

namespace fw {

// Appends the compact JSON text of `v` to `out`.
void append_json(std::string& out, const Json& v);
std::string json_text(const Json& v);

// Whether the JSON text `text` opens more than `limit` arrays or objects
// inside one another, counted without recursion and without parsing, so it
// can run before a parser that a deep enough text would exhaust.
bool json_nested_deeper_than(std::string_view text, size_t limit);

}  // namespace fw

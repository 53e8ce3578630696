// JSON text of a value, written once and fast: runs of characters that need
// no escaping are copied whole instead of going through the library's
// per-character escaper; invalid UTF-8 is replaced, never fatal. The text is
// byte for byte what the library's dump() writes for well-formed strings.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "framework/json.h"

namespace fw {

// Appends the compact JSON text of `v` to `out`.
void append_json(std::string& out, const Json& v);
std::string json_text(const Json& v);

// The value of the JSON text `text`, discarded (is_discarded()) when it is
// not one: the value nlohmann's Json::parse(text, nullptr, false) gives,
// with large strings read at copying speed.
Json parse_json(std::string_view text);

// Whether the JSON text `text` opens more than `limit` arrays or objects
// inside one another, counted without recursion and without parsing, so it
// can run before a parser that a deep enough text would exhaust.
bool json_nested_deeper_than(std::string_view text, size_t limit);

}  // namespace fw

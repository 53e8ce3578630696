// JSON text of a value, written once and fast: strings that need no escaping
// (Base64, identifiers, plain ASCII) are copied as they are instead of going
// through the per-character escaper; invalid UTF-8 is replaced, never fatal.
#pragma once
#include <string>

#include "framework/json.h"

namespace fw {

// Appends the compact JSON text of `v` to `out`.
void append_json(std::string& out, const Json& v);
std::string json_text(const Json& v);

}  // namespace fw

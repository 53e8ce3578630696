// A JSON reader for files whose meaning must not depend on which copy of a
// repeated key a reader happens to keep: a repeated key in any object, or
// anything but white space after the value, is an error.
#pragma once
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace strict_json {

// The parsed value, or the reader's error text.
fw::Result<fw::Json> parse(std::string_view text);

}  // namespace strict_json

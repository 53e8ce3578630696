// A JSON reader for files whose meaning must not depend on which copy of a
// repeated key a reader happens to keep: a repeated key in any object, or
// anything but white space after the value, is an error.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace strict_json {

// The parsed value, or the reader's error text.
fw::Result<fw::Json> parse(std::string_view text);

// Where an object is a map from free keys to entries (not a record with
// named members), a repeated key may simply replace the earlier entry, as
// a map insert would. `is_map` is given the object's path: the member names
// from the top down, with "*" for an element of an array.
struct Options {
  std::function<bool(const std::vector<std::string>& path)> is_map;
};
fw::Result<fw::Json> parse(std::string_view text, const Options& options);
// The same reading into a JSON value whose objects are sorted maps: for large
// files with many keys per object, where an insertion-ordered object (a list
// searched on every insert) would make reading quadratic.
fw::Result<nlohmann::json> parse_sorted(std::string_view text, const Options& options);

}  // namespace strict_json

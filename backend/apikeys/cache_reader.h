// Reads api-cost-cache.json in one pass straight into its records, with no
// JSON document in between: the cache holds a day entry per scope and day,
// and the spend page reads it on every request.
#pragma once
#include <optional>
#include <string_view>

#include "apikeys/spend_files.h"

namespace api_cost {

// The cache, or none when the text breaks any rule of the file: not JSON,
// text after the object, a wrong type, a required member missing, a member
// repeated within one record. A day repeated within one scope keeps the
// later amount; members with other names are ignored at every level.
std::optional<Cache> parse_cache(std::string_view text);

}  // namespace api_cost

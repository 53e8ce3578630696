// A reader for XML property lists: the value as JSON, the way a property-list
// to JSON conversion gives it (dict → object, array → array, string, integer,
// real, true/false). Dates and data have no JSON form, so a list holding one
// is refused, as is a binary property list.
#pragma once
#include <optional>
#include <string_view>

#include "framework/json.h"

namespace plist_xml {

std::optional<fw::Json> parse(std::string_view text);

}  // namespace plist_xml

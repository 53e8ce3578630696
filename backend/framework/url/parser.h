// The basic URL parser's state machine, one code point at a time, without
// the setter overrides (nothing here changes one piece of a parsed URL).
#pragma once

#include <optional>
#include <string>

#include "framework/url/url.h"

namespace url::detail {

// `input` is already stripped of surrounding C0 controls and spaces and of
// every tab and newline. No value when it is not a URL.
std::optional<Url> run_parser(std::u32string input, const Url* base);

bool special_scheme(std::string_view scheme);

}  // namespace url::detail

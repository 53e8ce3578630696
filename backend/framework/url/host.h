// Host parsing: IPv6 in brackets, opaque hosts of non-special schemes, and
// domains, which go through IDNA and come out as IPv4 addresses when their
// last label is a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// `opaque` is true for schemes that are not special. No value when the
// text is not a valid host. IPv6 comes back in brackets, IPv4 dotted.
std::optional<std::string> parse_host(std::u32string_view in, bool opaque);

}  // namespace url::detail

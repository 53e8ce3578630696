// Domain to ASCII: the UTS #46 processing browsers apply to host names
// (non-transitional, bidi and joiner checks on, no STD3 or DNS length rules),
// followed by the refusal of code points no domain may hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// `domain` is the host text after percent-decoding. No value when the name
// is refused; otherwise lower-case ASCII, non-ASCII labels as "xn--" labels.
std::optional<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace url::detail

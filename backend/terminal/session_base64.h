// Standard Base64 (RFC 4648: "+" and "/", "=" padding), the form raw terminal
// bytes take on the command bridge and in events.
#pragma once
#include <string>
#include <string_view>

#include "framework/result.h"

namespace terminal {

std::string base64_encode(std::string_view bytes);

// Strict decoding: padding is required, and the unused low bits of the last
// character must be zero, so every byte string has exactly one accepted
// text. The failure describes the first fault ("Invalid symbol 33, offset 4.").
fw::Result<std::string> base64_decode(std::string_view text);

}  // namespace terminal

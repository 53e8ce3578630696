// Shortens and redacts a text before it leaves the machine.
#pragma once
#include <string>
#include <string_view>

namespace phone_push {

// First line only; empty when it looks like it carries a secret; otherwise
// its harmless words joined by single spaces, cut after `limit` characters.
std::string sanitize(std::string_view text, size_t limit);

}  // namespace phone_push

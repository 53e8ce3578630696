// Shortens and redacts a text before it leaves the machine.
#pragma once
#include <string>
#include <string_view>

namespace phone_push {

// First line only, without control and format characters (removed before
// any test, so none can hide a marker); empty when it looks like it carries a
// secret; otherwise its harmless words joined by single spaces, cut after `limit` characters.
std::string sanitize(std::string_view text, size_t limit);

// Mostly Latin script: at least 20 ASCII letters, and Hangul syllables less
// than a quarter of the letters and syllables together. Previews written in
// English are left out of notifications.
bool english_line(std::string_view text);

}  // namespace phone_push

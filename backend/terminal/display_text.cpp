#include "terminal/display_text.h"

namespace terminal {

uint32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  len = 1;
  if (n == 1 || i + n > s.size()) return c;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = n;
  return cp;
}

bool is_control_char(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string drop_controls(std::string_view s, size_t max_chars) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0, len = 0; i < s.size() && kept < max_chars; i += len) {
    uint32_t cp = code_point_at(s, i, len);
    if (is_control_char(cp)) continue;
    out.append(s.substr(i, len));
    ++kept;
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0, end = 0;
  bool any = false;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    uint32_t cp = code_point_at(s, i, len);
    if (is_white_space(cp)) continue;
    if (!any) begin = i, any = true;
    end = i + len;
  }
  return any ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace terminal

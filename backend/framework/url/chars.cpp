/*
 * Converts text between UTF-8 bytes and code points, and sorts code points by whether a host may
 * hold them or a URL part must escape them. Decoding never fails: malformed bytes become U+FFFD,
 * so later steps work on whole code points. Percent-encoding goes back through the UTF-8 encoder
 * and escapes the resulting bytes one at a time. The functions share no mutable state and can be
 * called in any order.
 */
#include "framework/url/chars.h"

#include <cstring>

namespace url::detail {

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  // Each pass consumes at least one byte and emits one code point, so the byte count is an upper
  // bound.
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the replacement
    // branch, as do stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      // The narrowed bounds apply to the second byte only: E0 and F0 refuse overlong forms, and F4
      // stops at U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < need; ++k) {
      if (i >= n) {
        ok = false;
        break;
      }
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < lo || c > hi) {
        // The offending byte is not consumed, so the outer loop reads it again as a lead: E2 82 41
        // gives U+FFFD, then 'A'.
        ok = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++i;
    }
    out.push_back(ok ? cp : kReplacement);
  }
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

std::string utf8_sanitize(std::string_view s) { return utf8_encode(utf8_decode(s)); }

bool is_forbidden_host_char(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/':
    case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char32_t c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

namespace {

bool in_encode_set(EncodeSet set, char32_t c) {
  // Controls, DEL and non-ASCII are escaped in every set, so the lists below name printable ASCII
  // only.
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](const char* chars) { return c < 0x80 && std::strchr(chars, static_cast<int>(c)); };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::Component:
      return any(" \"#<>?`{}/:;=@[\\]^|$%&+,");
    case EncodeSet::Form:
      return any(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

void append_byte_escape(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

}  // namespace

void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(set, c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // A non-ASCII code point yields one escape per UTF-8 byte: U+00E9 becomes C3 A9, then %C3%A9.
  std::string bytes;
  utf8_append(bytes, c);
  for (unsigned char b : bytes) append_byte_escape(out, b);
}

std::vector<std::u32string> split(std::u32string_view s, char32_t sep) {
  std::vector<std::u32string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    // Empty pieces are kept: "a..b" split on '.' gives "a", "", "b", and empty input gives one
    // empty part.
    parts.emplace_back(s.substr(start, at == std::u32string_view::npos ? s.npos : at - start));
    if (at == std::u32string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace url::detail

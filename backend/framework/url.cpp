// A state machine over code points that follows the WHATWG basic URL parser
// step by step (without the setter overrides, which nothing here needs), so
// that every branch can be checked against a browser's answer. Host names go
// through a small IDNA: the UTS 46 mapping for the scripts listed in
// `plain_letter` and `lower_case_of`, with punycode; anything else non-ASCII
// in a host is refused, because a host that differs from the browser's would
// be worse than none.

#include "framework/url.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace url {
namespace {

// Lies above U+10FFFF, so no decoded code point can equal it, and the parser can treat the end of
// input as one more code point.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------- UTF-8

// Decodes UTF-8, replacing each maximal invalid subsequence by U+FFFD the
// way a browser's decoder does, so malformed input still has one reading.
std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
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
    // Bounds for the next byte only; they go back to 80..BF once a continuation byte is accepted.
    // Raising `lo` after E0 and F0 refuses overlong forms, and lowering `hi` after F4 refuses
    // values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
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
    // The lead byte is consumed here, but a byte that breaks the sequence is not: E2 82 41 yields
    // one U+FFFD, and 41 is then read as 'A'.
    ++i;
    bool ok = true;
    for (int k = 0; k < need; ++k) {
      if (i >= n) {
        ok = false;
        break;
      }
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < lo || c > hi) {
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

// Does not look for surrogates or values above U+10FFFF. The code points that reach it come from
// utf8_decode, which yields neither.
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

// Re-reads bytes as UTF-8 so that invalid sequences become U+FFFD.
std::string utf8_sanitize(std::string_view s) { return utf8_encode(utf8_decode(s)); }

// ---------------------------------------------------------------- characters

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Requires is_hex(c): whatever is not a digit or a small hex letter is computed as if it were a
// capital one.
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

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
// Applied after percent-decoding, so a '%' that is still there is refused: "%2541" decodes once to
// "%41", which is not a host name.
bool is_forbidden_domain_char(char32_t c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------- percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_encode_set(EncodeSet set, char32_t c) {
  // Controls, DEL and all non-ASCII code points are escaped in every set; the cases below only
  // decide about printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  // strchr would also match the string's terminating zero, but c is at least 0x20 here.
  auto any = [c](const char* chars) { return c < 0x80 && std::strchr(chars, static_cast<int>(c)); };
  switch (set) {
    case EncodeSet::C0Control:
      // Even a space stays as it is in this set.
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

// Escapes byte by byte, so U+00E9 becomes "%C3%A9". A '%' is only in the Component and Form sets,
// so under the others an escape already present in the input, such as "%20", passes through
// without being escaped twice.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(set, c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  utf8_append(bytes, c);
  for (unsigned char b : bytes) append_byte_escape(out, b);
}

// ---------------------------------------------------------------- IDNA subset

// Non-ASCII code points that UTS 46 keeps as they are and that are safe to
// take one at a time (precomposed letters, nothing that combines or changes
// under NFC, nothing right-to-left, no joiners).
bool plain_letter(char32_t c) {
  if ((c >= 0xDF && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF)) return true;  // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                                          // Latin Extended-A
    // Capital and small letters alternate in this block. The small ones are odd in these runs
    // (0x101) and even in the next (0x13A), because the pairing shifts by one at 0x139 and back at
    // 0x14A.
    if ((c >= 0x101 && c <= 0x12F) || (c >= 0x14B && c <= 0x177)) return c & 1;
    if ((c >= 0x13A && c <= 0x13E) || (c >= 0x142 && c <= 0x148)) return !(c & 1);
    return c == 0x131 || c == 0x135 || c == 0x137 || c == 0x138 || c == 0x17A || c == 0x17C ||
           c == 0x17E;
  }
  if (c >= 0x3AC && c <= 0x3CE) return true;    // Greek small letters
  if (c >= 0x430 && c <= 0x45F) return true;    // Cyrillic small letters
  if (c >= 0x3041 && c <= 0x3096) return true;  // Hiragana
  if (c == 0x309D || c == 0x309E) return true;
  if (c >= 0x30A1 && c <= 0x30FA) return true;  // Katakana
  if (c >= 0x30FC && c <= 0x30FE) return true;
  if (c >= 0x4E00 && c <= 0x9FFF) return true;  // CJK unified ideographs
  if (c >= 0xAC00 && c <= 0xD7A3) return true;  // Hangul syllables
  return false;
}

// Capital letters of the same scripts, mapped to the small letter UTS 46 gives.
std::optional<char32_t> lower_case_of(char32_t c) {
  // Leaves out 0xD7, the multiplication sign, which sits among the capitals and has no small form.
  if ((c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x100 && c <= 0x12E) || (c >= 0x14A && c <= 0x176)) {
      if (!(c & 1)) return c + 1;
      // An odd value in this run is already a small letter. domain_to_ascii asks plain_letter
      // first, so it does not get here with one.
      return std::nullopt;
    }
    if ((c >= 0x139 && c <= 0x13D) || (c >= 0x141 && c <= 0x147)) {
      if (c & 1) return c + 1;
      return std::nullopt;
    }
    if (c == 0x134 || c == 0x136 || c == 0x179 || c == 0x17B || c == 0x17D) return c + 1;
    // The one capital of this block whose small letter lies in Latin-1.
    if (c == 0x178) return 0xFF;
    return std::nullopt;
  }
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // Full-width forms turn into plain ASCII. This happens before the host is split into labels, so
  // an "xn--" prefix typed with full-width letters is still recognised.
  if (c >= 0xFF10 && c <= 0xFF19) return c - 0xFF10 + '0';  // full-width digits
  if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';  // full-width capitals
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0xFF41 + 'a';  // full-width small letters
  return std::nullopt;
}

// Format characters UTS 46 drops from host names.
bool ignored_in_host(char32_t c) {
  // The joiners U+200C and U+200D are not among these, so a host holding one is refused instead of
  // silently losing it.
  return c == 0xAD || c == 0x200B || c == 0x2060 || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F);
}

bool is_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// Punycode work grows with the square of a label's length; DNS labels are at
// most 63 bytes, so a label this long is refused rather than encoded.
constexpr size_t kMaxIdnaLabel = 1024;

// RFC 3492 parameters.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;

// Picks the bias for the next number from the size of the last one, so that the digit thresholds
// suit deltas of similar size. The first delta is divided by kDamp since it tends to be far larger
// than the later ones. Encoder and decoder must call it with the same values, or their thresholds
// drift apart. `points` must not be zero.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Writes the ASCII characters first, then handles the others in order of code point, each as a
// delta that tells the decoder how many (value, position) pairs to skip. For "bücher" the output
// starts as "bcher-"; the delta is (252 - 128) * 6 = 744, plus 1 for the 'b' before the ü, and 745
// is written as "kva".
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  // A label without ASCII characters gets no delimiter, and the decoder then finds no literal
  // part.
  if (basic > 0) out.push_back('-');
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  const uint32_t total = static_cast<uint32_t>(input.size());
  while (handled < total) {
    // Finds the smallest code point not handled yet. There is one as long as handled < total, so m
    // never keeps its start value.
    uint32_t m = 0xFFFFFFFF;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Multiplied in 64 bits, so the comparison with the room left in delta sees the true product.
    const uint64_t step = static_cast<uint64_t>(m - n) * (handled + 1);
    if (step > 0xFFFFFFFFull - delta) return std::nullopt;
    delta += static_cast<uint32_t>(step);
    n = m;
    for (char32_t c : input) {
      // Each smaller code point is a position that the insertion passes over; a result of zero
      // means the counter wrapped round.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        // The threshold for this digit, between kTMin and kTMax. A digit below it ends the number,
        // which is how the decoder finds the end without a separator. For 745 with bias 72: 1 +
        // 744 % 35 = 10 ('k'), then 21 ('v'), then 0 ('a').
        const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Every code point up to n is now placed, so the next pass starts from the following value at
    // position zero.
    ++delta;
    ++n;
  }
  return out;
}

// The inverse of punycode_encode: takes the text before the last '-' as it is, then reads numbers
// that each say which code point to insert and where. It returns nothing for a foreign digit, a
// number cut short, an overflow or a value that is not a Unicode scalar value.
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // The last hyphen is the delimiter, because the literal part may itself contain hyphens while
  // the encoded digits cannot.
  size_t basic_end = input.rfind('-');
  size_t pos = 0;
  if (basic_end != std::string_view::npos) {
    for (size_t i = 0; i < basic_end; ++i) {
      const unsigned char c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      out.push_back(c);
    }
    pos = basic_end + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      const char c = input[pos++];
      uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = c - 'a';
      else if (c >= 'A' && c <= 'Z') digit = c - 'A';
      else if (c >= '0' && c <= '9') digit = c - '0' + 26;
      else return std::nullopt;
      // Tested before multiplying, so that i + digit * w cannot wrap.
      if (digit > (0xFFFFFFFFu - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFFu / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // The length after the insertion, and so the number of possible positions. With "bcher" in
    // place and i = 745, len is 6: 745 / 6 = 124 raises n from 128 to 252 (ü), and 745 % 6 = 1
    // puts it after the 'b'.
    const uint32_t len = static_cast<uint32_t>(out.size()) + 1;
    bias = adapt(i - old_i, len, old_i == 0);
    if (i / len > 0x10FFFFu - n) return std::nullopt;
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, n);
    // Steps past the character just inserted, so the next delta counts from the position after it.
    ++i;
  }
  return out;
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Returns one part more than there are separators, empty ones included. The result is therefore
// never empty, and callers may use back() without a check.
std::vector<std::u32string> split(std::u32string_view s, char32_t sep) {
  std::vector<std::u32string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    parts.emplace_back(s.substr(start, at == std::u32string_view::npos ? s.npos : at - start));
    if (at == std::u32string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Domain to ASCII without strict checks (browsers do not enforce DNS
// lengths or hyphen placement in URLs).
std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; });
  std::u32string mapped;
  mapped.reserve(domain.size());
  if (ascii) {
    for (char32_t c : domain) mapped.push_back(ascii_lower(c));
  } else {
    // The order matters: separators become '.' before the split below, so each label is encoded by
    // itself, and small letters are accepted before a capital's mapping is looked up. A code point
    // that no branch knows refuses the whole host.
    for (char32_t c : domain) {
      if (c < 0x80) mapped.push_back(ascii_lower(c));
      else if (is_label_separator(c)) mapped.push_back('.');
      else if (ignored_in_host(c)) continue;
      else if (plain_letter(c)) mapped.push_back(c);
      else if (auto lower = lower_case_of(c)) mapped.push_back(*lower);
      else return std::nullopt;
    }
  }

  std::string out;
  bool first = true;
  for (const std::u32string& label : split(mapped, '.')) {
    if (!first) out.push_back('.');
    first = false;
    const bool label_ascii =
        std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
    if (!label_ascii || starts_with_xn(label)) {
      // Only labels that go through punycode are limited; a plain ASCII label may have any length.
      if (label.size() > kMaxIdnaLabel) return std::nullopt;
    }
    if (starts_with_xn(label)) {
      // Punycode is pure ASCII, so a label with the prefix and another character beside it cannot
      // be a valid encoding.
      if (!label_ascii) return std::nullopt;
      const std::string encoded = utf8_encode(std::u32string_view(label).substr(4));
      auto decoded = punycode_decode(encoded);
      // Also refuses a bare "xn--", which decodes to nothing.
      if (!decoded || decoded->empty()) return std::nullopt;
      // The decoded label must already be in final form: what a mapping
      // would change (capitals) or what we cannot vouch for is refused.
      for (char32_t c : *decoded) {
        if (c < 0x80 ? (c >= 'A' && c <= 'Z') || is_forbidden_domain_char(c) || c == '.'
                     : !plain_letter(c))
          return std::nullopt;
      }
      // The decoded form served only as a check; the label goes out in the encoded form it came
      // in, lowercased by the mapping above.
      out += utf8_encode(label);
    } else if (label_ascii) {
      out += utf8_encode(label);
    } else {
      auto encoded = punycode_encode(label);
      if (!encoded) return std::nullopt;
      out += "xn--" + *encoded;
    }
  }
  // Happens for an empty domain and for one made only of ignored characters, such as a lone soft
  // hyphen.
  if (out.empty()) return std::nullopt;
  // Checked last, on the finished name, so characters that arrived percent-encoded are caught too:
  // "a%2Fb" reaches this function as "a/b" and is refused.
  for (unsigned char c : out)
    if (is_forbidden_domain_char(c)) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- hosts

// One IPv4 part: decimal, 0x-hex or 0-octal. Values are capped just above
// 2^32 so that long digit strings cannot overflow; anything that large fails.
std::optional<uint64_t> parse_ipv4_number(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a prefix was there: "0x" counts as zero. A lone "0" does not come this way, since it is
  // read as decimal.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char32_t c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = static_cast<int>(c - '0');
    else if (radix == 8 && c >= '0' && c <= '7') d = static_cast<int>(c - '0');
    else return std::nullopt;
    value = std::min<uint64_t>(value * radix + d, uint64_t{1} << 40);
  }
  return value;
}

// Decides whether parse_host must treat the name as an IPv4 address. One trailing dot is ignored,
// as parse_ipv4 does too.
bool ends_in_number(std::u32string_view s) {
  std::vector<std::u32string> parts = split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::u32string& last = parts.back();
  // Digits alone are enough, even if they are no valid number: "a.09" fails as octal but still
  // counts as numeric, so parse_ipv4 refuses it instead of letting it pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave. An empty
// part in the middle fails in parse_ipv4_number.
std::optional<std::string> parse_ipv4(std::u32string_view s) {
  std::vector<std::u32string> parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const auto& part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With k parts the last may use 5 - k bytes. "127.1" has two, so the 1 must be below 2^24, and
  // the sum 127 * 2^24 + 1 is printed as 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// Fills the eight pieces from the left and remembers where "::" stood; the pieces read after it
// are moved to the right end once the input is used up. Expects the text without its brackets.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    // A single colon at the start is not allowed; only "::" may open an address.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The "::" takes up one piece itself, so it stands for at least one zero, and `compress`
      // holds the index of the piece after it.
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // These digits were read as hex but belong to a dotted IPv4 tail, so they are read again as
      // decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so no more than six may come before it.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        std::optional<uint32_t> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const uint32_t d = at(p) - '0';
          // A part that is already 0 may not go on, which refuses leading zeros such as "01".
          if (!part) part = d;
          else if (*part == 0) return std::nullopt;
          else part = *part * 10 + d;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one 16-bit piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The
        // index moves on after the second and fourth part.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      // The pieces are already stored and counted, so the assignment at the end of the loop must
      // be skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A lone colon at the end is refused. In "1::" the second colon is still to come, so that
      // passes.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // The number of pieces read after the "::". For "::1" it is 1, and address[1] is swapped with
    // address[7], leaving zeros in front.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // Compress the first longest run of two or more zero pieces.
  size_t best_start = 8, best_len = 1;
  for (size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Strictly greater, so the first of several equally long runs wins, and with best_len starting
    // at 1 a lone zero is not compressed.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Any piece before the run has already written its colon, so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = a[i];
    // Runs at least once, so a zero outside the compressed run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// For schemes that are not special: no lowercasing, percent-decoding or IDNA, only escapes for
// controls and non-ASCII. An empty host is accepted.
std::optional<std::string> parse_opaque_host(std::u32string_view in) {
  std::string out;
  for (char32_t c : in) {
    if (is_forbidden_host_char(c)) return std::nullopt;
    percent_encode_append(out, c, EncodeSet::C0Control);
  }
  return out;
}

// Turns host text into its final form. Brackets are looked at first, so an IPv6 address is parsed
// the same way for every scheme; otherwise `opaque` chooses between plain escaping and the domain
// route.
std::optional<std::string> parse_host(std::u32string_view in, bool opaque) {
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(in);
  // Percent-decoding comes before the domain rules, so "%41.com" and "a.com" give the same host.
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(in)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  const std::u32string wide(ascii->begin(), ascii->end());
  // Asked of the finished ASCII name, so full-width digits and escaped ones are recognised as an
  // address too. A name that ends in a number is either a valid IPv4 address or refused.
  if (ends_in_number(wide)) return parse_ipv4(wide);
  return ascii;
}

// ---------------------------------------------------------------- parser

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// With normalized_only just "C:" counts; without it the older spelling "C|" does too.
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}
bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Ignores case only in `a`; `b` must already be lowercase.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  return true;
}
// The path keeps escapes as they were written, so "%2e" has to be recognised as a dot here, or
// "/%2e%2e/" would get past the dot-segment handling.
bool single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

// The URL while it is being built: the path as a list of segments.
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;
  // Holds the path when opaque_path is set; otherwise the segments in `path` do, and this stays
  // empty.
  std::string opaque;
  bool opaque_path = false;
  std::optional<std::string> query, fragment;

  bool special() const { return special_scheme(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }
};

// Undoes the joining in to_url: "/a/" gives "a" and an empty segment, and "/" gives a single empty
// one. Keeping the empty segments is what preserves trailing and doubled slashes.
std::vector<std::string> path_segments(const Url& u) {
  std::vector<std::string> out;
  if (u.opaque_path || u.path.empty()) return out;
  std::string_view rest(u.path);
  if (rest.front() == '/') rest.remove_prefix(1);
  while (true) {
    const size_t at = rest.find('/');
    out.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

Record from_url(const Url& u) {
  Record r;
  r.scheme = u.scheme;
  r.username = u.username;
  r.password = u.password;
  r.host = u.host;
  r.port = u.port;
  r.opaque_path = u.opaque_path;
  if (u.opaque_path) r.opaque = u.path;
  else r.path = path_segments(u);
  r.query = u.query;
  r.fragment = u.fragment;
  return r;
}

Url to_url(Record&& r) {
  Url u;
  u.scheme = std::move(r.scheme);
  u.username = std::move(r.username);
  u.password = std::move(r.password);
  u.host = std::move(r.host);
  u.port = r.port;
  u.opaque_path = r.opaque_path;
  if (r.opaque_path) {
    u.path = std::move(r.opaque);
  } else {
    // Each segment brings its own leading slash, so an empty list becomes an empty path and one
    // empty segment becomes "/".
    for (const std::string& seg : r.path) {
      u.path.push_back('/');
      u.path += seg;
    }
  }
  u.query = std::move(r.query);
  u.fragment = std::move(r.fragment);
  return u;
}

// Feeds the code points one by one to step(), which acts according to state_. A state that wants
// its successor to see the same code point moves p_ back by one, since run() always moves it
// forward afterwards. An object parses one input only: position, buffers and flags are not reset.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : in_(std::move(input)) {
    if (base) base_ = from_url(*base);
  }

  std::optional<Url> run() {
    const long n = static_cast<long>(in_.size());
    for (p_ = 0;; ++p_) {
      if (!step(p_ < n ? in_[p_] : kEof)) return std::nullopt;
      // Tested after the step: at the end of the input a state that moved p_ back gets another
      // turn, so the next state sees kEof as well. The parse ends once a state leaves the pointer
      // at the end.
      if (p_ >= n) break;
    }
    return to_url(std::move(url_));
  }

 private:
  char32_t at(long i) const { return i >= 0 && i < static_cast<long>(in_.size()) ? in_[i] : kEof; }
  // The code points after the current one.
  std::u32string_view remaining() const {
    const size_t from = static_cast<size_t>(p_ + 1);
    return from <= in_.size() ? std::u32string_view(in_).substr(from) : std::u32string_view();
  }
  std::u32string_view from_pointer() const {
    const size_t from = static_cast<size_t>(std::max(p_, 0L));
    return from <= in_.size() ? std::u32string_view(in_).substr(from) : std::u32string_view();
  }
  // In special schemes a backslash works as a slash; elsewhere it is an ordinary character.
  bool special_backslash(char32_t c) const { return c == '\\' && url_.special(); }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool step(char32_t c);

  std::u32string in_;
  long p_ = 0;
  std::optional<Record> base_;
  Record url_;
  State state_ = State::SchemeStart;
  std::u32string buffer_;  // scheme, authority, host, port and query text
  std::string segment_;    // the path segment being built, already escaped
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

// Runs one state for code point `c`; false means the input is not a URL.
bool Parser::step(char32_t c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_alpha(c)) {
        buffer_.push_back(ascii_lower(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      return true;

    case State::Scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(c));
      } else if (c == ':') {
        url_.scheme = utf8_encode(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          // A "file" URL goes its own way even with a base, because drive letters and an empty
          // host need handling the other schemes lack.
          state_ = State::File;
        } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
          // With the same special scheme as the base, "http:page" is read relative to it; with
          // another base or none, "page" would be the host.
          state_ = State::SpecialRelativeOrAuthority;
        } else if (url_.special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (at(p_ + 1) == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          url_.opaque_path = true;
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        // What looked like a scheme was none, so reading starts over: run() raises p_ to 0, and
        // NoScheme sees the first code point again.
        p_ = -1;
      }
      return true;

    case State::NoScheme:
      // Without a base a relative reference means nothing, and a base with an opaque path has no
      // segments to resolve against, so only a fragment can be added to it.
      if (!base_ || (base_->opaque_path && c != '#')) return false;
      if (base_->opaque_path) {
        url_.scheme = base_->scheme;
        url_.opaque_path = true;
        url_.opaque = base_->opaque;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::Fragment;
      } else {
        state_ = base_->scheme != "file" ? State::Relative : State::File;
        --p_;
      }
      return true;

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && at(p_ + 1) == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return true;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::Relative:
      url_.scheme = base_->scheme;
      if (c == '/' || special_backslash(c)) {
        state_ = State::RelativeSlash;
      } else {
        // The base's parts are taken over first and then given up according to what follows: '?'
        // replaces the query, '#' keeps it, and an empty reference keeps path and query but not
        // the fragment.
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          // Drops the base's last segment before the new one is read: "c" against "/a/b" gives
          // "/a/c".
          url_.shorten_path();
          state_ = State::Path;
          --p_;
        }
      }
      return true;

    case State::RelativeSlash:
      if (url_.special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        // A single slash keeps the base's host but none of its path.
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && at(p_ + 1) == '/') ++p_;
      else --p_;
      return true;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return true;

    case State::Authority:
      if (c == '@') {
        // An earlier '@' turned out to be part of the credentials, so it is put back in escaped
        // form: "a@b@host" gives the user name "a%40b".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t b : buffer_) {
          // Only the first colon separates name and password; later ones belong to the password
          // and are escaped. The flag is a member because the credentials may arrive in several
          // runs, one for each '@'.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode_append(password_token_seen_ ? url_.password : url_.username, b,
                                EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        p_ -= static_cast<long>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_.push_back(c);
      }
      return true;

    case State::Host:
      // Inside brackets a colon belongs to an IPv6 address and does not start a port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        auto host = parse_host(buffer_, !url_.special());
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
        --p_;
        if (url_.special() && buffer_.empty()) return false;
        auto host = parse_host(buffer_, !url_.special());
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(c);
      }
      return true;

    case State::Port:
      if (is_digit(c)) {
        buffer_.push_back(c);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c)) {
        if (!buffer_.empty()) {
          uint32_t port = 0;
          for (char32_t d : buffer_) {
            port = port * 10 + (d - '0');
            // Checked after each digit, so a long run of digits cannot overflow; leading zeros do
            // no harm.
            if (port > 65535) return false;
          }
          const auto fallback = default_port(url_.scheme);
          if (fallback && *fallback == port) url_.port.reset();
          else url_.port = static_cast<uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return false;
      }
      return true;

    case State::File:
      url_.scheme = "file";
      url_.host = "";
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          if (!starts_with_windows_drive_letter(from_pointer())) url_.shorten_path();
          else url_.path.clear();
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
              is_windows_drive_letter(base_->path[0], true))
            url_.path.push_back(base_->path[0]);
        }
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_, false)) {
          // The drive letter becomes the first path segment.
          for (char32_t b : buffer_) percent_encode_append(segment_, b, EncodeSet::Path);
          buffer_.clear();
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host = "";
          state_ = State::PathStart;
        } else {
          auto host = parse_host(buffer_, false);
          if (!host) return false;
          // For files "localhost" and an empty host mean the same, and the empty one is kept.
          if (*host == "localhost") host->clear();
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(c);
      }
      return true;

    case State::PathStart:
      if (url_.special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query = "";
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      }
      return true;

    case State::Path:
      if (c == kEof || c == '/' || special_backslash(c) || c == '?' || c == '#') {
        const bool slash = c == '/' || special_backslash(c);
        if (double_dot(segment_)) {
          url_.shorten_path();
          // When the dots end the path, an empty segment keeps the trailing slash: "/a/b/.."
          // becomes "/a/". With a slash after them, the next segment provides it.
          if (!slash) url_.path.emplace_back();
        } else if (single_dot(segment_) && !slash) {
          url_.path.emplace_back();
        } else if (!single_dot(segment_)) {
          // Only the first segment of a file path can be a drive; "C|" is stored as "C:" so that
          // later comparisons need just one spelling.
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment_, false))
            segment_[1] = ':';
          url_.path.push_back(segment_);
        }
        segment_.clear();
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        }
      } else {
        percent_encode_append(segment_, c, EncodeSet::Path);
      }
      return true;

    case State::OpaquePath:
      if (c == '?') {
        url_.query = "";
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        percent_encode_append(url_.opaque, c, EncodeSet::C0Control);
      }
      return true;

    case State::Query:
      if (c == '#' || c == kEof) {
        // Special schemes also escape the single quote. The text is collected until the query ends
        // and then encoded in one go.
        const EncodeSet set = url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
        for (char32_t b : buffer_) percent_encode_append(*url_.query, b, set);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        }
      } else {
        buffer_.push_back(c);
      }
      return true;

    case State::Fragment:
      if (c != kEof) percent_encode_append(*url_.fragment, c, EncodeSet::Fragment);
      return true;
  }
  return false;
}

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

// ---------------------------------------------------------------- public

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return special_scheme(scheme); }

// Because the parser drops a scheme's default port, a port appears here only when it differs from
// that default.
std::string Url::host_port() const {
  std::string out = host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// A query that is present but empty gives "" here, while href still writes its '?'; hash treats
// the fragment the same way.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without this, a path starting with an empty segment would read back
    // as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The path of a blob URL is itself a URL, and its origin is taken if that is http or https;
    // all else gives "null".
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp")
    return scheme + "://" + host_port();
  return "null";
}

// Cleans the input before the state machine sees it: controls and spaces go from both ends, then
// tabs and line breaks from everywhere, so a scheme or host split over two lines is still read as
// one. `base` may be null; then only an absolute URL succeeds.
std::optional<Url> parse(std::string_view input, const Url* base) {
  std::u32string text = utf8_decode(input);
  size_t begin = 0, end = text.size();
  while (begin < end && is_c0_or_space(text[begin])) ++begin;
  while (end > begin && is_c0_or_space(text[end - 1])) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') cleaned.push_back(text[i]);
  return Parser(std::move(cleaned), base).run();
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as it is, so decoding never fails. The result is
    // raw bytes and need not be valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view part) {
    std::string plus(part);
    // Done before percent-decoding, so that an escaped plus, "%2B", remains a plus instead of
    // turning into a space.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return utf8_sanitize(percent_decode(plus));
  };
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Skips what doubled, leading or trailing '&' leave behind.
    if (item.empty()) continue;
    // Splits at the first '=' only: "a=b=c" gives "a" and "b=c". An item without one is a name
    // with an empty value.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) out.emplace_back(decode(item), "");
    else out.emplace_back(decode(item.substr(0, eq)), decode(item.substr(eq + 1)));
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string& out, std::string_view text) {
    for (char32_t c : utf8_decode(text)) {
      // Must come before the Form set, which contains the space and would write it as "%20".
      if (c == ' ') out.push_back('+');
      else percent_encode_append(out, c, EncodeSet::Form);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as a test for the first pair, because even a pair of empty strings writes its '='.
    if (!out.empty()) out.push_back('&');
    encode(out, name);
    out.push_back('=');
    encode(out, value);
  }
  return out;
}

}  // namespace url

/*
 * Turns the host text of a URL into one canonical string, or refuses it. parse_host picks the
 * reading: a bracketed IPv6 address, an opaque host that is just checked and escaped, or a domain.
 * A domain is percent-decoded and put through IDNA first; if the last label of the result is
 * numeric, the whole must parse as IPv4, with no falling back to a name. Addresses are parsed to
 * numbers and written out anew, so different spellings of one address give the same text.
 */
#include "framework/url/host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "framework/url/url.h"
#include "framework/url/chars.h"
#include "framework/url/idna.h"

namespace url::detail {
namespace {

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
  // Reached by a bare "0x", which counts as zero. A lone "0" has size 1, so it stays decimal and
  // goes through the loop.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char32_t c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = static_cast<int>(c - '0');
    else if (radix == 8 && c >= '0' && c <= '7') d = static_cast<int>(c - '0');
    else return std::nullopt;
    // The cap lies above the largest limit parse_ipv4 tests, 2^32, so a capped part is still
    // refused there.
    value = std::min<uint64_t>(value * radix + d, uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::u32string_view s) {
  std::vector<std::u32string> parts = split(s, '.');
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::u32string& last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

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
  // The last part fills all the bytes the earlier parts leave. "127.1" has two parts, so the last
  // may go up to 2^24 - 1 and the result is 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// The dotted IPv4 tail of an IPv6 address ("::ffff:1.2.3.4"), written into
// two pieces starting at `piece`. `p` stands at its first digit.
bool parse_ipv4_in_ipv6(std::u32string_view in, size_t& p, std::array<uint16_t, 8>& address,
                        size_t& piece) {
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (piece > 6) return false;
  int seen = 0;
  while (at(p) != kEof) {
    std::optional<uint32_t> part;
    if (seen > 0) {
      if (at(p) == '.' && seen < 4) ++p;
      else return false;
    }
    if (!is_digit(at(p))) return false;
    while (is_digit(at(p))) {
      const uint32_t d = at(p) - '0';
      // A digit after a leading zero is refused, so "01" fails here although parse_ipv4 would read
      // it as octal.
      if (!part) part = d;
      else if (*part == 0) return false;
      else part = *part * 10 + d;
      if (*part > 255) return false;
      ++p;
    }
    // Two decimal parts share one 16-bit piece: "1.2" becomes 0x0102.
    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
    ++seen;
    if (seen == 2 || seen == 4) ++piece;
  }
  return seen == 4;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one piece itself, so it stands for at least one zero piece; `compress`
    // marks the piece after it.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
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
      // The digits just read as hex were the first decimal part, so step back and read them again.
      p -= length;
      if (!parse_ipv4_in_ipv6(in, p, address, piece)) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "::1", piece 1 holds the 1 and
    // swaps with piece 7, leaving zeros between.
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
      // Past the first piece, the previous one has already written its ':', so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = a[i];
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

std::optional<std::string> parse_opaque_host(std::u32string_view in) {
  std::string out;
  for (char32_t c : in) {
    if (is_forbidden_host_char(c)) return std::nullopt;
    percent_encode_append(out, c, EncodeSet::C0Control);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view in, bool opaque) {
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(in);
  // Decoding comes before IDNA, so "%6c%6fcalhost" reads as "localhost".
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(in)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  const std::u32string wide(ascii->begin(), ascii->end());
  // Tested on the IDNA result, because the mapping can turn other characters into ASCII digits and
  // dots.
  if (ends_in_number(wide)) return parse_ipv4(wide);
  return ascii;
}

}  // namespace url::detail

/*
 * Converts between bytes and Base64 text with two tables built at compile time: pairs of
 * characters for encoding, symbol values for decoding. Encoding takes three bytes a step and
 * finishes a short tail separately. Decoding checks symbols first, then the length, then the
 * leftover bits, and that order decides which fault is reported.
 */
#include "terminal/session_base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace terminal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> v{};
  // Zero is the value of "A", so -1 has to mark bytes outside the alphabet.
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

// Two output characters for every 12 bits: half the lookups of one per 6.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> p{};
  for (int i = 0; i < 4096; ++i) p[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return p;
}
constexpr auto kPairs = make_pairs();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Filled with "=" up front, so the tail branches write just their data characters: "M" becomes
  // "TQ==".
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  size_t n = bytes.size(), i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t w = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    std::memcpy(o, kPairs[w >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[w & 4095].data(), 2);
  }
  if (n - i == 1) {
    uint32_t w = uint32_t(in[i]) << 16;
    o[0] = kAlphabet[w >> 18];
    o[1] = kAlphabet[(w >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t w = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    o[0] = kAlphabet[w >> 18];
    o[1] = kAlphabet[(w >> 12) & 63];
    o[2] = kAlphabet[(w >> 6) & 63];
  }
  return out;
}

fw::Result<std::string> base64_decode(std::string_view text) {
  // Padding first: it decides how many characters carry data.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two "=" count as padding; a third stays in the data and fails as a symbol, as in
  // "A===" at offset 1.
  size_t data_len = text.size() - pad;
  for (size_t i = 0; i < data_len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kValues[c] < 0) return fw::err(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  if (text.size() % 4 != 0) {
    // One symbol left over holds 6 bits, less than a byte, so padding could not repair it.
    if (pad == 0 && data_len % 4 == 1) return fw::err(fmt::format("Invalid input length."));
    return fw::err("Invalid padding");
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    // Older bits shift out of the top harmlessly; only the lowest `bits` are still unread.
    acc = (acc << 6) | static_cast<uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (pad > 0 && data_len % 4 == 1) return fw::err("Invalid padding");
  // Two final symbols leave 4 spare bits, three leave 2. "TQ==" passes, while "TR==" leaves 0001
  // and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    size_t last = data_len - 1;
    return fw::err(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace terminal

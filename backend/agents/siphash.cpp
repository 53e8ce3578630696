/*
 * Computes a keyed 64-bit hash: hash() mixes the key into four state words, absorbs the input as
 * 8-byte blocks with c_rounds rounds each, then runs d_rounds more and folds the state into one
 * word.
 */
#include "agents/siphash.h"

namespace siphash {
namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// Lowest byte first whatever the host's byte order; n must be at most 8, and 0 gives 0.
uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

uint64_t hash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes) {
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // 13 bytes give whole = 8 and 5 left over; at most 7 remain, so the length byte at bit 56 never
  // overlaps them.
  size_t n = bytes.size(), whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8), c_rounds);
  // The last block carries the remaining bytes and the length's low byte.
  s.compress(load_le(p + whole, n - whole) | (static_cast<uint64_t>(n & 0xff) << 56), c_rounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace siphash

// SipHash with a chosen number of compression (c) and finalisation (d)
// rounds over a 128-bit key, 64-bit output. Transcript identifiers use
// SipHash-1-3 with a zero key so that the same line bytes always name the
// same entries; SipHash-2-4 is the published reference the code is checked
// against.
#pragma once
#include <cstdint>
#include <string_view>

namespace siphash {

uint64_t hash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes);

inline uint64_t sip13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0) { return hash(1, 3, k0, k1, bytes); }
inline uint64_t sip24(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0) { return hash(2, 4, k0, k1, bytes); }

}  // namespace siphash

// minisign public keys and signatures, checked with libsodium: the key ids
// must match, the Ed25519 signature must hold over the data (or, for the
// pre-hashed form "ED", over its BLAKE2b-512 hash), and the global signature
// must hold over the signature and its trusted comment.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Standard Base64 (RFC 4648 alphabet, "=" padding, canonical); the decoded
// bytes or the decoder's error text.
fw::Result<std::string> base64_decode(std::string_view text);

// A public-key file: an "untrusted comment:" line and the key line, or the
// key line alone.
fw::Result<PublicKey> parse_public_key(std::string_view text);
// A signature file: untrusted comment, signature, trusted comment, global
// signature, one per line.
fw::Result<Signature> parse_signature(std::string_view text);

// Nothing when the signature holds, else the reason.
fw::Status verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits, little-endian.
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace minisign

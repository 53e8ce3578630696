/*
 * Decodes the text forms of a minisign key and signature into fixed-size arrays and checks them
 * against data. Both parsers split the text into lines, decode the Base64 ones and test the exact
 * length before copying by offset. verify then works on the parsed structures alone: it compares
 * the key ids, checks the data signature and last the global one. base64_decode and verify make
 * sure libsodium is initialised, so callers need no set-up step.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into the given text and are valid only as long as it is. Carriage returns are
// removed and empty lines at the end dropped, so a final newline doesn't change the line count the
// parsers test; empty lines in between still count.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool init() {
  // sodium_init returns 1 when the library was already initialised, which is success too. The
  // static keeps the first result for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

fw::Result<std::string> base64_decode(std::string_view text) {
  if (!init()) return fw::err("libsodium failed to initialise");
  if (text.size() % 4 != 0) return fw::err("Invalid Base64 length");
  // Four characters hold at most three bytes, so this is the upper bound. Padding makes the real
  // length smaller: "QQ==" reserves 3 bytes and decodes to 1, which the resize below applies.
  std::string out(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, the decoder reports where it stopped, and comparing that
  // with the end of the text rejects trailing characters it didn't consume.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fw::err("Invalid Base64 encoding");
  out.resize(len);
  return out;
}

fw::Result<PublicKey> parse_public_key(std::string_view text) {
  auto ls = lines(text);
  std::string_view key_line;
  if (ls.size() == 1) key_line = ls[0];
  else if (ls.size() == 2 && ls[0].substr(0, kUntrusted.size()) == kUntrusted) key_line = ls[1];
  else return fw::err("invalid minisign public key: expected a comment line and a key line");
  auto raw = base64_decode(key_line);
  if (!raw) return fw::err("invalid minisign public key: " + raw.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The copies below depend on this
  // check.
  if (raw->size() != 42) return fw::err("invalid minisign public key: wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return fw::err("unsupported minisign public key algorithm");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

fw::Result<Signature> parse_signature(std::string_view text) {
  auto ls = lines(text);
  if (ls.size() != 4) return fw::err("invalid minisign signature: expected four lines");
  if (ls[0].substr(0, kUntrusted.size()) != kUntrusted)
    return fw::err("invalid minisign signature: missing untrusted comment");
  auto raw = base64_decode(ls[1]);
  if (!raw) return fw::err("invalid minisign signature: " + raw.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (raw->size() != 74) return fw::err("invalid minisign signature: wrong length");
  Signature s;
  // The two algorithm marks differ only in case: "ED" selects the pre-hashed form, "Ed" leaves the
  // flag false.
  if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return fw::err("unsupported minisign signature algorithm");
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  if (ls[2].substr(0, kTrusted.size()) != kTrusted) return fw::err("invalid minisign signature: missing trusted comment");
  // The prefix includes its trailing space, so what remains is exactly the text the global
  // signature covers. Trimming it further would make verify fail.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  auto global = base64_decode(ls[3]);
  if (!global) return fw::err("invalid minisign signature: " + global.error());
  if (global->size() != 64) return fw::err("invalid minisign signature: wrong global signature length");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  std::string out;
  // Runs from the last byte to the first: an id with bytes 01 00 00 00 00 00 00 00 prints as
  // "0000000000000001".
  for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

fw::Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!init()) return fw::err("libsodium failed to initialise");
  if (sig.key_id != key.key_id)
    return fw::err(fmt::format("signature key id {} does not match public key id {}", key_id_text(sig.key_id),
                               key_id_text(key.key_id)));
  const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
  size_t msg_len = data.size();
  // crypto_generichash_BYTES_MAX is 64, the BLAKE2b-512 length. The output length is an input to
  // BLAKE2b, so a shorter buffer would give a different hash, not a prefix of this one.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (sig.prehashed) {
    crypto_generichash(hash, sizeof hash, msg, msg_len, nullptr, 0);
    msg = hash;
    msg_len = sizeof hash;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), msg, msg_len, key.key.data()) != 0)
    return fw::err("signature does not match the data");
  // The signed message is the 64 raw signature bytes followed directly by the comment, which ties
  // the comment to this one signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fw::err("trusted comment signature does not match");
  return {};
}

}  // namespace minisign

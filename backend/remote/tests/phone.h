// A phone for the remote tests: its own key pair, sealing payloads for the
// Mac and opening what the Mac seals, with libsodium as the phone would.
#pragma once
#include <sodium.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "remote/remote_state.h"

namespace remote_test {

using Json = nlohmann::ordered_json;

inline std::string b64(const std::string& bytes) {
  return remote::encode_base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string unb64(const std::string& text) {
  auto bytes = remote::decode_base64(text);
  if (!bytes) throw std::runtime_error("not base64: " + text);
  return std::string(bytes->begin(), bytes->end());
}

struct Phone {
  remote::Key secret{};
  remote::Key pub{};
  std::string pub_text;

  Phone() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_box_keypair(pub.data(), secret.data());
    pub_text = remote::encode_base64(pub.data(), pub.size());
  }

  // The envelope object {v, n, c, pub} of a plaintext for the Mac.
  Json seal_text(const std::string& plain, const remote::Key& mac_pub,
                 std::optional<remote::Nonce> nonce = std::nullopt) const {
    remote::Nonce n{};
    if (nonce) n = *nonce;
    else randombytes_buf(n.data(), n.size());
    std::string boxed(plain.size() + crypto_box_MACBYTES, '\0');
    crypto_box_easy(reinterpret_cast<uint8_t*>(boxed.data()), reinterpret_cast<const uint8_t*>(plain.data()),
                    plain.size(), n.data(), mac_pub.data(), secret.data());
    return Json{{"v", 1},
                {"n", remote::encode_base64(n.data(), n.size())},
                {"c", b64(boxed)},
                {"pub", pub_text}};
  }
  Json seal(const Json& payload, const remote::Key& mac_pub, std::optional<remote::Nonce> nonce = std::nullopt) const {
    return seal_text(payload.dump(), mac_pub, nonce);
  }

  // The plaintext of an envelope the Mac sealed for this phone, or none.
  std::optional<std::string> open(const std::string& envelope_text) const {
    Json env = Json::parse(envelope_text);
    auto mac = remote::decode_key(env["pub"].get<std::string>());
    std::string n = unb64(env["n"].get<std::string>());
    std::string c = unb64(env["c"].get<std::string>());
    if (!mac || n.size() != crypto_box_NONCEBYTES || c.size() < crypto_box_MACBYTES) return std::nullopt;
    std::string plain(c.size() - crypto_box_MACBYTES, '\0');
    if (crypto_box_open_easy(reinterpret_cast<uint8_t*>(plain.data()), reinterpret_cast<const uint8_t*>(c.data()),
                             c.size(), reinterpret_cast<const uint8_t*>(n.data()), mac->data(), secret.data()) != 0)
      return std::nullopt;
    return plain;
  }
};

}  // namespace remote_test

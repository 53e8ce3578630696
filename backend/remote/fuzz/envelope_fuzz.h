// One fuzz input for the envelope opener and pairing, shared by the libFuzzer
// target and the corpus test of the normal build. The first byte picks the
// sender: 0 sends the rest as the envelope text itself; 1 seals the rest, as
// the plaintext, with the paired phone's key, 2 with a phone that is not
// paired, 3 with the paired phone but under a stale nonce. Before sealing,
// every "NOW" in the plaintext becomes the opener's clock, so that the
// mutations get past the freshness check. The second byte sets the
// automatic-pairing switch. Returns "" when every property held, otherwise
// what broke. The whole rest is also cleaned as a device name.
#pragma once
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/tests/scratch_dir.h"
#include "framework/text.h"
#include "remote/envelope.h"
#include "remote/pairing.h"
#include "remote/remote_state.h"

namespace remote::fuzz {

inline Key seeded_pair(uint8_t seed, Key& secret) {
  uint8_t s[crypto_box_SEEDBYTES];
  std::fill(std::begin(s), std::end(s), seed);
  Key pub;
  crypto_box_seed_keypair(pub.data(), secret.data(), s);
  return pub;
}

inline bool has_control(std::string_view s) {
  for (char32_t c : ::text::decode_lossy(s))
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

inline size_t chars(std::string_view s) { return ::text::decode_lossy(s).size(); }

// The folder the opener saves devices.json to while the fuzzer runs.
inline const std::filesystem::path& scratch_dir() {
  static const zk_test::ScratchDir dir("zk-envelope-fuzz");
  return dir.path();
}

inline std::string envelope_of(const Key& sender_secret, const Key& sender_pub, const Key& mac_pub,
                               std::string_view plain, uint8_t nonce_seed) {
  Nonce nonce;
  nonce.fill(nonce_seed);
  std::vector<uint8_t> boxed(plain.size() + crypto_box_MACBYTES);
  crypto_box_easy(boxed.data(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nonce.data(),
                  mac_pub.data(), sender_secret.data());
  fw::Json env = fw::Json::object();
  env["v"] = 1;
  env["n"] = encode_base64(nonce.data(), nonce.size());
  env["c"] = encode_base64(boxed.data(), boxed.size());
  env["pub"] = encode_base64(sender_pub.data(), sender_pub.size());
  return env.dump();
}

inline std::string check_name(const std::string& name) {
  if (name.empty() || chars(name) > kMaxNameChars) return "device name empty or over 40 characters";
  if (has_control(name)) return "device name holds a control character";
  if (shows_nothing(name)) return "device name shows nothing";
  return "";
}

// Properties of the name cleaning on any text.
inline std::string fuzz_name(std::string_view raw) {
  const std::string name = clean_device_name(raw);
  if (auto broke = check_name(name); !broke.empty()) return broke;
  if (clean_device_name(name) != name) return "cleaning a clean name changed it";
  if (acceptable_auto_name(raw) && (chars(raw) > kMaxNameChars || has_control(raw)))
    return "an automatic name over its limits was accepted";
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  static const bool ready = sodium_init() >= 0;
  if (!ready) return "crypto library unavailable";
  const uint8_t mode = data[0] % 4;
  const bool autopair = data[1] & 1;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (auto broke = fuzz_name(rest); !broke.empty()) return broke;

  const int64_t now = now_ms();

  Core core;
  core.dir = scratch_dir();
  if (core.dir.empty()) return "no scratch folder could be made";
  // A guard that has seen nothing, its log begun afresh for every input.
  std::error_code ec;
  std::filesystem::remove(core.dir / kSeenLogFile, ec);
  core.seen = SeenNonces::load(core.dir, now, true);
  core.public_key = seeded_pair(1, core.secret);
  Key paired_secret, stranger_secret;
  const Key paired_pub = seeded_pair(2, paired_secret);
  const Key stranger_pub = seeded_pair(3, stranger_secret);
  core.devices.push_back(Device{peer_id("ph-", paired_pub), "Paired", encode_base64(paired_pub.data(), 32), 1, false});
  core.pending = PendingPairing{"123456", now + kPairingValidMs, 0};
  core.settings.auto_pair_same_account = autopair;
  // A nonce accepted long ago, which the opener forgets as stale.
  Nonce stale;
  stale.fill(0xEE);
  core.seen.remember(stale, now - 10 * kFreshnessMs);

  std::string text;
  if (mode == 0) {
    text = rest;
  } else {
    for (size_t at = rest.find("NOW"); at != std::string::npos; at = rest.find("NOW", at))
      rest.replace(at, 3, std::to_string(now));
    const bool stranger = mode == 2;
    text = envelope_of(stranger ? stranger_secret : paired_secret, stranger ? stranger_pub : paired_pub,
                       core.public_key, rest, mode == 3 ? 0xEE : 0x42);
  }

  const auto devices_before = core.devices;
  auto opened = unseal(core, text, now);
  if (!opened) {
    if (core.devices != devices_before) return "a refused envelope changed the devices: " + opened.error();
    if (core.seen.size() > 1) return "a refused envelope was remembered";
    if (opened.error().empty()) return "a refusal without a reason";
    return "";
  }

  if (opened->kind == "cmd") {
    if (opened->device_id != devices_before.front().device_id) return "cmd from a device that is not paired";
    const auto& cmd = opened->payload["cmd"];
    if (!cmd.is_string() || !allowed_operation(cmd.get<std::string>())) return "cmd outside the allow-list accepted";
    if (auto id = opened->payload.find("id"); id != opened->payload.end())
      if (!id->is_string() || id->get<std::string>().size() > 64) return "bad request id accepted";
    if (core.devices != devices_before) return "cmd changed the devices";
  } else if (opened->kind == "paired") {
    if (core.devices.size() != devices_before.size() + 1) return "pairing did not add exactly one device";
    const Device& added = core.devices.back();
    if (added.device_id != opened->device_id) return "answer names another device than the one added";
    if (added.pub != encode_base64(stranger_pub.data(), 32)) return "a known key was paired again";
    if (auto broke = check_name(added.name); !broke.empty()) return broke;
    if (!added.auto_paired && core.pending) return "a code stayed usable after it paired a phone";
    if (added.auto_paired && !autopair) return "automatic pairing while switched off";
  } else {
    return "unknown result kind " + opened->kind;
  }
  // The sorted writer must give the same value back (compared sorted: the
  // JSON type keeps members in the order they came).
  const std::string sorted = dump_sorted(opened->payload);
  if (dump_sorted(fw::Json::parse(sorted)) != sorted) return "sorted dump changes the payload";

  // The same envelope again is a replay, whatever it carried.
  auto again = unseal(core, text, now);
  if (again || again.error() != "replayed nonce")
    return "an accepted envelope opened twice: " + (again ? std::string("accepted") : again.error());
  return "";
}

}  // namespace remote::fuzz

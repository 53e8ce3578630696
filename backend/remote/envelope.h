// Sealed envelopes between the Mac and its phones: NaCl boxes (X25519 with
// XSalsa20-Poly1305) in a small JSON text that the relay carries without
// being able to read or forge it. Both functions expect a locked Core.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"
#include "remote/remote_state.h"

namespace remote {

// Envelopes longer than this are refused before anything else looks at them.
inline constexpr size_t kMaxEnvelopeBytes = 524'288;

// The envelope as it travels: v, n (24-byte nonce), c (box output) and pub
// (the sender's key), the last three in standard base64.
struct Envelope {
  uint64_t v = 0;
  std::string n;
  std::string c;
  std::string pub;
};

// What remote_unseal answers: {deviceId, kind ("cmd" or "paired"), payload}.
struct Unsealed {
  std::string device_id;
  std::string kind;
  fw::Json payload;

  fw::Json to_json() const;
};

// The operations a paired phone may ask for.
bool allowed_operation(std::string_view cmd);

// Compact JSON with every object's keys in ascending byte order, nested ones
// included.
std::string dump_sorted(const fw::Json& value);

// Seals `payload` (an object; its "ts" set to `now`) for a paired device:
// {"c":..,"n":..,"pub":..,"v":1}.
fw::Result<std::string> seal(const Core& core, const std::string& device_id, fw::Json payload, int64_t now);

// Opens an envelope from a phone and applies the freshness, replay, pairing
// and allow-list rules; pairing messages from unknown keys register them.
fw::Result<Unsealed> unseal(Core& core, std::string_view data, int64_t now);

}  // namespace remote

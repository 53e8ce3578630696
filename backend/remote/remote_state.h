// The Mac's phone-remote identity, its paired phones and its remote settings,
// kept in <app data>/remote/ and loaded on first use.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"
#include "remote/seen_nonces.h"

namespace remote {

inline constexpr const char* kPoisonedText = "remote state poisoned";

using Key = std::array<uint8_t, 32>;

// A paired phone.
struct Device {
  std::string device_id;  // "ph-" and 16 characters
  std::string name;
  std::string pub;  // the phone's public key, exactly as it arrived (standard base64)
  int64_t paired_at = 0;  // Unix milliseconds
  bool auto_paired = false;  // "auto": paired by same-account automatic pairing

  bool operator==(const Device&) const = default;
};

struct RemoteSettings {
  bool auto_pair_same_account = true;
};

// The pairing code currently offered; it lives only in memory.
struct PendingPairing {
  std::string code;  // six decimal digits
  int64_t expires_at = 0;  // Unix milliseconds
  uint32_t attempts = 0;  // wrong codes received for this code
};

// What the remote commands work on while the state's lock is held.
struct Core {
  std::filesystem::path dir;
  std::vector<Device> devices;  // in pairing order, newest last
  std::optional<PendingPairing> pending;
  SeenNonces seen;  // the replay guard: nonces of accepted envelopes
  Key secret{};
  Key public_key{};
  RemoteSettings settings;

  // Loads identity, devices, settings and the seen nonces from `dir`,
  // creating the directory, a fresh identity and default settings where they
  // are missing.
  static fw::Result<Core> load_or_create(const std::filesystem::path& dir);

  // Writes devices.json from `devices` (pretty-printed, "[]" when empty).
  // Callers build the new list, save it, and replace `devices` only when the
  // save succeeded.
  static fw::Status save_devices(const std::filesystem::path& dir, const std::vector<Device>& devices);

  // A "pair" message from an unknown key: checks the offered code (in
  // constant time) and registers the phone. `ts` is the envelope's time.
  fw::Result<fw::Json> finish_pair(const std::string& pub_text, const Key& pub, const fw::Json& payload,
                                   const Nonce& nonce, int64_t now, int64_t ts);

  // Appends a device (saved first; memory changes only after the save) and
  // records the envelope's nonce. The answer is remote_unseal's "paired"
  // result: {deviceId, kind "paired", payload {kind, deviceId, name, auto}}.
  fw::Result<fw::Json> register_device(const std::string& pub_text, const Key& pub, const std::string& name,
                                       bool auto_paired, const Nonce& nonce, int64_t now, int64_t ts);
};

// Managed state: empty until the first command that needs the core loads it.
// A failed load leaves it empty so that the next call tries again.
struct RemoteState {
  fw::Mutex<std::optional<Core>> core;
};

using CoreGuard = fw::Mutex<std::optional<Core>>::Guard;

// Locks the state and loads the core on first use; the guard holds a core.
fw::Result<CoreGuard> lock_core(RemoteState& state);

// A copy of the paired phones (the lock is held only for the copy).
fw::Result<std::vector<Device>> paired_devices(RemoteState& state);

// Writes a private state file through fw::atomic_write with mode 0600: a
// uniquely named temporary file, synced, renamed over the target; on failure
// the target is unchanged and the temporary file removed.
fw::Status write_private_atomic(const std::filesystem::path& path, std::string_view bytes);

// Standard base64 (canonical padding) of exactly 32 bytes.
fw::Result<Key> decode_key(std::string_view text);
std::string encode_base64(const uint8_t* bytes, size_t len);
// Appends the same text as encode_base64, by table lookup: many times
// faster, and its timing follows the bytes, so only for bytes anyone may see
// (ciphertext), never for keys.
void append_base64_public(std::string& out, const uint8_t* bytes, size_t len);
// URL-safe base64 without padding.
std::string encode_base64_url(const uint8_t* bytes, size_t len);
// Canonical standard base64 of any length; none when the text is not.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

// prefix followed by the first 16 characters of the URL-safe base64 (no
// padding) of the key's SHA-256: "mac-..." for the Mac, "ph-..." for a phone.
std::string peer_id(std::string_view prefix, const Key& key);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
int64_t now_ms();

// An unsigned 32-bit number from the operating system's random source.
uint32_t random_u32();

#ifdef ZK_TEST_BUILD
namespace testing {
// Stops now_ms() at `ms` (none: the system clock again).
void set_clock(std::optional<int64_t> ms);
// Moves a stopped clock on.
void advance_clock(int64_t ms);
// Numbers random_u32() returns, in order, before it draws again.
void queue_draws(std::vector<uint32_t> draws);
}  // namespace testing
#endif

// The devices.json forms of a device.
fw::Json device_to_json(const Device& d);
fw::Result<Device> device_from_json(const fw::Json& j);

}  // namespace remote

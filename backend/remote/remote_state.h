// The Mac's phone-remote identity, its paired phones and its remote settings,
// kept in <app data>/remote/ and loaded on first use.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"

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

// What the remote commands work on while the state's lock is held.
struct Core {
  std::filesystem::path dir;
  std::vector<Device> devices;  // in pairing order, newest last
  Key secret{};
  Key public_key{};
  RemoteSettings settings;

  // Loads identity, devices and settings from `dir`, creating the directory,
  // a fresh identity and default settings where they are missing.
  static fw::Result<Core> load_or_create(const std::filesystem::path& dir);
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

// Writes a private state file: "<name>.json.tmp" beside the target with mode
// 0600, synced, then renamed over the target. Callers serialise writers of
// one target with that target's own lock, so the fixed temporary name is safe.
fw::Status write_private_atomic(const std::filesystem::path& path, std::string_view bytes);

// Standard base64 (canonical padding) of exactly 32 bytes.
fw::Result<Key> decode_key(std::string_view text);
std::string encode_base64(const uint8_t* bytes, size_t len);

// The devices.json forms of a device.
fw::Json device_to_json(const Device& d);
fw::Result<Device> device_from_json(const fw::Json& j);

}  // namespace remote

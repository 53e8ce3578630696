// Push notifications to paired phones: the registrations of their push
// tokens, kept in <app data>/push-tokens.json.
#pragma once
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "framework/ipc.h"
#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"
#include "remote/remote_state.h"

namespace phone_push {

inline constexpr const char* kTokenFile = "push-tokens.json";
// Files beyond this size are refused rather than parsed.
inline constexpr size_t kMaxFileBytes = 16384;

// Which notifications a phone wants.
struct Preferences {
  bool waiting = false;
  bool done = false;
  bool blocked = false;
  bool hide_preview = false;

  bool operator==(const Preferences&) const = default;
};

// One registration of a phone's push token.
struct Token {
  std::string device_id;
  std::string token;
  std::string platform;  // "ios" or "android"
  std::string device_name;
  Preferences preferences;

  bool operator==(const Token&) const = default;
};

// Managed state. Every reader and writer of the token file holds file_lock
// from its read to its write, so concurrent changes never lose each other.
struct PushState {
  fw::Mutex<std::monostate> file_lock;
};

// Exactly the four keys; a missing or an extra key is an error.
fw::Result<Preferences> preferences_from_json(const fw::Json& j);
fw::Json preferences_to_json(const Preferences& p);

// A missing file is the empty list; anything unreadable, oversized or
// malformed is an error and the file is left as it is.
fw::Result<std::vector<Token>> read(const std::filesystem::path& path);
// Writes the list as a compact JSON array with mode 0600.
fw::Status write(const std::filesystem::path& path, const std::vector<Token>& tokens);

// Removes a paired phone's registration (the command of that name).
fw::Result<fw::Json> phone_push_unregister(remote::RemoteState& remote, PushState& push, const std::string& device_id);

}  // namespace phone_push

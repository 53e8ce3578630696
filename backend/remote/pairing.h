// Pairing a phone with a code or by same-account automatic pairing, and the
// commands that list, configure and revoke paired phones. Every function
// expects the caller to hold the remote state's lock (a locked Core).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"
#include "remote/remote_state.h"

namespace remote {

inline constexpr size_t kMaxDevices = 10;
inline constexpr int64_t kPairingValidMs = 300'000;
inline constexpr uint32_t kMaxWrongCodes = 4;  // the next wrong code revokes it
inline constexpr size_t kMaxNameChars = 40;
// What a phone is called when its name would show nothing.
inline constexpr std::string_view kDefaultDeviceName = "Phone";

// Six decimal digits from uniform 32-bit draws: draws above 4,293,999,999 are
// drawn again so that every code is equally likely.
std::string draw_pairing_code();

// "zebkorv://pair?v=1&mac=<macId>&pub=<URL-safe key>&code=<code>".
std::string pairing_string(const Core& core, const std::string& code);

// Offers a fresh code, replacing any pending one: {qr, code, expiresAt}.
fw::Json pair_begin(Core& core, int64_t now);

// Whether a name would show nothing: it holds only white space, controls,
// format and default-ignorable characters, combining marks and blank
// letters (text::shows_nothing). The empty name is one of them.
// Core::register_device stores such a name as kDefaultDeviceName, whichever
// way the phone paired.
bool shows_nothing(std::string_view name);

// A display name as a phone paired with a code keeps it: line and paragraph
// separators made spaces; controls and format characters removed, but for
// joiners that join two letters or emoji; trimmed, cut to 40 characters,
// trimmed again; "Phone" when what is left shows nothing.
std::string clean_device_name(std::string_view raw);

// A name an automatically paired phone may use: at most 40 characters and
// no control or format character, but for joiners that join.
bool acceptable_auto_name(std::string_view name);

// An acceptable automatic name as the device keeps it: line and paragraph
// separators made spaces, trimmed, "Phone" when it shows nothing.
std::string auto_device_name(std::string_view name);

// The devices as remote_devices lists them, in pairing order.
fw::Json devices_json(const Core& core);

// Writes settings.json and then changes the setting: {autoPairSameAccount}.
fw::Result<fw::Json> set_autopair(Core& core, bool enabled);

// Removes every device with this id (saved first); "unknown device" when
// there is none. Answers null.
fw::Result<fw::Json> revoke(Core& core, const std::string& device_id);

}  // namespace remote

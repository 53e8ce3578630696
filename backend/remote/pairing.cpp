/*
 * Adds, lists and removes paired phones on a locked Core, and turns the names phones send into
 * text fit to show. Pairing by code starts in pair_begin, which sets the pending code, and ends in
 * finish_pair, which checks it and leaves the storing to register_device. Changes to devices and
 * settings are written to disk before memory changes, so a failed write leaves the running state
 * as it was. Names are decoded to code points first, because limits and joiners are judged by
 * character and not by byte.
 */
#include "remote/pairing.h"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "framework/text.h"

namespace remote {
namespace {

// Draws above this are repeated: 4,294,000,000 is the largest multiple of
// 1,000,000 that fits in 32 bits, so the remainder of what stays is uniform.
constexpr uint32_t kLastFairDraw = 4'293'999'999u;

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// A line or paragraph separator inside a name becomes a space, so the name
// stays on one line.
void unbreak_lines(std::u32string& chars) {
  for (char32_t& c : chars)
    if (text::is_line_or_paragraph_separator(c)) c = U' ';
}

// Controls and format characters go, but for joiners that join: without
// them "👩‍💻" falls apart and a Persian name is spelt wrongly.
void drop_invisible_controls(std::u32string& chars) {
  std::u32string out;
  out.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!text::is_control_or_format(c)) {
      out += c;
      continue;
    }
    if (!text::is_joiner(c)) continue;
    // Whether it joins is decided among what stays: what came before as
    // kept, what follows once the next removable characters are skipped.
    size_t next = i + 1;
    while (next < chars.size() && text::is_control_or_format(chars[next]) && !text::is_joiner(chars[next])) ++next;
    // Takes at most kMaxJoinReach + 1 kept characters as left context, so the work per joiner
    // stays bounded however long the name is. The min keeps substr in range while out is still
    // short.
    std::u32string around = out.substr(out.size() - std::min(out.size(), text::kMaxJoinReach + 1));
    // The joiner's own index within around: for woman, joiner, laptop, around holds three
    // characters and at is 1.
    const size_t at = around.size();
    around += c;
    if (next < chars.size()) around += chars[next];
    if (text::joins(around, at)) out += c;
  }
  chars = std::move(out);
}

// The lengths must agree first, since sodium_memcmp reads the same number of bytes from both. An
// offer without a code arrives here as the empty string and fails on length.
bool codes_match(const std::string& offered, const std::string& pending) {
  if (offered.size() != pending.size()) return false;
  // sodium_memcmp combines every byte's difference before answering.
  return sodium_memcmp(offered.data(), pending.data(), pending.size()) == 0;
}

}  // namespace

std::string draw_pairing_code() {
  uint32_t n = random_u32();
  while (n > kLastFairDraw) n = random_u32();
  // Zero padding keeps six digits: a draw of 3,000,042 gives "000042". The code is therefore text
  // and is compared as text.
  return fmt::format("{:06}", n % 1'000'000);
}

std::string pairing_string(const Core& core, const std::string& code) {
  return "zebkorv://pair?v=1&mac=" + peer_id("mac-", core.public_key) +
         "&pub=" + encode_base64_url(core.public_key.data(), core.public_key.size()) + "&code=" + code;
}

fw::Json pair_begin(Core& core, int64_t now) {
  std::string code = draw_pairing_code();
  // The count of wrong tries starts at 0 with each new code, so failures against an earlier one do
  // not carry over.
  core.pending = PendingPairing{code, now + kPairingValidMs, 0};
  fw::Json out = fw::Json::object();
  out["qr"] = pairing_string(core, code);
  out["code"] = code;
  out["expiresAt"] = core.pending->expires_at;
  return out;
}

bool shows_nothing(std::string_view name) { return text::shows_nothing(text::decode_lossy(name)); }

std::string clean_device_name(std::string_view raw) {
  std::u32string chars = text::decode_lossy(raw);
  unbreak_lines(chars);
  drop_invisible_controls(chars);
  // Trimming follows the removal, because dropping a control at either end can expose a space
  // behind it.
  chars = text::trim_white_space(chars);
  if (chars.size() > kMaxNameChars) {
    // The cut counts code points, so 40 characters may take up to 160 bytes in UTF-8.
    chars.resize(kMaxNameChars);
    // The cut may leave a joiner at the end with nothing to join.
    drop_invisible_controls(chars);
    // If the 40th character was a space, the name ends up with 39 characters or fewer.
    chars = text::trim_white_space(chars);
  }
  if (text::shows_nothing(chars)) return std::string(kDefaultDeviceName);
  return to_utf8(chars);
}

// Judges the name as sent and refuses instead of repairing: 41 characters are too many even if the
// last is a space that trimming would remove.
bool acceptable_auto_name(std::string_view name) {
  std::u32string chars = text::decode_lossy(name);
  if (chars.size() > kMaxNameChars) return false;
  for (size_t i = 0; i < chars.size(); ++i)
    if (text::is_control_or_format(chars[i]) && !text::joins(chars, i)) return false;
  return true;
}

// Neither shortens the name nor removes controls, so it relies on acceptable_auto_name having
// passed the name first.
std::string auto_device_name(std::string_view name) {
  std::u32string chars = text::decode_lossy(name);
  unbreak_lines(chars);
  chars = text::trim_white_space(chars);
  if (text::shows_nothing(chars)) return std::string(kDefaultDeviceName);
  return to_utf8(chars);
}

fw::Result<fw::Json> Core::register_device(const std::string& pub_text, const Key& pub, const std::string& name,
                                           bool auto_paired, const Nonce& nonce, int64_t now, int64_t ts) {
  // With nine devices stored a tenth is accepted; with ten the call stops here, before anything is
  // written.
  if (devices.size() >= kMaxDevices) return fw::err(fw::ErrorKind::Refused, "device limit reached");
  Device d{peer_id("ph-", pub), shows_nothing(name) ? std::string(kDefaultDeviceName) : name, pub_text, now,
           auto_paired};
  std::vector<Device> next = devices;
  next.push_back(d);
  // The nonce is put on record before the device is saved. If either write fails, the function
  // returns before devices is replaced and remember is called.
  ZK_TRY(seen.persist(nonce, ts));
  ZK_TRY(save_devices(dir, next));
  devices = std::move(next);
  seen.remember(nonce, ts);
  fw::Json payload = fw::Json::object();
  payload["kind"] = "paired";
  payload["deviceId"] = d.device_id;
  payload["name"] = d.name;
  payload["auto"] = d.auto_paired;
  fw::Json out = fw::Json::object();
  out["deviceId"] = d.device_id;
  out["kind"] = "paired";
  out["payload"] = std::move(payload);
  return out;
}

fw::Result<fw::Json> Core::finish_pair(const std::string& pub_text, const Key& pub, const fw::Json& payload,
                                       const Nonce& nonce, int64_t now, int64_t ts) {
  if (!pending) return fw::err(fw::ErrorKind::Refused, "no pairing in progress");
  // A code still works at the very millisecond of expires_at and is cleared by the first attempt
  // after it.
  if (now > pending->expires_at) {
    pending.reset();
    return fw::err(fw::ErrorKind::Refused, "pairing code expired");
  }
  std::string offered;
  if (auto it = payload.find("code"); it != payload.end() && it->is_string()) offered = it->get<std::string>();
  if (!codes_match(offered, pending->code)) {
    // The fourth wrong code raises attempts to 4 and the pairing goes on. The fifth raises it to 5
    // and clears pending, after which even the right code is answered with "no pairing in
    // progress".
    if (++pending->attempts <= kMaxWrongCodes) return fw::err(fw::ErrorKind::Refused, "wrong pairing code");
    pending.reset();
    return fw::err(fw::ErrorKind::Refused, "wrong pairing code; code revoked");
  }
  std::string raw;
  if (auto it = payload.find("name"); it != payload.end() && it->is_string()) raw = it->get<std::string>();
  // A failed registration keeps the code, so the phone may try again.
  auto paired = register_device(pub_text, pub, clean_device_name(raw), false, nonce, now, ts);
  if (paired) pending.reset();
  return paired;
}

fw::Json devices_json(const Core& core) {
  fw::Json list = fw::Json::array();
  for (const auto& d : core.devices) list.push_back(device_to_json(d));
  return list;
}

fw::Result<fw::Json> set_autopair(Core& core, bool enabled) {
  fw::Json file = fw::Json::object();
  file["autoPairSameAccount"] = enabled;
  ZK_TRY(write_private_atomic(core.dir / "settings.json", file.dump()));
  core.settings.auto_pair_same_account = enabled;
  return file;
}

fw::Result<fw::Json> revoke(Core& core, const std::string& device_id) {
  std::vector<Device> next;
  for (const auto& d : core.devices)
    if (d.device_id != device_id) next.push_back(d);
  // Equal sizes mean that no device matched, so an unknown id causes no write.
  if (next.size() == core.devices.size()) return fw::err(fw::ErrorKind::NotFound, "unknown device");
  ZK_TRY(Core::save_devices(core.dir, next));
  core.devices = std::move(next);
  return fw::Json();
}

}  // namespace remote

/*
 * Keeps the phone remote's identity key pair, paired devices and settings as JSON files in the
 * remote folder of the app data. lock_core is the way in: it takes the state's lock, fills an
 * empty core through Core::load_or_create and returns the guard still locked. A load error leaves
 * the core empty, so the next call tries again. A missing identity or settings file is created
 * during the load, while a damaged one is an error.
 */
#include "remote/remote_state.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"

namespace remote {
namespace fsys = std::filesystem;

namespace {

int64_t system_now_ms() { return static_cast<int64_t>(fw::unix_ms()); }

#ifdef ZK_TEST_BUILD
std::mutex g_test_mu;
std::optional<int64_t> g_test_clock;
std::deque<uint32_t> g_test_draws;
#endif

// Only NotFound counts as missing. An existing file that cannot be read must stay an error, or
// load_identity would replace the key pair with a new one.
bool is_missing(const fw::Result<std::string>& r) { return !r && r.kind() == fw::ErrorKind::NotFound; }

// Reads a required member of a file's object; the text is the parser's reason.
fw::Result<const fw::Json*> member(const fw::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fw::err(fmt::format("missing field `{}`", key));
  // Points into obj, so it is valid only while obj lives and is not changed.
  return &*it;
}

fw::Result<std::string> string_member(const fw::Json& obj, const char* key) {
  auto m = member(obj, key);
  if (!m) return fw::err(m.error());
  if (!(*m)->is_string()) return fw::err(fmt::format("invalid type for `{}`, expected a string", key));
  return (*m)->get<std::string>();
}

fw::Result<fw::Json> parse_object(const std::string& text) {
  try {
    return fw::Json::parse(text);
  } catch (const fw::Json::exception& e) {
    return fw::err(e.what());
  }
}

// Multiplies the X25519 base point by the secret, so the same secret gives the same public key;
// load_identity relies on this to check its file.
Key derive_public(const Key& secret) {
  Key pub{};
  crypto_scalarmult_base(pub.data(), secret.data());
  return pub;
}

fw::Status write_identity(const fsys::path& path, const Key& secret, const Key& pub) {
  fw::Json j = fw::Json::object();
  j["secret"] = encode_base64(secret.data(), secret.size());
  j["public"] = encode_base64(pub.data(), pub.size());
  return write_private_atomic(path, j.dump());
}

// `created` tells whether the identity was made here, in a folder that held
// none.
fw::Status load_identity(const fsys::path& dir, Core& core, bool& created) {
  const fsys::path path = dir / "identity.json";
  auto text = fw::read_file(path);
  created = is_missing(text);
  if (created) {
    randombytes_buf(core.secret.data(), core.secret.size());
    core.public_key = derive_public(core.secret);
    return write_identity(path, core.secret, core.public_key);
  }
  if (!text) return fw::err(text.error());
  auto fail = [](const std::string& why) { return fw::err("identity.json: " + why); };
  auto j = parse_object(*text);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("invalid type, expected struct IdentityFile");
  auto secret = string_member(*j, "secret");
  if (!secret) return fail(secret.error());
  auto pub = string_member(*j, "public");
  if (!pub) return fail(pub.error());
  auto key = decode_key(*secret);
  if (!key) return fw::err(key.error());
  core.secret = *key;
  core.public_key = derive_public(core.secret);
  // Compares the encoded texts, so the file must hold the very padded form write_identity writes,
  // not just an equal key.
  if (encode_base64(core.public_key.data(), core.public_key.size()) != *pub)
    return fw::err("identity.json: public key does not match secret");
  return {};
}

fw::Status load_devices(const fsys::path& dir, Core& core) {
  auto text = fw::read_file(dir / "devices.json");
  if (is_missing(text)) return {};
  if (!text) return fw::err(text.error());
  auto fail = [](const std::string& why) { return fw::err("devices.json: " + why); };
  auto j = parse_object(*text);
  if (!j) return fail(j.error());
  if (!j->is_array()) return fail("invalid type, expected a sequence");
  std::vector<Device> devices;
  for (const auto& item : *j) {
    auto d = device_from_json(item);
    if (!d) return fail(d.error());
    devices.push_back(std::move(*d));
  }
  core.devices = std::move(devices);
  return {};
}

fw::Status load_settings(const fsys::path& dir, Core& core) {
  const fsys::path path = dir / "settings.json";
  auto text = fw::read_file(path);
  // On a first run the setting starts as true and is written at once, so a later load reads the
  // same value.
  if (is_missing(text)) {
    core.settings.auto_pair_same_account = true;
    return write_private_atomic(path, R"({"autoPairSameAccount":true})");
  }
  if (!text) return fw::err(text.error());
  auto fail = [](const std::string& why) { return fw::err("settings.json: " + why); };
  auto j = parse_object(*text);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("invalid type, expected struct RemoteSettings");
  auto v = member(*j, "autoPairSameAccount");
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) return fail("invalid type for `autoPairSameAccount`, expected a boolean");
  core.settings.auto_pair_same_account = (*v)->get<bool>();
  return {};
}

}  // namespace

std::string encode_base64(const uint8_t* bytes, size_t len) {
  // The libsodium length includes the closing zero byte, 45 for a 32-byte key, and the resize
  // below cuts it to the 44 characters.
  std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, len, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Appends in place without a temporary string. It looks the characters up by the data itself, so
// its timing may depend on the bytes; libsodium's encoder avoids that, and secrets should go
// through encode_base64.
void append_base64_public(std::string& out, const uint8_t* bytes, size_t len) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = out.size();
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize(at + (len + 2) / 3 * 4);
  char* o = out.data() + at;
  size_t i = 0;
  // Three bytes make 24 bits, cut into four indexes of 6 bits: 4D 61 6E gives 19, 22, 5, 46, which
  // is "TWFu".
  for (; i + 3 <= len; i += 3, o += 4) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": 4D becomes "TQ==",
  // 4D 61 becomes "TWE=".
  if (const size_t rest = len - i; rest > 0) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string encode_base64_url(const uint8_t* bytes, size_t len) {
  std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  // Four characters decode to at most three bytes; the extra 3 cover a cut-off last group. With no
  // ignore list and no end pointer, whitespace or trailing characters make the decoding fail.
  std::vector<uint8_t> buf(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  buf.resize(len);
  return buf;
}

// The hash's 43 URL-safe characters are cut to 16, which keeps 96 of its 256 bits; the same prefix
// and key give the same id.
std::string peer_id(std::string_view prefix, const Key& key) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key.data(), key.size());
  return std::string(prefix) + encode_base64_url(digest, sizeof digest).substr(0, 16);
}

int64_t now_ms() {
#ifdef ZK_TEST_BUILD
  {
    std::lock_guard lk(g_test_mu);
    if (g_test_clock) return *g_test_clock;
  }
#endif
  return system_now_ms();
}

uint32_t random_u32() {
#ifdef ZK_TEST_BUILD
  {
    std::lock_guard lk(g_test_mu);
    if (!g_test_draws.empty()) {
      uint32_t v = g_test_draws.front();
      g_test_draws.pop_front();
      return v;
    }
  }
#endif
  return randombytes_random();
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_clock(std::optional<int64_t> ms) {
  std::lock_guard lk(g_test_mu);
  g_test_clock = ms;
}
void advance_clock(int64_t ms) {
  std::lock_guard lk(g_test_mu);
  // Without a set clock this fixes it at the present time plus ms; from then on it stands still
  // between calls.
  g_test_clock = g_test_clock.value_or(system_now_ms()) + ms;
}
void queue_draws(std::vector<uint32_t> draws) {
  std::lock_guard lk(g_test_mu);
  g_test_draws.insert(g_test_draws.end(), draws.begin(), draws.end());
}
}  // namespace testing
#endif

// Writes the list it is given and leaves core.devices alone, so a caller can save first and change
// memory only on success.
fw::Status Core::save_devices(const fsys::path& dir, const std::vector<Device>& devices) {
  fw::Json list = fw::Json::array();
  for (const auto& d : devices) list.push_back(device_to_json(d));
  return write_private_atomic(dir / "devices.json", list.dump(2, ' ', false, fw::Json::error_handler_t::replace));
}

fw::Result<Key> decode_key(std::string_view text) {
  // Room for whatever the text decodes to, so that a long key is reported as
  // a length error rather than an encoding error.
  std::vector<unsigned char> buf(text.size() / 4 * 3 + 3);
  size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return fw::err("bad key encoding");
  if (len != 32) return fw::err("bad key length");
  Key k{};
  std::memcpy(k.data(), buf.data(), 32);
  return k;
}

fw::Json device_to_json(const Device& d) {
  fw::Json j = fw::Json::object();
  j["deviceId"] = d.device_id;
  j["name"] = d.name;
  j["pub"] = d.pub;
  j["pairedAt"] = d.paired_at;
  j["auto"] = d.auto_paired;
  return j;
}

fw::Result<Device> device_from_json(const fw::Json& j) {
  if (!j.is_object()) return fw::err("invalid type, expected struct Device");
  Device d;
  auto id = string_member(j, "deviceId");
  if (!id) return fw::err(id.error());
  auto name = string_member(j, "name");
  if (!name) return fw::err(name.error());
  auto pub = string_member(j, "pub");
  if (!pub) return fw::err(pub.error());
  auto at = member(j, "pairedAt");
  if (!at) return fw::err(at.error());
  if (!(*at)->is_number_integer()) return fw::err("invalid type for `pairedAt`, expected i64");
  // An unsigned value above 9223372036854775807 would turn negative in the int64_t conversion, so
  // it is refused.
  if ((*at)->is_number_unsigned() && (*at)->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return fw::err("invalid value for `pairedAt`, expected i64");
  d.device_id = std::move(*id);
  d.name = std::move(*name);
  d.pub = std::move(*pub);
  d.paired_at = (*at)->get<int64_t>();
  // Optional: an entry without it or with null keeps the default of Device; any other non-boolean
  // is refused.
  if (auto a = j.find("auto"); a != j.end() && !a->is_null()) {
    if (!a->is_boolean()) return fw::err("invalid type for `auto`, expected a boolean");
    d.auto_paired = a->get<bool>();
  }
  return d;
}

fw::Status write_private_atomic(const fsys::path& path, std::string_view bytes) {
  return fw::atomic_write(path, bytes, 0600);
}

fw::Result<Core> Core::load_or_create(const fsys::path& dir) {
  // Must come before load_identity, which may draw a key. A repeated call returns 1, so only
  // negative values are failures.
  if (sodium_init() < 0) return fw::err("crypto library unavailable");
  ZK_TRY(fw::ensure_private_dir(dir, 0700));
  Core core;
  core.dir = dir;
  bool fresh = false;
  // Runs first because it sets fresh, which tells SeenNonces::load whether the identity was made
  // just now.
  ZK_TRY(load_identity(dir, core, fresh));
  ZK_TRY(load_devices(dir, core));
  ZK_TRY(load_settings(dir, core));
  core.seen = SeenNonces::load(dir, now_ms(), fresh);
  return core;
}

fw::Result<CoreGuard> lock_core(RemoteState& state) {
  auto g = state.core.lock(kPoisonedText);
  if (!g) return fw::err(g.error());
  // Creation happens under the lock, so two threads cannot each make an identity.
  if (!(**g).has_value()) {
    auto dir = fw::app_data_dir();
    if (!dir) return fw::err(dir.error());
    auto core = Core::load_or_create(*dir / "remote");
    if (!core) return fw::err(core.error());
    **g = std::move(*core);
  }
  return g;
}

// Returns a copy and releases the lock, so the list may be out of date at once; notify_tab asks
// again before each send.
fw::Result<std::vector<Device>> paired_devices(RemoteState& state) {
  auto g = lock_core(state);
  if (!g) return fw::err(g.error());
  return (**g)->devices;
}

}  // namespace remote

/*
 * Encrypts JSON for a paired phone and opens what phones send, using libsodium's crypto_box. seal
 * stamps the payload with the time, writes it with sorted keys, encrypts it under a fresh nonce
 * and wraps the result as base64 fields. unseal goes the other way through a fixed series of
 * checks: size, envelope shape, decryption, freshness, replay, and last what the sender may do. An
 * unregistered key can only pair; a registered one can only send listed commands. The bodies in
 * commands.cpp call both with the core's lock held.
 */
#include "remote/envelope.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "framework/json_text.h"
#include "remote/pairing.h"

namespace remote {
namespace {

// Counted in bytes, not characters: an id of 64 bytes passes, one of 65 is refused.
constexpr size_t kMaxRequestIdBytes = 64;
// A phone's message is a flat command with small arguments; deeper nesting
// would only make writing the answer to the page recurse that deep.
constexpr size_t kMaxPayloadDepth = 128;

// The array size must equal the number of names. A larger size would fill the rest with empty
// strings, and allowed_operation would then accept an empty command.
constexpr std::array<std::string_view, 25> kAllowedOperations = {
    "tabs",           "usage",           "agents",          "handoff",           "term_attach",
    "term_input",     "term_detach",     "term_transcript", "question_answer",   "term_claude_queue",
    "open_tab",       "compact",         "rc_refresh",      "switch_account",    "term_attach_file",
    "file_fetch",     "file_text",       "vav_ask",         "push_register",     "push_unregister",
    "screen_start",   "screen_stop",     "screen_ack",      "screen_input",      "screen_displays",
};

fw::Err fail(const char* text) { return fw::err(fw::ErrorKind::Refused, text); }

// Recurses through objects and arrays and sorts object keys by their bytes, so equal values give
// equal text whatever order their members came in: {"b":1,"a":[2]} is written as {"a":[2],"b":1}.
// Array order is kept.
void append_sorted(std::string& out, const fw::Json& v) {
  if (v.is_object()) {
    // Sorting iterators instead of members avoids copying the values, which may be large.
    std::vector<fw::Json::const_iterator> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      // The key goes through the JSON writer as a string value so that quotes and control
      // characters in it are escaped.
      fw::append_json(out, fw::Json(members[i].key()));
      out += ':';
      append_sorted(out, members[i].value());
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      append_sorted(out, v[i]);
    }
    out += ']';
  } else {
    fw::append_json(out, v);
  }
}

fw::Result<Envelope> parse_envelope(std::string_view data) {
  fw::Json j;
  try {
    j = fw::Json::parse(data);
  } catch (const fw::Json::exception&) {
    return fail("bad envelope");
  }
  if (!j.is_object()) return fail("bad envelope");
  auto v = j.find("v"), n = j.find("n"), c = j.find("c"), pub = j.find("pub");
  if (v == j.end() || n == j.end() || c == j.end() || pub == j.end()) return fail("bad envelope");
  // The unsigned test turns away a negative or fractional version before it is read as uint64_t.
  if (!v->is_number_unsigned() || !n->is_string() || !c->is_string() || !pub->is_string()) return fail("bad envelope");
  return Envelope{v->get<uint64_t>(), n->get<std::string>(), c->get<std::string>(), pub->get<std::string>()};
}

// The payload's "ts" when it is an integer a signed 64-bit value can hold.
std::optional<int64_t> payload_ts(const fw::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto ts = payload.find("ts");
  if (ts == payload.end() || !ts->is_number_integer()) return std::nullopt;
  // Without this, 9223372036854775808 would be converted to a negative time.
  if (ts->is_number_unsigned() && ts->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return ts->get<int64_t>();
}

// The pointer leads into obj, so it is good only while obj is neither changed nor moved from.
// unseal reads kind and cmd before it moves the payload out.
const std::string* text_member(const fw::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Passes a pairing failure through unchanged; a success must carry deviceId and payload, which
// become the "paired" answer.
fw::Result<Unsealed> paired(fw::Result<fw::Json> r) {
  if (!r) return r.failure();
  return Unsealed{(*r)["deviceId"].get<std::string>(), "paired", std::move((*r)["payload"])};
}

}  // namespace

fw::Json Unsealed::to_json() const {
  fw::Json j = fw::Json::object();
  j["deviceId"] = device_id;
  j["kind"] = kind;
  j["payload"] = payload;
  return j;
}

bool allowed_operation(std::string_view cmd) {
  return std::find(kAllowedOperations.begin(), kAllowedOperations.end(), cmd) != kAllowedOperations.end();
}

std::string dump_sorted(const fw::Json& value) {
  std::string out;
  append_sorted(out, value);
  return out;
}

fw::Result<std::string> seal(const Core& core, const std::string& device_id, fw::Json payload, int64_t now) {
  auto device = std::find_if(core.devices.begin(), core.devices.end(),
                             [&](const Device& d) { return d.device_id == device_id; });
  if (device == core.devices.end()) return fw::err(fw::ErrorKind::NotFound, "unknown device");
  if (!payload.is_object()) return fw::err(fw::ErrorKind::InvalidArgument, "payload must be an object");
  // Replaces a "ts" the caller may have set. The payload is taken by value, so the stamp touches
  // only this copy.
  payload["ts"] = now;
  auto key = decode_key(device->pub);
  if (!key) return key.failure();
  const std::string plain = dump_sorted(payload);

  Nonce nonce;
  // Every message needs a new nonce: using one twice with the same pair of keys would undo the
  // encryption's secrecy.
  randombytes_buf(nonce.data(), nonce.size());
  std::vector<uint8_t> boxed(plain.size() + crypto_box_MACBYTES);
  if (crypto_box_easy(boxed.data(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nonce.data(),
                      key->data(), core.secret.data()) != 0)
    return fw::err("encrypt failed");

  // The box output is encoded straight into the envelope text: large
  // payloads cost one buffer fewer.
  const std::string n = encode_base64(nonce.data(), nonce.size());
  const std::string pub = encode_base64(core.public_key.data(), core.public_key.size());
  std::string out;
  // Base64 writes 4 characters per 3 bytes, rounded up: 100 bytes of text make a 116-byte box and
  // 156 characters. The fixed JSON around the fields takes 30, so 32 covers it and the string
  // needn't grow.
  out.reserve((boxed.size() + 2) / 3 * 4 + n.size() + pub.size() + 32);
  // Assembled by hand because base64 text needs no JSON escaping. The keys are in the same sorted
  // order dump_sorted would give.
  out = R"({"c":")";
  append_base64_public(out, boxed.data(), boxed.size());
  out += R"(","n":")";
  out += n;
  out += R"(","pub":")";
  out += pub;
  out += R"(","v":1})";
  return out;
}

fw::Result<Unsealed> unseal(Core& core, std::string_view data, int64_t now) {
  // The size is checked on the raw text: an oversized message costs nothing
  // beyond this comparison.
  if (data.size() > kMaxEnvelopeBytes) return fail("envelope too large");
  auto env = parse_envelope(data);
  if (!env) return env.failure();
  if (env->v != 1) return fail("unsupported envelope version");
  auto sender = decode_key(env->pub);
  if (!sender) return fw::err(fw::ErrorKind::Refused, sender.error());
  auto nonce_bytes = decode_base64(env->n);
  if (!nonce_bytes) return fail("bad nonce");
  // Has to come before the memcpy, which reads a full nonce however many bytes were decoded.
  if (nonce_bytes->size() != crypto_box_NONCEBYTES) return fail("bad nonce length");
  Nonce nonce;
  std::memcpy(nonce.data(), nonce_bytes->data(), nonce.size());
  auto boxed = decode_base64(env->c);
  if (!boxed) return fail("bad ciphertext");

  // A shorter box would make the unsigned subtraction below wrap: 10 bytes minus 16 becomes an
  // enormous length to allocate.
  if (boxed->size() < crypto_box_MACBYTES) return fail("decrypt failed");
  std::string plain(boxed->size() - crypto_box_MACBYTES, '\0');
  if (crypto_box_open_easy(reinterpret_cast<uint8_t*>(plain.data()), boxed->data(), boxed->size(), nonce.data(),
                           sender->data(), core.secret.data()) != 0)
    return fail("decrypt failed");

  // Depth is measured on the raw text, before the parser builds nested values from it.
  if (fw::json_nested_deeper_than(plain, kMaxPayloadDepth)) return fail("bad payload");
  fw::Json payload;
  try {
    payload = fw::Json::parse(plain);
  } catch (const fw::Json::exception&) {
    return fail("bad payload");
  }
  auto ts = payload_ts(payload);
  // A payload that isn't an object ends here too, so the member look-ups below can count on one.
  if (!ts) return fail("missing ts");
  // Symmetric: a phone clock ahead of the Mac's is treated like one behind.
  // A time whose nonces the guard no longer all knows is refused whatever
  // the clock reads (see seen_nonces.h).
  if (*ts < now - kFreshnessMs || *ts > now + kFreshnessMs || core.seen.forgotten(*ts))
    return fail("timestamp out of range");
  const std::string* kind = text_member(payload, "kind");
  if (!kind) return fail("missing kind");

  core.seen.forget_stale(now);
  // The nonce is only looked up at this point. Commands record it at the end, and the pairing
  // calls receive it together with the timestamp.
  if (core.seen.contains(nonce)) return fail("replayed nonce");

  auto device = std::find_if(core.devices.begin(), core.devices.end(),
                             [&](const Device& d) { return d.pub == env->pub; });
  if (device == core.devices.end()) {
    if (*kind == "pair") return paired(core.finish_pair(env->pub, *sender, payload, nonce, now, *ts));
    if (*kind == "autopair") {
      // Read for each message, so turning the setting off already applies to the next request.
      if (!core.settings.auto_pair_same_account) return fail("same-account autopair disabled");
      const std::string* name = text_member(payload, "name");
      if (!name) return fail("missing name");
      if (!acceptable_auto_name(*name)) return fail("bad device name");
      return paired(core.register_device(env->pub, *sender, auto_device_name(*name), true, nonce, now, *ts));
    }
    return fw::err(fw::ErrorKind::NotFound, "unknown device");
  }

  // A key already in the list can't run pairing again, whichever of the two pairing kinds it
  // sends.
  if (*kind != "cmd") return fail("registered device may only send cmd");
  const std::string* cmd = text_member(payload, "cmd");
  if (!cmd) return fail("missing cmd");
  if (!allowed_operation(*cmd)) return fail("cmd not allowed");
  // The id is optional; only one that is present has to be a string within the limit.
  if (auto id = payload.find("id"); id != payload.end()) {
    if (!id->is_string() || id->get_ref<const std::string&>().size() > kMaxRequestIdBytes)
      return fail("bad request id");
  }
  // On disk before the command is answered or acted on.
  ZK_TRY(core.seen.persist(nonce, *ts));
  // Reached only when the nonce has been written; if that fails, ZK_TRY returns the error and the
  // command isn't handed on.
  core.seen.remember(nonce, *ts);
  // Moving the payload must come last, since kind and cmd point into it.
  return Unsealed{device->device_id, "cmd", std::move(payload)};
}

}  // namespace remote

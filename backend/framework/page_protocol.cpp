/*
 * Holds the text side of the page-call protocol: the script injected into pages, the parsing of
 * what they send, and the JSON that goes back. A call passes through parse_message, which bounds
 * the depth, then parse_page_call, which yields a command and a payload; reply_envelope wraps the
 * result for the script to unwrap. Events run the other way: Listeners::of gives event and
 * callback ids, event_message builds each message, and delivery_batches packs them for the
 * script's deliver function. Listeners takes no lock itself; PageListeners adds one for use across
 * threads.
 */
#include "framework/page_protocol.h"

#include <algorithm>

#include <fmt/format.h>

#include "framework/json_text.h"

namespace fw {
namespace {

// The key names the argument at fault, as in "invalid args `handler` for command `listen`: ...".
fw::Err invalid(const char* command, const char* key, const std::string& reason) {
  return fw::err(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// Names a value's type for error texts; the default branch takes the signed, unsigned and floating
// number types together.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a number";
  }
}

// Accepts any number form that holds a non-negative whole value: 7 and 7.0 both give 7, while -1,
// 1.5, strings and null give nullopt.
std::optional<uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  // Ids travel as JS numbers: an integral double is still an id.
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The range tests must come before the cast, because converting a negative or too large double
    // to uint64_t is undefined. The upper bound is 2^53 - 1, the last point where doubles still
    // tell neighbouring integers apart. Casting back detects fractions: 3.5 becomes 3, which
    // differs, so it is refused.
    if (d >= 0 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<uint64_t>(d)))
      return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

// The script is an fmt format string, so its own braces are doubled and a single one would be read
// as a replacement field; {0} is kInvokeHandlerName and {1} is kNativePostName. The text is
// formatted once, on the first call, and the same string is returned from then on.
const std::string& internals_script() {
  // The ways to the host are captured at document start, before any page
  // script runs, so a page cannot swap them; the object itself is frozen and
  // not writable. Callback ids start at a random point so that a delivery
  // queued for the previous page cannot reach a callback of the next one.
  //
  // Calls go as JSON text through the web process's module ({1}, taken off
  // the window here) when it is there, or else as script messages. The
  // module's way makes no script values in the host, whose main thread also
  // delivers every event.
  static const std::string script = fmt::format(R"JS((() => {{
  "use strict";
  if (window.__ZEB_INTERNALS__) return;
  const native = typeof window.{1} === "function" ? window.{1} : null;
  if (native) delete window.{1};
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.{0};
  if (!channel && !native) return;
  const viaChannel = channel ? channel.postMessage.bind(channel) : null;
  const post = (msg) => {{
    if (native) {{
      const text = JSON.stringify(msg);
      let settle = null;
      const answered = new Promise((resolve, reject) => {{ settle = {{ resolve, reject }}; }});
      const sent = native(text, (answer) => {{
        if (typeof answer !== "string") {{
          settle.reject("the application did not answer");
          return;
        }}
        try {{ settle.resolve(JSON.parse(answer)); }} catch (e) {{ settle.reject(e); }}
      }});
      if (sent === true) return answered;
    }}
    if (viaChannel) return viaChannel(msg);
    return Promise.reject("the application cannot be reached");
  }};
  const callbacks = new Map();
  const seed = new Uint32Array(1);
  crypto.getRandomValues(seed);
  let nextId = (seed[0] & 0x3fffffff) + 1;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const transformCallback = (fn, once) => {{
    const id = nextId++;
    callbacks.set(id, {{ fn, once: once === true }});
    return id;
  }};
  const unregisterCallback = (id) => {{ callbacks.delete(id); }};
  const invoke = (cmd, args, options) => {{
    try {{
      const msg = {{ cmd: String(cmd) }};
      if (args instanceof ArrayBuffer) msg.bytes = Array.from(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) msg.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else if (args !== undefined && args !== null) msg.args = args;
      return post(msg).then((r) => {{
        if (r && has(r, "err")) return Promise.reject(r.err);
        return r && has(r, "ok") ? r.ok : null;
      }});
    }} catch (e) {{
      return Promise.reject(e);
    }}
  }};
  const deliver = (batch) => {{
    for (const [id, message] of batch) {{
      const cb = callbacks.get(id);
      if (!cb) continue;
      if (cb.once) callbacks.delete(id);
      try {{ cb.fn(message); }} catch (e) {{ console.error(e); }}
    }}
  }};
  // Events whose payload field is raw bytes: the header lists [callback,
  // message, field, offset, length] over one byte array.
  const deliverBytes = (header, bytes) => {{
    for (const [id, message, field, at, size] of JSON.parse(header)) {{
      const cb = callbacks.get(id);
      if (!cb) continue;
      if (cb.once) callbacks.delete(id);
      const payload = message && message.payload;
      if (payload && typeof payload === "object") payload[field] = bytes.subarray(at, at + size);
      try {{ cb.fn(message); }} catch (e) {{ console.error(e); }}
    }}
  }};
  Object.defineProperty(window, "__ZEB_INTERNALS__", {{
    value: Object.freeze({{ invoke, transformCallback, unregisterCallback, __deliver: deliver, __deliverBytes: deliverBytes }}),
    writable: false,
    configurable: false,
    enumerable: false,
  }});
}})();
)JS",
                                                kInvokeHandlerName, kNativePostName);
  return script;
}

Result<Json> parse_message(std::string_view text) {
  // Runs on the raw text, since parsing first would already have built the deep value that the
  // limit is there to prevent.
  if (json_nested_deeper_than(text, kMaxMessageDepth))
    return fw::err(fmt::format("invalid IPC message: nested deeper than {} levels", kMaxMessageDepth));
  Json message = parse_json(text);
  if (message.is_discarded()) return fw::err("invalid IPC message: not JSON");
  return message;
}

// When a message has both "bytes" and "args", bytes win and args are ignored. With neither, the
// payload stays the empty object PageCall starts with, so {"cmd":"x"} and {"cmd":"x","args":{}}
// give the same call. The args value may be of any JSON type; checking its shape is left to the
// command.
Result<PageCall> parse_page_call(const Json& message) {
  if (!message.is_object()) return fw::err("invalid IPC message: expected an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fw::err("invalid IPC message: missing command name");
  PageCall call;
  call.cmd = cmd->get<std::string>();
  if (auto b = message.find("bytes"); b != message.end()) {
    if (!b->is_array()) return fw::err("invalid IPC message: bytes must be a list");
    std::vector<uint8_t> bytes;
    bytes.reserve(b->size());
    for (const auto& x : *b) {
      auto n = as_u64(x);
      // as_u64 has already turned away negatives and fractions, so the narrowing cast below cannot
      // change a value: 255 passes, 256 fails the whole call.
      if (!n || *n > 255) return fw::err("invalid IPC message: bytes must be integers from 0 to 255");
      bytes.push_back(static_cast<uint8_t>(*n));
    }
    call.payload = std::move(bytes);
  } else if (auto a = message.find("args"); a != message.end()) {
    call.payload = *a;
  }
  return call;
}

// Exactly one key is set, and the script tests for the key's presence, not its value: {"err":null}
// still rejects, with null, and {"ok":null} resolves with null.
Json reply_envelope(bool ok, const Json& value) {
  Json j = Json::object();
  j[ok ? "ok" : "err"] = value;
  return j;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Explicit ASCII ranges do not depend on the locale, and they refuse every byte of a
    // multi-byte UTF-8 character. A dot or a space is refused too, so "a.b" is not a name.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Every check comes before the one write to by_id_, so a refused call leaves the listeners as they
// were. The first fault found is the one reported. An id already in use would have its listener
// replaced, which is why new_id has to be unique.
Result<uint64_t> Listeners::listen(const Json& args, uint64_t new_id) {
  static const char* cmd = "listen";
  if (!args.is_object()) return invalid(cmd, "event", "command listen missing required key event");
  auto ev = args.find("event");
  if (ev == args.end()) return invalid(cmd, "event", "command listen missing required key event");
  if (!ev->is_string()) return invalid(cmd, "event", fmt::format("invalid type: {}, expected a string", describe(*ev)));
  const auto& name = ev->get_ref<const std::string&>();
  if (!valid_event_name(name))
    return invalid(cmd, "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  auto target = args.find("target");
  if (target == args.end()) return invalid(cmd, "target", "command listen missing required key target");
  // The contains test must come first: on a const JSON object, operator[] with a missing key is
  // undefined behaviour, not an insertion.
  if (!target->is_object() || !target->contains("kind") || !(*target)["kind"].is_string())
    return invalid(cmd, "target", "invalid type: expected an event target {kind}");
  // Pages of this application subscribe for every target; narrower targets
  // would need windows of their own to mean anything.
  if ((*target)["kind"].get<std::string>() != "Any")
    return invalid(cmd, "target", fmt::format("unsupported event target kind `{}`", (*target)["kind"].get<std::string>()));
  auto h = args.find("handler");
  if (h == args.end()) return invalid(cmd, "handler", "command listen missing required key handler");
  auto handler = as_u64(*h);
  if (!handler) return invalid(cmd, "handler", fmt::format("invalid type: {}, expected a callback id", describe(*h)));
  // name refers into args, so the Listener stores its own copy, which outlives the call.
  by_id_[new_id] = Listener{name, *handler};
  return new_id;
}

// Removes a listener only when both the id and the event name match. An id registered for another
// event is left in place and the call still succeeds, as does a second unlisten of the same id.
Status Listeners::unlisten(const Json& args) {
  static const char* cmd = "unlisten";
  if (!args.is_object() || !args.contains("event"))
    return invalid(cmd, "event", "command unlisten missing required key event");
  if (!args["event"].is_string())
    return invalid(cmd, "event", fmt::format("invalid type: {}, expected a string", describe(args["event"])));
  auto id = args.find("eventId");
  if (id == args.end()) return invalid(cmd, "eventId", "command unlisten missing required key eventId");
  auto n = as_u64(*id);
  if (!n) return invalid(cmd, "eventId", fmt::format("invalid type: {}, expected an event id", describe(*id)));
  auto it = by_id_.find(*n);
  if (it != by_id_.end() && it->second.event == args["event"].get<std::string>()) by_id_.erase(it);
  return {};
}

// The map iterates by ascending event id, so this is the order of listening only as long as
// callers hand out growing ids. The result is a copy: PageListeners::of can release its lock
// before anything is delivered.
std::vector<std::pair<uint64_t, uint64_t>> Listeners::of(std::string_view event) const {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& [id, l] : by_id_)
    if (l.event == event) out.emplace_back(id, l.handler);
  return out;
}

std::string to_json_text(const Json& v) { return json_text(v); }

// payload_json is spliced in as it stands, so it must be one complete JSON value; an empty string
// would make the whole message unparsable. Only the event name is escaped here. Event "tick" with
// id 7 and payload {"n":1} gives {"event":"tick","id":7,"payload":{"n":1}}.
std::string event_message(const std::string& event, uint64_t id, const std::string& payload_json) {
  std::string out;
  out.reserve(payload_json.size() + event.size() + 48);
  out += R"({"event":)";
  append_json(out, Json(event));
  out += R"(,"id":)";
  out += std::to_string(id);
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

// Messages are spliced in unescaped and must be valid JSON. An empty cur means that no array is
// open, so an empty input gives an empty result, not "[]".
std::vector<std::string> delivery_batches(const std::vector<std::pair<uint64_t, std::string>>& batch,
                                          size_t max_bytes) {
  // Each message is copied once, straight into its batch.
  std::vector<std::string> out;
  std::string cur;
  for (const auto& [id, msg] : batch) {
    const std::string id_text = std::to_string(id);
    // The 3 counts the item's own brackets and comma; the 2 added below counts the comma before it
    // and the closing bracket of the array. With max_bytes 20 and items like [1,{}] of 6 bytes,
    // the second fits (7 + 6 + 2 = 15), but the third would need 14 + 6 + 2 = 22 and starts a new
    // array.
    const size_t item_size = id_text.size() + msg.size() + 3;
    if (!cur.empty() && cur.size() + item_size + 2 > max_bytes) {
      cur += ']';
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, and the test below relies on cur being
      // empty.
      cur.clear();
    }
    if (cur.empty()) {
      cur.reserve(item_size + 2);
      cur = '[';
    } else {
      cur += ',';
    }
    cur += '[';
    cur += id_text;
    cur += ',';
    cur += msg;
    cur += ']';
  }
  if (!cur.empty()) {
    cur += ']';
    out.push_back(std::move(cur));
  }
  return out;
}

// The text uses a parameter that must be called batch. In a document without the internals object
// the batch is dropped silently.
const char* delivery_function() {
  return "const internals = window.__ZEB_INTERNALS__; if (internals) internals.__deliver(JSON.parse(batch));";
}

}  // namespace fw

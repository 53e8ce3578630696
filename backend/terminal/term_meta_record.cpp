/*
 * Converts agent records to and from JSON and reads Claude session files. Both readers pull their
 * members through Fields, which keeps the first problem it meets while reading goes on; that
 * status is checked once at the end, so a half-filled struct is never returned. A missing required
 * member returns an error at once instead.
 */
#include "terminal/term_meta_record.h"

#include <limits>

#include "terminal/term_meta_text.h"

namespace term_meta {

ForegroundAgent unknown_foreground() {
  ForegroundAgent a;
  a.kind = "unknown";
  a.status = "unknown";
  return a;
}

namespace {

// An empty optional becomes an explicit null, so its key is still written.
fw::Json opt(const std::optional<std::string>& v) { return v ? fw::Json(*v) : fw::Json(nullptr); }
fw::Json opt(const std::optional<uint64_t>& v) { return v ? fw::Json(*v) : fw::Json(nullptr); }

// Typed member readers in the JSON reader's wording. `present` tells whether
// the key was there at all (and not null, for optional members).
class Fields {
 public:
  // Holds a reference only, so the JSON value must outlive this object.
  explicit Fields(const fw::Json& obj) : obj_(obj) {}
  const fw::Status& status() const { return st_; }

  // A missing key gives a null pointer, a JSON null a pointer to a null value; callers that refuse
  // null depend on the difference.
  const fw::Json* get(const char* key) {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }
  void fail(const fw::Json& v, const char* expected) {
    // The first failure in reading order is kept; later ones do not replace it.
    if (st_.ok()) st_ = fw::err("invalid type: " + describe_json(v) + ", expected " + expected);
  }
  void text(const char* key, std::optional<std::string>& out) {
    const fw::Json* v = get(key);
    if (!v || v->is_null()) return;
    if (v->is_string()) out = v->get<std::string>();
    else fail(*v, "a string");
  }
  template <class U>
  void number(const char* key, std::optional<U>& out) {
    const fw::Json* v = get(key);
    if (!v || v->is_null()) return;
    const char* expected = sizeof(U) == 4 ? "u32" : "u64";
    // The range is tested before the narrowing cast. For a u32, 4294967296 and -1 reach the
    // integer branch as an invalid value, while 1.5 or "1" is an invalid type.
    if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<U>::max())
      out = static_cast<U>(v->get<uint64_t>());
    else if (v->is_number_integer()) {
      if (st_.ok()) st_ = fw::err("invalid value: " + describe_json(*v) + ", expected " + expected);
    } else
      fail(*v, expected);
  }

 private:
  const fw::Json& obj_;
  fw::Status st_;
};

}  // namespace

fw::OJson to_json(const ForegroundAgent& a) {
  fw::OJson o = fw::OJson::object();
  o["kind"] = a.kind;
  // Absence is written in two ways: members under an `if` are left out when empty, those through
  // opt() become null. The reader takes both as empty.
  if (a.config_dir) o["configDir"] = *a.config_dir;
  o["sessionId"] = opt(a.session_id);
  o["name"] = opt(a.name);
  o["cwd"] = opt(a.cwd);
  o["status"] = opt(a.status);
  if (a.status_since_ms) o["statusSinceMs"] = *a.status_since_ms;
  o["waitingFor"] = opt(a.waiting_for);
  o["flags"] = a.flags;
  o["bridged"] = a.bridged;
  o["contextTokens"] = opt(a.context_tokens);
  o["lastActiveMs"] = opt(a.last_active_ms);
  o["version"] = opt(a.version);
  o["backgroundTasks"] = a.background_tasks;
  if (a.busy_cause) o["busyCause"] = *a.busy_cause;
  if (a.heavy_position) o["heavyPosition"] = *a.heavy_position;
  if (a.last_tool) o["lastTool"] = *a.last_tool;
  if (a.last_tool_at) o["lastToolAt"] = *a.last_tool_at;
  if (a.last_tool_end_at) o["lastToolEndAt"] = *a.last_tool_end_at;
  return o;
}

fw::Result<ForegroundAgent> foreground_agent_from_json(const fw::Json& v) {
  if (!v.is_object()) return fw::err("invalid type: " + describe_json(v) + ", expected struct ForegroundAgent");
  Fields f(v);
  ForegroundAgent a;
  const fw::Json* kind = f.get("kind");
  if (!kind) return fw::err("missing field `kind`");
  if (!kind->is_string()) f.fail(*kind, "a string");
  else a.kind = kind->get<std::string>();
  f.text("configDir", a.config_dir);
  f.text("sessionId", a.session_id);
  f.text("name", a.name);
  f.text("cwd", a.cwd);
  f.text("status", a.status);
  f.number("statusSinceMs", a.status_since_ms);
  f.text("waitingFor", a.waiting_for);
  // May be missing, but null is refused because it is not an array.
  if (const fw::Json* flags = f.get("flags")) {
    if (!flags->is_array()) f.fail(*flags, "a sequence");
    else
      for (const auto& e : *flags) {
        // Entries before the bad one are already in `flags`, but the recorded failure discards the
        // whole record.
        if (!e.is_string()) {
          f.fail(e, "a string");
          break;
        }
        a.flags.push_back(e.get<std::string>());
      }
  }
  if (const fw::Json* b = f.get("bridged")) {
    if (b->is_boolean()) a.bridged = b->get<bool>();
    else f.fail(*b, "a boolean");
  }
  f.number("contextTokens", a.context_tokens);
  f.number("lastActiveMs", a.last_active_ms);
  f.text("version", a.version);
  if (f.get("backgroundTasks")) {
    std::optional<uint32_t> n;
    // number() would take null for a missing member, so null is refused here first.
    if (f.get("backgroundTasks")->is_null()) f.fail(nullptr, "u32");
    f.number("backgroundTasks", n);
    // The 0 left by a failed read never gets out, as the status check below refuses the record.
    a.background_tasks = n.value_or(0);
  }
  f.text("busyCause", a.busy_cause);
  f.number("heavyPosition", a.heavy_position);
  f.text("lastTool", a.last_tool);
  f.number("lastToolAt", a.last_tool_at);
  f.number("lastToolEndAt", a.last_tool_end_at);
  if (!f.status().ok()) return fw::err(f.status().error());
  return a;
}

fw::Result<ForegroundAgent> parse_foreground_agent(std::string_view text) {
  auto v = parse_json_unique_keys(text);
  if (!v.ok()) return fw::err(v.error());
  return foreground_agent_from_json(*v);
}

fw::Result<ClaudeSessionFile> parse_claude_session_file(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed.ok()) return fw::err(parsed.error());
  const fw::Json& v = *parsed;
  if (!v.is_object()) return fw::err("invalid type: " + describe_json(v) + ", expected struct ClaudeSessionFile");
  Fields f(v);
  ClaudeSessionFile r;
  const fw::Json* sid = f.get("sessionId");
  if (!sid) return fw::err("missing field `sessionId`");
  if (!sid->is_string()) f.fail(*sid, "a string");
  else r.session_id = sid->get<std::string>();
  // A missing pid returns at once, even if a wrongly typed sessionId was already noted; that
  // earlier message is then dropped.
  if (!f.get("pid")) return fw::err("missing field `pid`");
  std::optional<uint32_t> pid;
  if (f.get("pid")->is_null()) f.fail(nullptr, "u32");
  f.number("pid", pid);
  r.pid = pid.value_or(0);
  f.text("version", r.version);
  f.text("name", r.name);
  f.text("status", r.status);
  // Kept as raw JSON of whatever type; only null counts as missing.
  if (const fw::Json* w = f.get("waitingFor"); w && !w->is_null()) r.waiting_for = *w;
  f.number("statusUpdatedAt", r.status_updated_at);
  f.number("updatedAt", r.updated_at);
  f.text("bridgeSessionId", r.bridge_session_id);
  f.text("cwd", r.cwd);
  f.number("startedAt", r.started_at);
  if (!f.status().ok()) return fw::err(f.status().error());
  return r;
}

}  // namespace term_meta

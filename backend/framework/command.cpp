/*
 * Keeps the process-wide command registry and runs page calls against it. Declarations add a row
 * and body under the exclusive lock; invoke_handler finds them under the shared lock, releases it,
 * and starts run_body at once, as a task or on the blocking pool. run_body then reads the
 * arguments, applies the origin guard, opens the channels and calls the body, and it answers
 * through the call's resolver whichever step fails. Bodies get at their arguments through the
 * typed readers of Call.
 */
#include "framework/command.h"

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "framework/pool.h"
#include "framework/origin_guard.h"

namespace run {
namespace {

// Every declared command. Rows are never freed: a running call keeps a
// pointer to its row while later test rows may be declared.
struct Entry {
  CommandSpec spec;
  Body body;  // empty: the command is not built
};

// Appending to a deque does not move its elements, so the pointers in index, and those given out
// by find_command, stay valid. A replaced row remains in entries but is no longer reachable by
// name. std::less<> allows lookup by string_view without building a string.
struct Registry {
  std::shared_mutex mu;
  std::deque<Entry> entries;
  std::map<std::string, const Entry*, std::less<>> index;
};

// Never deleted, so threads and static destructors still running at process exit can use it.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

void add(CommandSpec row, Body body, bool may_replace) {
  auto& r = registry();
  std::unique_lock lk(r.mu);
  auto it = r.index.find(row.name);
  if (it != r.index.end() && !may_replace) {
    std::fprintf(stderr, "command %s is declared twice\n", row.name.c_str());
    std::abort();
  }
  // The name is copied first because the row is moved away before the index needs the key.
  std::string name = row.name;
  r.entries.push_back(Entry{std::move(row), std::move(body)});
  r.index[name] = &r.entries.back();
}

// Makes a whole number recognisable as a float: "5" becomes "5.0". Text with an exponent stays as
// it is, and the 'n' in the search set also spares "inf" and "nan".
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string invalid_type(const fw::Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(v), expected);
}

// Integer reads: a float is a type error, an integer out of range a value error.
std::optional<std::string> check_int(const fw::Json& v, std::string_view name, int64_t lo, uint64_t hi) {
  // Unsigned must be tested first: is_number_integer is also true for unsigned values, and one
  // above the int64 maximum would not survive being read as signed.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > hi) return fmt::format("invalid value: integer `{}`, expected {}", u, name);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // The cast is made only for non-negative values, since -1 would turn into a huge unsigned
    // number. For u8, -1 fails against lo and 300 against hi.
    if (i < lo || (i >= 0 && static_cast<uint64_t>(i) > hi))
      return fmt::format("invalid value: integer `{}`, expected {}", i, name);
    return std::nullopt;
  }
  return invalid_type(v, name);
}

// Returns the reason the value does not fit, or nothing when it does.
std::optional<std::string> check_value(const ArgSpec& spec, const fw::Json& v) {
  switch (spec.type) {
    case ArgType::Any: return std::nullopt;
    case ArgType::String: return v.is_string() ? std::nullopt : std::optional(invalid_type(v, "a string"));
    case ArgType::Bool: return v.is_boolean() ? std::nullopt : std::optional(invalid_type(v, "a boolean"));
    case ArgType::U8: return check_int(v, "u8", 0, 255);
    case ArgType::U16: return check_int(v, "u16", 0, 65535);
    case ArgType::U32: return check_int(v, "u32", 0, 4294967295ull);
    case ArgType::U64: return check_int(v, "u64", 0, std::numeric_limits<uint64_t>::max());
    case ArgType::I32: return check_int(v, "i32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case ArgType::I64: return check_int(v, "i64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    // Integers are accepted too; the value is passed on as it came, not converted to a float.
    case ArgType::F64: return v.is_number() ? std::nullopt : std::optional(invalid_type(v, "f64"));
    case ArgType::Object: return v.is_object() ? std::nullopt : std::optional(invalid_type(v, "a map"));
    case ArgType::StringList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // The message describes the offending element, not the list. An empty list passes.
      for (const auto& e : v)
        if (!e.is_string()) return invalid_type(e, "a string");
      return std::nullopt;
    case ArgType::Channel:
      if (fw::Channel::parse_ref(v)) return std::nullopt;
      // A string of the wrong form is a value error; anything that is not a string is a type
      // error.
      if (v.is_string()) return fmt::format("invalid value: string {}, expected a string representation of a channel", fw::Json(v).dump());
      return invalid_type(v, "a string representation of a channel");
    // A Custom argument without a check function accepts any value.
    case ArgType::Custom: return spec.check ? spec.check(v) : std::nullopt;
  }
  return std::nullopt;
}

// Static, so that Call::arg can return a reference to it for an absent key.
const fw::Json& null_json() {
  static const fw::Json n;
  return n;
}

// Reads every declared argument in order; the first failure ends the call.
fw::Result<fw::Json> read_args(const CommandSpec& cmd, const fw::Payload& payload) {
  fw::Json out = fw::Json::object();
  for (const auto& spec : cmd.args) {
    auto v = read_arg(cmd, spec, payload);
    if (!v) return fw::err(v.error());
    // Every declared key ends up in the object, as null when an optional one is absent. Payload
    // keys the row does not declare are dropped.
    out[spec.key] = std::move(v.value());
  }
  return out;
}

void run_body(fw::App& app, const CommandSpec& cmd, const Body& body, fw::InvokeCall& call) {
  auto args = read_args(cmd, call.payload);
  if (!args) {
    call.resolver.reject(args.error());
    return;
  }
  if (cmd.origin == Origin::Local) {
    if (auto local = terminal::assert_local(*call.webview); !local) {
      call.resolver.answer(fw::Result<fw::Json>(local.failure()));
      return;
    }
  }
  Call c{app, call.webview, cmd.name, std::move(args.value()), {}};
  for (const auto& spec : cmd.args) {
    if (spec.type != ArgType::Channel) continue;
    // read_args has stored each declared key, so this index never inserts one. A value without a
    // channel id adds no entry, and Call::channel then returns null.
    const auto& v = c.args[spec.key];
    if (auto id = fw::Channel::parse_ref(v))
      c.channels.emplace_back(spec.key, fw::Channel(*id, app.host().channel_sender(call.webview, *id)));
  }
  // Only a starting value: the body's result overwrites it, and after a panic it is not sent.
  fw::Result<fw::Json> result = fw::err("");
  // A panic in the body is turned into a rejection, so the page still gets an answer.
  auto panicked = fw::catch_panic([&] { result = body(c); });
  if (panicked) {
    call.resolver.reject(fmt::format("command {} panicked", cmd.name));
    return;
  }
  call.resolver.answer(result);
}

// Runs through run_body like a real body, so bad arguments or a foreign origin are reported before
// the missing build.
Body unbuilt_body(const std::string& name) {
  return [name](Call&) -> fw::Result<fw::Json> { return fw::err(fmt::format("command {} not found in this build", name)); };
}

}  // namespace

// An absent key and a JSON null look the same to the caller. The reference may point into args, so
// it must not outlive this call.
const fw::Json& Call::arg(const std::string& key) const {
  auto it = args.find(key);
  return it == args.end() ? null_json() : *it;
}
// A value of another type also reads as empty; opt_str tells that apart from a real empty string.
std::string Call::str(const std::string& key) const {
  const auto& v = arg(key);
  return v.is_string() ? v.get<std::string>() : std::string();
}
std::optional<std::string> Call::opt_str(const std::string& key) const {
  const auto& v = arg(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
bool Call::boolean(const std::string& key) const {
  const auto& v = arg(key);
  return v.is_boolean() && v.get<bool>();
}
std::optional<bool> Call::opt_bool(const std::string& key) const {
  const auto& v = arg(key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}
uint64_t Call::u64(const std::string& key) const { return opt_u64(key).value_or(0); }
// Negative integers and floats read as none, which u64 then turns into 0.
std::optional<uint64_t> Call::opt_u64(const std::string& key) const {
  const auto& v = arg(key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}
const fw::Channel* Call::channel(const std::string& key) const {
  for (const auto& [k, ch] : channels)
    if (k == key) return &ch;
  return nullptr;
}

std::string describe_value(const fw::Json& v) {
  switch (v.type()) {
    case fw::Json::value_t::null: return "null";
    case fw::Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case fw::Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case fw::Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case fw::Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    // The replace handler substitutes invalid UTF-8; the default one would throw while an error
    // text is being built.
    case fw::Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, fw::Json::error_handler_t::replace));
    case fw::Json::value_t::array: return "sequence";
    case fw::Json::value_t::object: return "map";
    default: return "value";
  }
}

fw::Result<fw::Json> read_arg(const CommandSpec& cmd, const ArgSpec& spec, const fw::Payload& payload) {
  auto fail = [&](const std::string& reason) {
    return fw::err(fw::ErrorKind::InvalidArgument, fmt::format("invalid args `{}` for command `{}`: {}", spec.key, cmd.name, reason));
  };
  // Any declared argument fails on a bytes payload, even an optional one. A command without
  // arguments never gets here, so it accepts bytes.
  if (std::holds_alternative<std::vector<uint8_t>>(payload))
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd.name,
                            spec.key));
  const fw::Json& obj = std::get<fw::Json>(payload);
  const fw::Json* v = nullptr;
  // JSON that is not an object is treated as having no keys, so required arguments are reported as
  // missing.
  if (obj.is_object()) {
    auto it = obj.find(spec.key);
    if (it != obj.end()) v = &*it;
  }
  // Null counts as absent only for optional arguments. A required one goes on to the type check:
  // Any takes the null, String fails with "invalid type: null, expected a string".
  if (!v || (v->is_null() && spec.optional)) {
    if (spec.optional) return fw::Json();
    return fail(fmt::format("command {} missing required key {}", cmd.name, spec.key));
  }
  if (auto reason = check_value(spec, *v)) return fail(*reason);
  return *v;
}

ArgSpec req(std::string key, ArgType type) { return ArgSpec{std::move(key), type, false, nullptr}; }
ArgSpec opt(std::string key, ArgType type) { return ArgSpec{std::move(key), type, true, nullptr}; }

std::vector<CommandSpec> command_table() {
  auto& r = registry();
  std::shared_lock lk(r.mu);
  std::vector<CommandSpec> out;
  out.reserve(r.index.size());
  for (const auto& [name, e] : r.index) out.push_back(e->spec);
  return out;
}

// The pointer stays valid after the lock is released, but still shows the old row if a test
// declares the name again.
const CommandSpec* find_command(std::string_view name) {
  auto& r = registry();
  std::shared_lock lk(r.mu);
  auto it = r.index.find(name);
  return it == r.index.end() ? nullptr : &it->second->spec;
}

void define(CommandSpec row, Body body) { add(std::move(row), std::move(body), false); }

void define_unbuilt(CommandSpec row) { add(std::move(row), nullptr, false); }

bool has_body(std::string_view name) {
  auto& r = registry();
  std::shared_lock lk(r.mu);
  auto it = r.index.find(name);
  return it != r.index.end() && it->second->body;
}

void register_test_command(CommandSpec spec, Body body) {
#ifdef ZK_TEST_BUILD
  add(std::move(spec), std::move(body), true);
#else
  (void)spec;
  (void)body;
#endif
}

bool invoke_handler(fw::App& app, fw::InvokeCall& call) {
  const CommandSpec* spec = nullptr;
  Body body;
  {
    auto& r = registry();
    std::shared_lock lk(r.mu);
    auto it = r.index.find(call.cmd);
    if (it == r.index.end()) return false;
    spec = &it->second->spec;
    // The body is copied, so it can run after the lock is released. Holding the lock while it runs
    // would block declarations, including one made by the body itself.
    body = it->second->body ? it->second->body : unbuilt_body(spec->name);
  }
  switch (spec->mode) {
    case RunMode::Sync:
      run_body(app, *spec, body, call);
      break;
    case RunMode::Task:
      // The task owns copies of the body and the call but only a reference to app, which must
      // outlive it. The spec pointer is good because rows are never freed.
      fw::spawn([&app, spec, body, call]() mutable { run_body(app, *spec, body, call); });
      break;
    case RunMode::Blocking:
      fw::spawn_blocking([&app, spec, body, call]() mutable { run_body(app, *spec, body, call); });
      break;
  }
  return true;
}

}  // namespace run

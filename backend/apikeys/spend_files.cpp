/*
 * Reads and writes the spend tracker's settings and cache as JSON. Strict reading runs through
 * small typed readers that throw ReadError at the first wrong value; the public functions catch
 * it, so callers see a storage error for the settings file and InvalidArgument with the reader's
 * words for a value passed in. Writing builds insertion-ordered objects, dumps them and hands the
 * bytes to one shared writer. The cache is read on a separate, tolerant path, where a failure
 * becomes an empty cache. Nothing here takes the file lock or keeps state between calls.
 */
#include "apikeys/spend_files.h"

#include "apikeys/cache_reader.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

#include "framework/command.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "platform/strict_json.h"
#include "remote/remote_state.h"

namespace api_cost {
namespace {

namespace fs = std::filesystem;

// The files are read into sorted-map JSON: a cache holds hundreds of day
// keys per scope, which an insertion-ordered object would insert one by
// one with a search each.
using Doc = nlohmann::json;

// A value of the wrong type or a missing required member, in the JSON
// reader's words.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void wrong_type(const Doc& v, const char* expected) {
  throw ReadError("invalid type: " + run::describe_value(fw::Json(v)) + ", expected " + expected);
}

// Null means the key is absent, which differs from a member that is present with JSON null:
// optional_of takes both as none, while as_bool refuses the null. The record readers call
// as_object first, because find on a value that is not an object merely reports the key as absent
// and would hide the wrong type.
const Doc* member(const Doc& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
const Doc& as_object(const Doc& v) {
  if (!v.is_object()) wrong_type(v, "a map");
  return v;
}
bool as_bool(const Doc& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}
std::string as_text(const Doc& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}
// Whole numbers pass too, so a budget written as 50 reads as 50.0.
double as_float(const Doc& v) {
  if (!v.is_number()) wrong_type(v, "f64");
  return v.get<double>();
}
// The second test is for a non-negative integer stored as signed, as a value built in memory may
// be. Both -1 and 5.0 end in wrong_type.
uint64_t as_u64(const Doc& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  wrong_type(v, "u64");
}
template <class T, class F>
std::optional<T> optional_of(const Doc* v, F read) {
  if (!v || v->is_null()) return std::nullopt;
  return read(*v);
}

// A missing switch keeps the struct's default (notify on, autoDisable off); a missing or null
// budget means none. Members with other names are passed over without an error.
ServiceSettings read_service(const Doc& v) {
  as_object(v);
  ServiceSettings s;
  s.monthlyBudgetUsd = optional_of<double>(member(v, "monthlyBudgetUsd"), as_float);
  if (const auto* n = member(v, "notify")) s.notify = as_bool(*n);
  if (const auto* a = member(v, "autoDisable")) s.autoDisable = as_bool(*a);
  return s;
}

Mapping read_one_mapping(const Doc& v) {
  as_object(v);
  Mapping m;
  m.anthropic = optional_of<std::string>(member(v, "anthropic"), as_text);
  m.openai = optional_of<std::string>(member(v, "openai"), as_text);
  m.gemini = optional_of<std::string>(member(v, "gemini"), as_text);
  return m;
}

// One entry that read_one refuses fails the whole map, since its ReadError passes through. Keys
// are taken as they stand; whether they are valid slugs is not checked here.
template <class T, class F>
std::map<std::string, T> read_map(const Doc& v, F read_one) {
  std::map<std::string, T> out;
  // The document's keys come sorted already: each lands at the end.
  for (const auto& [k, e] : as_object(v).items()) out.insert_or_assign(out.end(), k, read_one(e));
  return out;
}

// Each missing member leaves its map empty, so {} reads as the default settings. A member that is
// present but null fails in as_object.
Settings read_settings(const Doc& root) {
  as_object(root);
  Settings s;
  if (const auto* v = member(root, "services")) s.services = read_map<ServiceSettings>(*v, read_service);
  if (const auto* v = member(root, "mapping")) s.mapping = read_map<Mapping>(*v, read_one_mapping);
  if (const auto* v = member(root, "alertsSent")) s.alertsSent = read_map<uint64_t>(*v, as_u64);
  return s;
}

// Reads a spend file: missing is nullopt, any other failure storage.
ApiResult<std::optional<Doc>> read_spend_file(const fs::path& path, const strict_json::Options& opts) {
  // The limit is one byte above the maximum so that the size test below can tell a file of exactly
  // 4,194,304 bytes, which passes, from one of 4,194,305, which is refused.
  auto bytes = fw::read_file(path, kMaxSpendFile + 1);
  if (!bytes) {
    if (bytes.kind() == fw::ErrorKind::NotFound) return std::optional<Doc>();
    return kStorage;
  }
  if (bytes->size() > kMaxSpendFile) return kStorage;
  auto parsed = strict_json::parse_sorted(*bytes, opts);
  if (!parsed) return kStorage;
  return std::optional<Doc>(std::move(*parsed));
}

// The lengths must match as well: the path of the services map fits, but a path inside one
// service's record does not. That confines the allowance for repeated keys to the maps themselves.
bool is_path(const std::vector<std::string>& path, std::initializer_list<const char*> want) {
  if (path.size() != want.size()) return false;
  size_t i = 0;
  for (const char* w : want)
    if (path[i++] != w) return false;
  return true;
}

// Returns nullopt on success. The folder is made first because it may not exist at the first save;
// one that is already there is no error.
ApiStatus write_spend_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return kStorage;
  if (!remote::write_private_atomic(path, bytes)) return kStorage;
  return std::nullopt;
}

template <class T>
fw::Json optional_json(const std::optional<T>& v) {
  return v ? fw::Json(*v) : fw::Json(nullptr);
}

// Members are written in the order they are assigned here, so moving an assignment changes the
// file's layout.
fw::Json provider_json(const ProviderCache& p) {
  fw::Json o = fw::Json::object();
  o["connected"] = p.connected;
  o["failed"] = p.failed;
  o["error"] = optional_json(p.error);
  o["lastSuccess"] = optional_json(p.lastSuccess);
  fw::Json scopes = fw::Json::array();
  for (const auto& s : p.scopes) {
    fw::Json e = fw::Json::object();
    e["id"] = s.id;
    e["name"] = s.name;
    // Keys are unique and sorted: appended directly rather than looked up
    // one by one in the insertion-ordered object.
    fw::Json days = fw::Json::object();
    auto& entries = days.get_ref<fw::Json::object_t&>();
    entries.reserve(s.days.size());
    for (const auto& [d, usd] : s.days) entries.emplace_back(d, float_json(usd));
    e["days"] = std::move(days);
    fw::Json models = fw::Json::array();
    for (const auto& m : s.models) models.push_back(model_json(m));
    e["models"] = std::move(models);
    fw::Json keys = fw::Json::array();
    for (const auto& k : s.keys) keys.push_back(key_json(k));
    e["keys"] = std::move(keys);
    scopes.push_back(std::move(e));
  }
  o["scopes"] = std::move(scopes);
  return o;
}

}  // namespace

fw::Json float_json(double v) { return std::isfinite(v) ? fw::Json(v) : fw::Json(nullptr); }
fw::Json optional_float_json(const std::optional<double>& v) { return v ? float_json(*v) : fw::Json(nullptr); }

fw::Json model_json(const ModelRow& m) {
  fw::Json o = fw::Json::object();
  o["model"] = m.model;
  o["usd"] = float_json(m.usd);
  o["tokens"] = optional_json(m.tokens);
  return o;
}

fw::Json key_json(const KeyInfo& k) {
  fw::Json o = fw::Json::object();
  o["id"] = k.id;
  o["alias"] = k.alias;
  o["status"] = optional_json(k.status);
  o["lastUsed"] = optional_json(k.lastUsed);
  return o;
}

// The three maps are walked in key order, so equal settings give the same bytes whatever order
// their entries were added in.
fw::Json settings_json(const Settings& s) {
  fw::Json services = fw::Json::object();
  for (const auto& [slug, v] : s.services) {
    fw::Json o = fw::Json::object();
    o["monthlyBudgetUsd"] = optional_float_json(v.monthlyBudgetUsd);
    o["notify"] = v.notify;
    o["autoDisable"] = v.autoDisable;
    services[slug] = std::move(o);
  }
  fw::Json mapping = fw::Json::object();
  for (const auto& [slug, m] : s.mapping) {
    fw::Json o = fw::Json::object();
    o["anthropic"] = optional_json(m.anthropic);
    o["openai"] = optional_json(m.openai);
    o["gemini"] = optional_json(m.gemini);
    mapping[slug] = std::move(o);
  }
  fw::Json alerts = fw::Json::object();
  for (const auto& [k, t] : s.alertsSent) alerts[k] = t;
  fw::Json out = fw::Json::object();
  out["services"] = std::move(services);
  out["mapping"] = std::move(mapping);
  out["alertsSent"] = std::move(alerts);
  return out;
}

fw::Json cache_json(const Cache& c) {
  fw::Json out = fw::Json::object();
  out["fetchedAt"] = optional_json(c.fetchedAt);
  out["anthropic"] = provider_json(c.anthropic);
  out["openai"] = provider_json(c.openai);
  return out;
}

// Copies the value into the sorted-map form the readers take, then turns a ReadError into a
// returned failure so that the exception does not reach the caller.
fw::Result<std::map<std::string, ServiceSettings>> read_services(const fw::Json& v) {
  try {
    return read_map<ServiceSettings>(Doc(v), read_service);
  } catch (const ReadError& e) {
    return fw::err(fw::ErrorKind::InvalidArgument, e.what());
  }
}

fw::Result<std::map<std::string, Mapping>> read_mapping(const fw::Json& v) {
  try {
    return read_map<Mapping>(Doc(v), read_one_mapping);
  } catch (const ReadError& e) {
    return fw::err(fw::ErrorKind::InvalidArgument, e.what());
  }
}

// The checks run from the outside in, which decides the error reported: an object with services
// and alertsSent but no mapping fails on the unknown field, not on the missing one. Refusing
// alertsSent also keeps a caller from replacing the record of alerts already sent.
fw::Result<SettingsInput> read_settings_input(const fw::Json& v) {
  if (!v.is_object()) return fw::err(fw::ErrorKind::InvalidArgument, "invalid type: " + run::describe_value(v) + ", expected struct SettingsInput");
  for (const auto& [k, _] : v.items())
    if (k != "services" && k != "mapping")
      return fw::err(fw::ErrorKind::InvalidArgument, "unknown field `" + k + "`, expected `services` or `mapping`");
  SettingsInput in;
  for (const char* key : {"services", "mapping"})
    if (!v.contains(key)) return fw::err(fw::ErrorKind::InvalidArgument, std::string("missing field `") + key + "`");
  auto services = read_services(v.at("services"));
  if (!services) return services.failure();
  auto mapping = read_mapping(v.at("mapping"));
  if (!mapping) return mapping.failure();
  in.services = std::move(*services);
  in.mapping = std::move(*mapping);
  return in;
}

ApiResult<fs::path> data_dir() {
  auto dir = fw::app_data_dir();
  if (!dir) return kStorage;
  return *dir;
}

ApiResult<Settings> load_settings(const fs::path& dir) {
  strict_json::Options opts;
  // The three maps may repeat a key (the later entry wins, as a map insert
  // would); a member repeated within one record is an error.
  opts.is_map = [](const std::vector<std::string>& p) {
    return is_path(p, {"services"}) || is_path(p, {"mapping"}) || is_path(p, {"alertsSent"});
  };
  auto file = read_spend_file(dir / kSettingsFile, opts);
  if (!file) return file.error();
  // No file means nothing was saved yet, so the defaults apply. This is the one read failure that
  // does not become a storage error.
  if (!*file) return Settings{};
  try {
    return read_settings(**file);
  } catch (const ReadError&) {
    return kStorage;
  }
}

ApiStatus save_settings(const fs::path& dir, const Settings& settings) {
  return write_spend_file(dir / kSettingsFile, settings_json(settings).dump());
}

// A failed read and a parse that yields nothing both give a default Cache: neither provider
// connected, no scopes and no fetch time.
Cache load_cache(const fs::path& dir) {
  auto bytes = fw::read_file(dir / kCacheFile, kMaxSpendFile);
  if (!bytes) return Cache{};
  return parse_cache(*bytes).value_or(Cache{});
}

ApiStatus save_cache(const fs::path& dir, const Cache& cache) {
  return write_spend_file(dir / kCacheFile, cache_json(cache).dump());
}

// The empty test must come before text[0] is read. A trailing "-" is allowed, so "a-" passes and
// "-a" does not; bytes above 127 fall outside the ranges and are refused.
bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > 40 || text[0] == '-') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace api_cost

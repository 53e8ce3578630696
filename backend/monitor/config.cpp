/*
 * Reads, checks and writes the monitor's configuration. parse_config first has read_config copy
 * the JSON into a Config, strictly by type and with defaults for absent keys, and then checks
 * counts, targets and thresholds, returning the path of the first bad value as its error.
 * config_json writes the same shape back, so its output can be read again. Both share the kRanges
 * table for the thresholds. The host, name and address checks are plain functions that hold no
 * state, and write_private puts bytes on disk.
 */
#include "monitor/config.h"

#include <chrono>
#include <limits>
#include <system_error>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "framework/url/url.h"

namespace monitor {
namespace {

constexpr size_t kMaxLabelChars = 40;
constexpr size_t kMaxUrlBytes = 300;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Covers the C0 controls, DEL and the C1 controls (128 to 159).
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// Repairs a label instead of refusing it: outer white space is trimmed, control characters are
// dropped, and the rest is cut to 40 characters, not bytes. A tab between two letters disappears,
// so the letters join up.
std::string normalise_label(std::string_view raw) {
  std::u32string kept;
  for (char32_t c : text::trim_white_space(text::decode_lossy(raw)))
    if (!is_control(c)) kept.push_back(c);
  if (kept.size() > kMaxLabelChars) kept.resize(kMaxLabelChars);
  return encode(kept);
}

// The first character must be a letter or an underscore. A leading hyphen in particular would let
// ssh take the whole user@host argument for an option.
bool valid_ssh_user(std::string_view user) {
  if (user.empty() || user.size() > 32) return false;
  if (!(user[0] == '_' || ascii_alpha(user[0]))) return false;
  for (char c : user)
    if (!(ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// The split is at the last @, so in a@b@c the user is a@b, which fails the user check. A text
// starting with @ has an empty user and is refused too.
bool valid_server_host(std::string_view text) {
  if (auto at = text.rfind('@'); at != std::string_view::npos && !valid_ssh_user(text.substr(0, at)))
    return false;
  auto host = ssh_host_part(text);
  // valid_hostname allows no colon, so an IPv6 literal is refused here before its address is
  // looked at.
  return valid_hostname(host) && ssh_host_literal_ok(host);
}

// Accepts a bare file name only: without slashes, without ".." and starting with a letter or
// digit, it cannot name another directory or look like an option.
bool valid_key_file(std::string_view key) {
  if (key.empty() || key.size() > 64 || !ascii_alnum(key[0])) return false;
  for (char c : key)
    if (!(ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return key.find("..") == std::string_view::npos;
}

bool valid_url_target(std::string_view text) {
  if (text.size() > kMaxUrlBytes) return false;
  // Only visible ASCII, 33 to 126, reaches the parser; spaces, controls and raw non-ASCII
  // characters have to be percent-encoded by the user.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
  auto u = url::parse(text);
  return u && url_target_ok(*u);
}

// ---- reading: every value must have its exact JSON type -------------------

struct Unreadable {};

// Returns null for an absent key, which the readers take as "keep the default". The pointer refers
// into obj and is valid only as long as obj is unchanged.
const fw::Json* member(const fw::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const fw::Json& object_at(const fw::Json& v) {
  if (!v.is_object()) throw Unreadable{};
  return v;
}

// An absent key leaves out as it was, but a present key of another type throws, and that includes
// null.
void read_bool(const fw::Json& obj, const char* key, bool& out) {
  if (const auto* v = member(obj, key)) {
    if (!v->is_boolean()) throw Unreadable{};
    out = v->get<bool>();
  }
}

void read_text(const fw::Json& obj, const char* key, std::string& out) {
  if (const auto* v = member(obj, key)) {
    if (!v->is_string()) throw Unreadable{};
    out = v->get<std::string>();
  }
}

// Only an integer literal that fits 32 bits: the parser keeps 85 and 85.0
// apart (unsigned, signed and float numbers are different types), so a
// fraction, an exponent or a number too large for 64 bits (read as a float)
// never passes.
void read_u32(const fw::Json& obj, const char* key, uint32_t& out) {
  const auto* v = member(obj, key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    auto n = v->get<uint64_t>();
    // Checked before narrowing, since 4294967296 would otherwise become 0.
    if (n > std::numeric_limits<uint32_t>::max()) throw Unreadable{};
    out = static_cast<uint32_t>(n);
  } else if (v->is_number_integer() && v->get<int64_t>() == 0) {
    out = 0;  // "-0"
  } else {
    throw Unreadable{};
  }
}

// Appends one T per array element. Each element must be an object, and a field it lacks keeps T's
// default, which is left for parse_config to judge.
template <class T, class ReadOne>
void read_list(const fw::Json& obj, const char* key, std::vector<T>& out, ReadOne read_one) {
  const auto* v = member(obj, key);
  if (!v) return;
  if (!v->is_array()) throw Unreadable{};
  for (const auto& e : *v) {
    T t;
    read_one(object_at(e), t);
    out.push_back(std::move(t));
  }
}

// Checks types only, not ranges or formats. Absent sections keep the defaults of Config, and
// unknown keys are ignored because they are never looked up. A new setting has to be added here
// and in config_json, or it is lost on the next write.
Config read_config(const fw::Json& root) {
  Config c;
  object_at(root);
  read_bool(root, "enabled", c.enabled);
  if (const auto* t = member(root, "targets")) {
    object_at(*t);
    read_list(*t, "lightsail", c.targets.lightsail, [](const fw::Json& e, LightsailTarget& x) {
      read_text(e, "name", x.name);
    });
    read_list(*t, "servers", c.targets.servers, [](const fw::Json& e, ServerTarget& x) {
      read_text(e, "label", x.label);
      read_text(e, "host", x.host);
      // The key is the one value that may be null, meaning no key, because config_json writes it
      // that way.
      if (const auto* k = member(e, "key"); k && !k->is_null()) {
        if (!k->is_string()) throw Unreadable{};
        x.key = k->get<std::string>();
      }
    });
    read_list(*t, "urls", c.targets.urls, [](const fw::Json& e, UrlTarget& x) {
      read_text(e, "label", x.label);
      read_text(e, "url", x.url);
    });
    read_list(*t, "supabase", c.targets.supabase, [](const fw::Json& e, SupabaseTarget& x) {
      read_text(e, "label", x.label);
      read_text(e, "ref", x.ref);
    });
    read_list(*t, "tls", c.targets.tls, [](const fw::Json& e, TlsTarget& x) { read_text(e, "host", x.host); });
  }
  if (const auto* th = member(root, "thresholds")) {
    object_at(*th);
    auto& x = c.thresholds;
    read_u32(*th, "memAvailMb", x.memAvailMb);
    read_u32(*th, "diskPct", x.diskPct);
    read_u32(*th, "swapPct", x.swapPct);
    read_u32(*th, "responseMs", x.responseMs);
    read_u32(*th, "cpuPct", x.cpuPct);
    read_u32(*th, "burstPctMin", x.burstPctMin);
    read_u32(*th, "tlsDays", x.tlsDays);
    read_u32(*th, "restartIncrease", x.restartIncrease);
    read_u32(*th, "backupHours", x.backupHours);
    read_u32(*th, "memSwapGb", x.memSwapGb);
    read_u32(*th, "memPressure", x.memPressure);
    read_u32(*th, "memMcpGb", x.memMcpGb);
  }
  if (const auto* a = member(root, "alerts")) {
    object_at(*a);
    read_bool(*a, "enabled", c.alerts.enabled);
    if (const auto* it = member(*a, "items")) {
      object_at(*it);
      auto& x = c.alerts.items;
      read_bool(*it, "lightsail", x.lightsail);
      read_bool(*it, "servers", x.servers);
      read_bool(*it, "containers", x.containers);
      read_bool(*it, "health", x.health);
      read_bool(*it, "supabase", x.supabase);
      read_bool(*it, "tls", x.tls);
      read_bool(*it, "cost", x.cost);
      read_bool(*it, "audit", x.audit);
      read_bool(*it, "memory", x.memory);
    }
  }
  read_bool(root, "orphanCleanup", c.orphanCleanup);
  return c;
}

fw::Err path_error(std::string path) { return fw::err(fw::ErrorKind::InvalidArgument, std::move(path)); }

// Builds the error path with a zero-based index: the host of the third server is "servers.2.host".
std::string at(const char* list, size_t i, const char* field) {
  return std::string(list) + "." + std::to_string(i) + "." + field;
}

// Ties a JSON key to its Thresholds member and the inclusive limits, so one loop can check or
// write all of them.
struct Range {
  const char* key;
  uint32_t Thresholds::*field;
  uint32_t min, max;
};
// parse_config takes the limits from here and config_json the keys. A threshold that is read in
// read_config but has no row here would be neither checked nor written.
constexpr Range kRanges[] = {
    {"memAvailMb", &Thresholds::memAvailMb, 16, 1'000'000},
    {"diskPct", &Thresholds::diskPct, 1, 100},
    {"swapPct", &Thresholds::swapPct, 1, 100},
    {"responseMs", &Thresholds::responseMs, 50, 60'000},
    {"cpuPct", &Thresholds::cpuPct, 1, 100},
    {"burstPctMin", &Thresholds::burstPctMin, 1, 100},
    {"tlsDays", &Thresholds::tlsDays, 1, 365},
    {"restartIncrease", &Thresholds::restartIncrease, 1, 1000},
    {"backupHours", &Thresholds::backupHours, 1, 2160},
    {"memSwapGb", &Thresholds::memSwapGb, 1, 512},
    {"memPressure", &Thresholds::memPressure, 2, 4},
    {"memMcpGb", &Thresholds::memMcpGb, 1, 512},
};

}  // namespace

// Returns either a fully checked Config or the first problem found, never a partly valid result.
// The error text is a path such as "thresholds.diskPct", or "invalid" when a value has the wrong
// JSON type.
fw::Result<Config> parse_config(const fw::Json& value) {
  Config c;
  try {
    c = read_config(value);
  } catch (const Unreadable&) {
    return path_error("invalid");
  } catch (const fw::Json::exception&) {
    return path_error("invalid");
  }
  auto& t = c.targets;
  // Counts first: a list that is too long is reported before any entry.
  for (size_t n : {t.lightsail.size(), t.servers.size(), t.urls.size(), t.supabase.size(), t.tls.size()})
    if (n > kMaxTargetsPerList) return path_error("targets.count");

  for (size_t i = 0; i < t.lightsail.size(); ++i)
    if (!valid_name(t.lightsail[i].name)) return path_error(at("lightsail", i, "name"));
  for (size_t i = 0; i < t.servers.size(); ++i) {
    auto& s = t.servers[i];
    // The cleaned label is stored, not just tested. After cleaning it has no controls and fits the
    // limit, so the next check fails only when nothing but white space is left.
    s.label = normalise_label(s.label);
    if (!valid_label(s.label)) return path_error(at("servers", i, "label"));
    if (!valid_server_host(s.host)) return path_error(at("servers", i, "host"));
    // An empty key text means no key, so it is cleared before the file name check, which would
    // refuse it.
    if (s.key && s.key->empty()) s.key.reset();
    if (s.key && !valid_key_file(*s.key)) return path_error(at("servers", i, "key"));
  }
  for (size_t i = 0; i < t.urls.size(); ++i) {
    auto& u = t.urls[i];
    u.label = normalise_label(u.label);
    if (!valid_label(u.label)) return path_error(at("urls", i, "label"));
    if (!valid_url_target(u.url)) return path_error(at("urls", i, "url"));
  }
  for (size_t i = 0; i < t.supabase.size(); ++i) {
    auto& s = t.supabase[i];
    s.label = normalise_label(s.label);
    if (!valid_label(s.label)) return path_error(at("supabase", i, "label"));
    if (!valid_name(s.ref)) return path_error(at("supabase", i, "ref"));
  }
  for (size_t i = 0; i < t.tls.size(); ++i) {
    const auto& h = t.tls[i].host;
    if (!valid_hostname(h) || !public_host_ok(h)) return path_error(at("tls", i, "host"));
  }
  for (const auto& r : kRanges) {
    // Reads the member named by the table row; both limits themselves are allowed, so a diskPct of
    // 100 passes and 101 does not.
    const uint32_t v = c.thresholds.*r.field;
    if (v < r.min || v > r.max) return path_error(std::string("thresholds.") + r.key);
  }
  return c;
}

// Writes every setting, including those that were absent from the input and took their default, so
// the result spells out the configuration in full.
fw::Json config_json(const Config& c) {
  auto list = [](const auto& entries, auto one) {
    fw::Json a = fw::Json::array();
    for (const auto& e : entries) a.push_back(one(e));
    return a;
  };
  fw::Json targets = fw::Json::object();
  targets["lightsail"] = list(c.targets.lightsail, [](const LightsailTarget& x) {
    return fw::Json{{"name", x.name}};
  });
  targets["servers"] = list(c.targets.servers, [](const ServerTarget& x) {
    fw::Json o = fw::Json::object();
    o["label"] = x.label;
    o["host"] = x.host;
    o["key"] = x.key ? fw::Json(*x.key) : fw::Json(nullptr);
    return o;
  });
  targets["urls"] = list(c.targets.urls, [](const UrlTarget& x) {
    fw::Json o = fw::Json::object();
    o["label"] = x.label;
    o["url"] = x.url;
    return o;
  });
  targets["supabase"] = list(c.targets.supabase, [](const SupabaseTarget& x) {
    fw::Json o = fw::Json::object();
    o["label"] = x.label;
    o["ref"] = x.ref;
    return o;
  });
  targets["tls"] = list(c.targets.tls, [](const TlsTarget& x) { return fw::Json{{"host", x.host}}; });

  fw::Json thresholds = fw::Json::object();
  for (const auto& r : kRanges) thresholds[r.key] = c.thresholds.*r.field;

  const auto& i = c.alerts.items;
  fw::Json items = fw::Json::object();
  items["lightsail"] = i.lightsail;
  items["servers"] = i.servers;
  items["containers"] = i.containers;
  items["health"] = i.health;
  items["supabase"] = i.supabase;
  items["tls"] = i.tls;
  items["cost"] = i.cost;
  items["audit"] = i.audit;
  items["memory"] = i.memory;
  fw::Json alerts = fw::Json::object();
  alerts["enabled"] = c.alerts.enabled;
  alerts["items"] = std::move(items);

  fw::Json out = fw::Json::object();
  out["enabled"] = c.enabled;
  out["targets"] = std::move(targets);
  out["thresholds"] = std::move(thresholds);
  out["alerts"] = std::move(alerts);
  out["orphanCleanup"] = c.orphanCleanup;
  return out;
}

// dump() throws on text that is not valid UTF-8. A Config from parse_config meets this, as its
// labels are re-encoded from characters and its other texts are limited to ASCII.
std::string config_bytes(const Config& config) { return config_json(config).dump(); }

// The limit of 253 is the longest DNS name in text form. Dotted IPv4 addresses pass as well, so
// callers that care about the address must check it separately.
bool valid_hostname(std::string_view text) {
  if (text.empty() || text.size() > 253 || !ascii_alnum(text[0])) return false;
  for (char c : text)
    if (!(ascii_alnum(c) || c == '-' || c == '.')) return false;
  return text.find("..") == std::string_view::npos;
}

// Ignores outer white space but does not remove it, so a caller storing the text has to trim it.
// Length is counted in characters, so 40 Korean syllables fit although they take 120 bytes.
bool valid_label(std::string_view text) {
  auto chars = text::trim_white_space(text::decode_lossy(text));
  if (chars.empty() || chars.size() > kMaxLabelChars) return false;
  for (char32_t c : chars)
    if (is_control(c)) return false;
  return true;
}

bool valid_name(std::string_view text) {
  if (text.empty() || text.size() > 63 || !ascii_alnum(text[0])) return false;
  for (char c : text)
    if (!(ascii_alnum(c) || c == '-')) return false;
  return true;
}

// The result is a view into text, so it must not outlive it. Without an @ the whole text is the
// host.
std::string_view ssh_host_part(std::string_view text) {
  auto at = text.rfind('@');
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// Refuses addresses that ssh_denied_ip rejects, local names, and whatever classify_host cannot
// read as either an address or a name.
bool ssh_host_literal_ok(std::string_view host) {
  auto c = classify_host(host);
  switch (c.kind) {
    case HostClass::Kind::Ip: return !ssh_denied_ip(c.ip);
    case HostClass::Kind::Name: return !local_name(c.name);
    case HostClass::Kind::Invalid: return false;
  }
  return false;
}

bool ssh_denied_ip(const IpAddr& ip) {
  auto v4_denied = [](const Ipv4& a) {
    return a[0] == 0 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || a[0] >= 224;
  };
  if (const auto* v4 = std::get_if<Ipv4>(&ip)) return v4_denied(*v4);
  const auto& v6 = std::get<Ipv6>(ip);
  // An IPv6 address that carries an IPv4 one is judged by the IPv4 rules alone; otherwise a denied
  // address could be reached in its IPv6 spelling.
  if (auto carried = embedded_v4(v6)) return v4_denied(*carried);
  static constexpr Ipv6 kUnspecified{};
  static constexpr Ipv6 kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (v6 == kUnspecified || v6 == kLoopback) return true;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  if (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) return true;  // fe80::/10
  return v6[0] == 0xff;                                       // ff00::/8
}

fw::Result<std::filesystem::path> data_dir() {
  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(fw::ErrorKind::Io, "storage");
  return *dir;
}

// Two writers of the same file (the start-up step and the panel both apply a
// configuration) must never interleave in one temporary file, and a crash
// must never leave an empty file behind: each write goes through a
// temporary file of its own that is synced before it replaces the target.
fw::Status write_private(const std::filesystem::path& path, std::string_view bytes) {
  const auto parent = path.parent_path();
  // A bare file name has no parent and a path ending in a slash has no file name; both are refused
  // before anything is created.
  if (parent.empty() || !path.has_filename()) return fw::err(fw::ErrorKind::Io, "storage");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // The error code is tested instead of the return value, because create_directories also returns
  // false when the directory already exists.
  if (ec) return fw::err(fw::ErrorKind::Io, "storage");
  // Mode 0600 lets only the owner read and write the file.
  if (!fw::atomic_write(path, bytes, 0600)) return fw::err(fw::ErrorKind::Io, "storage");
  return {};
}

}  // namespace monitor

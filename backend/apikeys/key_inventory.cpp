/*
 * Lists the provider keys held in the keyring, reads one secret on request, and loads the map that
 * says who uses each key. Names come from the platform's item listing or from the text of a dump;
 * both routes go through flush, which applies the name rules, finds the provider and drops
 * duplicates, and their callers sort the result. The map starts from built-in defaults, takes the
 * user's file on top, and is then queried with entry_for and turned into labels with used_by.
 * Service, owner and note texts from that file pass safe_text before they are kept.
 */
#include "apikeys/key_inventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "apikeys/api_err.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "platform/keychain.h"
#include "platform/strict_json.h"

namespace api_keys {
namespace {

constexpr size_t kMaxName = 64;
// A listed key looks itself up with at most 64 + 1 + 64 = 129 characters, so cutting map keys at
// 140 never shortens one that could match.
constexpr size_t kMaxMapKey = 140;
constexpr size_t kMaxServicesLooked = 12;

// The array order is the sort order. A provider that provider_of can return must also stand here,
// or it sorts behind all the others.
constexpr std::array<std::string_view, 8> kProviders = {"elevenlabs", "gemini", "aws",       "cloudflare",
                                                        "meshy",      "meta",   "anthropic", "openai"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trimmed(std::string_view text) {
  std::string out;
  for (char32_t c : text::trim_white_space(text::decode_lossy(text))) text::append_utf8(out, c);
  return out;
}

}  // namespace

bool is_name_punct(char c) { return c == '.' || c == '_' || c == ':' || c == '@' || c == '-'; }

bool is_key_name(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || is_name_punct(c);
  });
}

std::optional<std::string> provider_of(std::string_view service, std::string_view account) {
  if (service == "elevenlabs-api") return "elevenlabs";
  // The one prefix match: "gemini-api-key" and "gemini-api-key-2" both count, while the other
  // services must match exactly.
  if (starts_with(service, "gemini-api-key")) return "gemini";
  if (service == "zeb-korvane") return account == "GEMINI_API_KEY" ? std::optional<std::string>("gemini") : std::nullopt;
  // The "account-id" item of this service is a companion of the token, not
  // a key of its own.
  if (service == "cloudflare-api") return account == "token" ? std::optional<std::string>("cloudflare") : std::nullopt;
  if (service == "meta-app" || service == "meta-capi") return "meta";
  if (service == "meshy-api") return "meshy";
  if (service == "openai-api" || service == "openai-admin") return "openai";
  if (service == "zeb-media-s3") return "aws";
  if (service == "anthropic-api" || service == "anthropic-admin") return "anthropic";
  return std::nullopt;
}

// A name that is not in the table gets 8, one past the last valid rank, because find then returns
// end().
int provider_rank(std::string_view provider) {
  auto it = std::find(kProviders.begin(), kProviders.end(), provider);
  return static_cast<int>(it - kProviders.begin());
}

bool key_order_cmp(const KeyName& a, const KeyName& b) {
  const int ra = provider_rank(a.provider), rb = provider_rank(b.provider);
  if (ra != rb) return ra < rb;
  if (a.service != b.service) return a.service < b.service;
  return a.account < b.account;
}

namespace names_from_dump {

// Reads one attribute line. With the tag "svce", the line "svce"<blob>="openai-api" gives the
// value openai-api, <NULL> gives NoValue, and an unquoted value falls through to Absent, so parse
// leaves the attribute as it was.
Attr blob(std::string_view line, std::string_view tag) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                             line[i] == '\v' || line[i] == '\f'))
    ++i;
  std::string_view rest = line.substr(i);
  const std::string head = "\"" + std::string(tag) + "\"<blob>=";
  if (!starts_with(rest, head)) return {};
  rest.remove_prefix(head.size());
  if (rest == "<NULL>") return {Attr::Kind::NoValue, {}};
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
    std::string_view inner = rest.substr(1, rest.size() - 2);
    // An escaped value cannot be told apart from its escapes: a NUL never
    // passes the name check, so such an item is left out.
    if (inner.find('"') != std::string_view::npos || inner.find('\\') != std::string_view::npos)
      return Attr::of(std::string(1, '\0'));
    return Attr::of(std::string(inner));
  }
  return {};
}

// Drops an unsuitable item silently, so one odd keyring entry never fails the whole listing. A
// missing service rules the item out; a missing account is treated as empty, which is_key_name
// accepts.
void flush(std::vector<KeyName>& out, bool generic, const Attr& service, const Attr& account) {
  if (!generic) return;
  if (service.kind != Attr::Kind::Value) return;
  const std::string& svc = service.value;
  const std::string acct = account.kind == Attr::Kind::Value ? account.value : std::string();
  // Sizes are in bytes, which equals characters for each name that passes, since is_key_name
  // admits only ASCII.
  if (svc.empty() || svc.size() > kMaxName || !is_key_name(svc)) return;
  if (acct.size() > kMaxName || !is_key_name(acct)) return;
  auto provider = provider_of(svc, acct);
  if (!provider) return;
  KeyName k{svc, acct, *provider};
  if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(std::move(k));
}

// Walks the dump line by line, collecting class, service and account until the next "keychain:"
// line shows that the item is complete. The order of attribute lines within an item does not
// matter.
std::vector<KeyName> parse(std::string_view dump) {
  const std::string text = text::lossy_utf8(dump);
  std::vector<KeyName> out;
  bool generic = false;
  Attr service, account;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The previous item is stored before its fields are reset, so nothing carries over into the
    // next one. At the first header there is no item yet, and flush ignores it because generic is
    // still false.
    if (line.size() > 8 && starts_with(line, "keychain:")) {
      flush(out, generic, service, account);
      generic = false;
      service = {};
      account = {};
    } else if (starts_with(line, "class:")) {
      // Any other class turns the flag off, so flush skips that item even if its service name fits
      // a provider.
      generic = trimmed(line) == "class: \"genp\"";
    } else if (Attr a = blob(line, "svce"); a.kind != Attr::Kind::Absent) {
      service = std::move(a);
    } else if (Attr b = blob(line, "acct"); b.kind != Attr::Kind::Absent) {
      account = std::move(b);
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // No header follows the last item, so it has to be stored here.
  flush(out, generic, service, account);
  std::stable_sort(out.begin(), out.end(), key_order_cmp);
  return out;
}

}  // namespace names_from_dump

ApiResult<std::vector<KeyName>> list_names_blocking() {
  auto listed = platform::keychain::list_items();
  // Items that came along with an error are discarded, so a partial list is never returned as if
  // it were complete.
  if (listed.error) return ApiErr{ApiErr::Kind::Internal};
  std::vector<KeyName> out;
  for (const auto& item : listed.items)
    names_from_dump::flush(out, true, names_from_dump::Attr::of(item.service), names_from_dump::Attr::of(item.account));
  std::stable_sort(out.begin(), out.end(), key_order_cmp);
  return out;
}

ApiResult<Secret> read_key(const std::string& service, const std::string& account) {
  const ApiErr no_key{ApiErr::Kind::NoKey};
  auto found = platform::keychain::find_generic_password({service, account}, kReadDeadline);
  // UTF-8 is checked before trimming because trimmed decodes lossily and would turn bad bytes into
  // a different secret instead of failing.
  if (!found.found() || !text::is_utf8(found.secret)) return no_key;
  Secret s{trimmed(found.secret)};
  if (s.text.empty()) return no_key;
  return s;
}

std::optional<std::string> safe_text(std::string_view text, size_t max) {
  std::u32string kept;
  for (char32_t c : text::decode_lossy(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // The limit counts characters kept before trimming, so leading spaces use it up: with max 3,
    // two spaces and "abcd" give "a". Dropped control characters do not count.
    if (kept.size() == max) break;
    kept += c;
  }
  std::string out;
  for (char32_t c : text::trim_white_space(kept)) text::append_utf8(out, c);
  if (out.empty()) return std::nullopt;
  // The test runs on the final text, after control characters are gone, so pieces they separated
  // are judged joined together.
  if (api_cost::looks_secret(out)) return std::string(kHidden);
  return out;
}

namespace {

// An entry of the file; nothing when a member has the wrong type.
std::optional<MapEntry> read_entry(const fw::Json& v) {
  if (!v.is_object()) return std::nullopt;
  MapEntry e;
  if (auto it = v.find("services"); it != v.end()) {
    if (!it->is_array()) return std::nullopt;
    for (size_t i = 0; i < it->size(); ++i) {
      const auto& item = (*it)[i];
      if (!item.is_string()) return std::nullopt;
      // Items past the twelfth are still checked for type, so a number in position 13 rejects the
      // file, but they are not kept. Items that clean to nothing use up a position too.
      if (i >= kMaxServicesLooked) continue;
      if (auto s = safe_text(item.get<std::string>(), 40)) e.services.push_back(std::move(*s));
    }
  }
  if (auto it = v.find("usedByAccount"); it != v.end()) {
    if (!it->is_boolean()) return std::nullopt;
    e.usedByAccount = it->get<bool>();
  }
  // A missing or null member leaves the field unset, as does a text that cleans to nothing. Any
  // other type rejects the entry.
  for (auto [name, max, slot] : {std::tuple{"owner", size_t{60}, &e.owner}, std::tuple{"note", size_t{120}, &e.note}}) {
    auto it = v.find(name);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *slot = safe_text(it->get<std::string>(), max);
  }
  return e;
}

// These services show the account name itself as the user until the file says otherwise.
ServiceMap defaults() {
  ServiceMap m;
  for (const char* key : {"anthropic-api/*", "openai-api/*", "zeb-media-s3/*", "meta-capi/*", "meshy-api/*"}) {
    MapEntry e;
    e.usedByAccount = true;
    m[key] = e;
  }
  return m;
}

}  // namespace

// All or nothing: one bad entry rejects the whole file, so load_mapping never applies half of it.
std::optional<ServiceMap> parse_map(std::string_view text) {
  strict_json::Options o;
  // Inside "entries" a repeated key replaces the earlier one; everywhere
  // else a repeated member makes the file ambiguous.
  o.is_map = [](const std::vector<std::string>& path) { return path.size() == 1 && path[0] == "entries"; };
  auto doc = strict_json::parse(text, o);
  if (!doc || !doc->is_object()) return std::nullopt;
  ServiceMap out;
  auto it = doc->find("entries");
  // An object without "entries" is a valid file that adds nothing, not an error.
  if (it == doc->end()) return out;
  if (!it->is_object() || it->size() > kMaxMapEntries) return std::nullopt;
  std::vector<std::pair<std::string, MapEntry>> pairs;
  for (const auto& [key, value] : it->items()) {
    auto e = read_entry(value);
    if (!e) return std::nullopt;
    pairs.emplace_back(text::take_chars(key, kMaxMapKey), std::move(*e));
  }
  // Keys that are equal once cut: the later entry wins.
  for (auto& [k, e] : pairs) out[k] = std::move(e);
  return out;
}

Mapping load_mapping(const std::filesystem::path& data_dir) {
  Mapping m;
  m.map = defaults();
  const auto path = data_dir / kMapFile;
  m.path = text::lossy_utf8(path.native());
  struct stat st;
  // A path that cannot be examined, as when the file does not exist, means plain defaults without
  // the error flag.
  if (::stat(path.c_str(), &st) != 0) return m;
  // Checked before reading, so a directory, a pipe or an oversized file is refused without being
  // opened.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxMapBytes) {
    m.error = true;
    return m;
  }
  auto bytes = fw::read_file(path, kMaxMapBytes);
  std::optional<ServiceMap> file;
  if (bytes && text::is_utf8(*bytes)) file = parse_map(*bytes);
  if (!file) {
    m.error = true;
    return m;
  }
  for (auto& [k, e] : *file) m.map[k] = std::move(e);
  return m;
}

// The pointer refers into the map, so the map must outlive it. An exact entry wins outright, and
// its empty fields are not filled from the asterisk entry.
const MapEntry* entry_for(const ServiceMap& map, const std::string& service, const std::string& account) {
  if (auto it = map.find(service + "/" + account); it != map.end()) return &it->second;
  if (auto it = map.find(service + "/*"); it != map.end()) return &it->second;
  return nullptr;
}

std::vector<std::string> used_by(const MapEntry& entry, const std::string& account) {
  // Named services take precedence; the account name is only a fallback, and an empty account
  // gives an empty list.
  if (!entry.services.empty()) return entry.services;
  if (entry.usedByAccount)
    if (auto a = safe_text(account, 40)) return {*a};
  return {};
}

}  // namespace api_keys

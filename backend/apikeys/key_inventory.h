// The provider keys kept in the keyring (names only), the reading of one
// key's secret for a check, and the hand-written map that says which
// services use a key, who owns it and why it is there.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apikeys/api_err.h"

namespace api_keys {

using api_cost::ApiErr;
using api_cost::ApiResult;

// One listed key: a generic-password item whose service names a provider.
struct KeyName {
  std::string service;  // 1 to 64 name characters
  std::string account;  // 0 to 64 name characters
  std::string provider;
  bool operator==(const KeyName&) const = default;
};

// ASCII letters, digits and the five characters . _ : @ -
bool is_name_punct(char c);
bool is_key_name(std::string_view text);

// The provider of a keyring item, or nothing when it is not a provider key.
std::optional<std::string> provider_of(std::string_view service, std::string_view account);
// Position of a provider in the fixed display order (elevenlabs first,
// openai last).
int provider_rank(std::string_view provider);
// Provider position, then service bytes, then account bytes.
bool key_order_cmp(const KeyName& a, const KeyName& b);

// The attribute listing that a keychain dump prints (one item per
// "keychain:" line, its class line and its attribute lines).
namespace names_from_dump {
// What one dump line says about an attribute, and what an item knows of it.
struct Attr {
  enum class Kind { Absent, NoValue, Value };
  Kind kind = Kind::Absent;
  std::string value;
  static Attr of(std::string v) { return {Kind::Value, std::move(v)}; }
  bool operator==(const Attr&) const = default;
};
// `tag` is "svce" or "acct". Absent: the line is not that attribute (or its
// value is not a quoted text).
Attr blob(std::string_view line, std::string_view tag);
// Appends a finished item when it is a provider key not yet in `out`.
void flush(std::vector<KeyName>& out, bool generic, const Attr& service, const Attr& account);
// The keys of a whole dump, sorted.
std::vector<KeyName> parse(std::string_view dump);
}  // namespace names_from_dump

// Every provider key of the keyring's stores, sorted, without duplicates.
// Blocking; its only failure is "internal" (a store could not be listed).
ApiResult<std::vector<KeyName>> list_names_blocking();

// One key's secret, trimmed. It lives only inside one check: never logged,
// stored or handed to the page.
struct Secret {
  std::string text;
};
inline constexpr std::chrono::seconds kReadDeadline{8};
// "no_key" for every failure: not found, unreadable, over 8 s, not UTF-8,
// empty once trimmed.
ApiResult<Secret> read_key(const std::string& service, const std::string& account);

// Runs `work` on a thread of its own and waits at most `seconds` for it.
// Nothing when the time passed or the work threw; a late work runs to its
// end and its result is dropped.
template <class T>
std::optional<T> blocking(std::chrono::milliseconds limit, std::function<T()> work) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> result;
  };
  auto s = std::make_shared<Shared>();
  try {
    std::thread([s, work = std::move(work)] {
      std::optional<T> r;
      try {
        r.emplace(work());
      } catch (...) {
      }
      std::lock_guard lk(s->mu);
      s->result = std::move(r);
      s->done = true;
      s->cv.notify_all();
    }).detach();
  } catch (...) {
    return std::nullopt;
  }
  std::unique_lock lk(s->mu);
  if (!s->cv.wait_for(lk, limit, [&] { return s->done; })) return std::nullopt;
  return std::move(s->result);
}

// Control characters (U+0000 to U+001F, U+007F to U+009F) dropped, at most
// `max` characters kept, trimmed; nothing when empty; "(숨김)" when what is
// left looks like a key.
std::optional<std::string> safe_text(std::string_view text, size_t max);
inline constexpr const char* kHidden = "(숨김)";

// What the service map says about one key (or every account of a service).
struct MapEntry {
  std::vector<std::string> services;
  bool usedByAccount = false;
  std::optional<std::string> owner;
  std::optional<std::string> note;
  bool operator==(const MapEntry&) const = default;
};
// Keys "service/account" or "service/*".
using ServiceMap = std::map<std::string, MapEntry>;

inline constexpr const char* kMapFile = "api-key-services.json";
inline constexpr size_t kMaxMapBytes = 65'536;
inline constexpr size_t kMaxMapEntries = 200;

// The cleaned map of a file's text; nothing when the text is not a valid
// map file (bad JSON, wrong types, a repeated member, over 200 entries).
std::optional<ServiceMap> parse_map(std::string_view text);

struct Mapping {
  ServiceMap map;
  std::string path;
  // The file exists but could not be used; the defaults apply.
  bool error = false;
};
// The built-in defaults with the user's file laid over them. The file is
// only read, never created or written.
Mapping load_mapping(const std::filesystem::path& data_dir);

// The entry of a key: its own, else its service's asterisk entry.
const MapEntry* entry_for(const ServiceMap& map, const std::string& service, const std::string& account);
// The services that use a key according to its entry.
std::vector<std::string> used_by(const MapEntry& entry, const std::string& account);

}  // namespace api_keys

// The spend tracker's two files in the application data folder:
// api-cost.json, the user's budgets, alert switches and scope mapping, read
// strictly (a malformed file is an error the user must see), and
// api-cost-cache.json, the last spend fetched, read tolerantly (a broken
// cache is simply empty until the next refresh). Callers hold the file lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apikeys/api_err.h"
#include "framework/json.h"
#include "framework/result.h"

namespace api_cost {

inline constexpr const char* kSettingsFile = "api-cost.json";
inline constexpr const char* kCacheFile = "api-cost-cache.json";
inline constexpr size_t kMaxSpendFile = 4'194'304;

struct ServiceSettings {
  std::optional<double> monthlyBudgetUsd;
  bool notify = true;
  bool autoDisable = false;
  bool operator==(const ServiceSettings&) const = default;
};

struct Mapping {
  std::optional<std::string> anthropic;
  std::optional<std::string> openai;
  std::optional<std::string> gemini;
  bool operator==(const Mapping&) const = default;
};

struct Settings {
  std::map<std::string, ServiceSettings> services;
  std::map<std::string, Mapping> mapping;
  // "<slug>|<YYYY-MM>|<80, 100 or auto>" to the Unix seconds it was sent.
  std::map<std::string, uint64_t> alertsSent;
  bool operator==(const Settings&) const = default;
};

// The argument of api_cost_settings_set.
struct SettingsInput {
  std::map<std::string, ServiceSettings> services;
  std::map<std::string, Mapping> mapping;
};

struct ModelRow {
  std::string model;
  double usd = 0;
  std::optional<uint64_t> tokens;
  bool operator==(const ModelRow&) const = default;
};

struct KeyInfo {
  std::string id;
  std::string alias;
  std::optional<std::string> status;  // "active", "inactive"
  std::optional<uint64_t> lastUsed;
  bool operator==(const KeyInfo&) const = default;
};

struct Scope {
  std::string id;
  std::string name;
  std::map<std::string, double> days;  // "YYYY-MM-DD" to dollars
  std::vector<ModelRow> models;
  std::vector<KeyInfo> keys;
  bool operator==(const Scope&) const = default;
};

struct ProviderCache {
  bool connected = false;
  bool failed = false;
  std::optional<std::string> error;
  std::optional<uint64_t> lastSuccess;
  std::vector<Scope> scopes;
  bool operator==(const ProviderCache&) const = default;
};

struct Cache {
  std::optional<uint64_t> fetchedAt;
  ProviderCache anthropic;
  ProviderCache openai;
  bool operator==(const Cache&) const = default;
};

// The application data folder, or storage.
ApiResult<std::filesystem::path> data_dir();

ApiResult<Settings> load_settings(const std::filesystem::path& dir);
ApiStatus save_settings(const std::filesystem::path& dir, const Settings& settings);
// Never fails: anything unreadable is the empty cache.
Cache load_cache(const std::filesystem::path& dir);
ApiStatus save_cache(const std::filesystem::path& dir, const Cache& cache);

// 1 to 40 bytes of lower-case ASCII letters, digits and "-", not starting with "-".
bool is_slug(std::string_view text);

// The file forms (members in order, null for none, maps in byte order).
fw::Json settings_json(const Settings& s);
fw::Json cache_json(const Cache& c);
fw::Json model_json(const ModelRow& m);
fw::Json key_json(const KeyInfo& k);
// A float as the files and views write it: null when not finite.
fw::Json float_json(double v);
fw::Json optional_float_json(const std::optional<double>& v);

// Reads a settings object: services and mapping as in the file (members with
// other names ignored). The failure text is the JSON reader's wording.
fw::Result<std::map<std::string, ServiceSettings>> read_services(const fw::Json& v);
fw::Result<std::map<std::string, Mapping>> read_mapping(const fw::Json& v);
// The argument of api_cost_settings_set: exactly services and mapping.
fw::Result<SettingsInput> read_settings_input(const fw::Json& v);

}  // namespace api_cost

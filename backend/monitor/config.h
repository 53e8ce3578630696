// The monitor's configuration: what each widget watches, the thresholds of
// the fact levels and the alert switches; its JSON form, the validator that
// normalises it, and the small helpers (time, data folder, private file
// writes, host-name rules) the rest of the monitor shares.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"
#include "monitor/address_guard.h"

namespace monitor {

inline constexpr size_t kMaxTargetsPerList = 12;
inline constexpr const char* kConfigFile = "monitor-config.json";

struct LightsailTarget {
  std::string name;
  bool operator==(const LightsailTarget&) const = default;
};
struct ServerTarget {
  std::string label;
  std::string host;                // "[user@]host"
  std::optional<std::string> key;  // a file name in ~/.ssh; none: the agent and default keys
  bool operator==(const ServerTarget&) const = default;
};
struct UrlTarget {
  std::string label;
  std::string url;
  bool operator==(const UrlTarget&) const = default;
};
struct SupabaseTarget {
  std::string label;
  std::string ref;
  bool operator==(const SupabaseTarget&) const = default;
};
struct TlsTarget {
  std::string host;
  bool operator==(const TlsTarget&) const = default;
};

struct Targets {
  std::vector<LightsailTarget> lightsail;
  std::vector<ServerTarget> servers;
  std::vector<UrlTarget> urls;
  std::vector<SupabaseTarget> supabase;
  std::vector<TlsTarget> tls;
  bool operator==(const Targets&) const = default;
};

struct Thresholds {
  uint32_t memAvailMb = 200;
  uint32_t diskPct = 85;
  uint32_t swapPct = 50;
  uint32_t responseMs = 3000;
  uint32_t cpuPct = 85;
  uint32_t burstPctMin = 20;
  uint32_t tlsDays = 14;
  uint32_t restartIncrease = 1;
  uint32_t backupHours = 48;
  uint32_t memSwapGb = 4;
  uint32_t memPressure = 2;
  uint32_t memMcpGb = 4;
  bool operator==(const Thresholds&) const = default;
};

struct AlertItems {
  bool lightsail = true;
  bool servers = true;
  bool containers = true;
  bool health = true;
  bool supabase = true;
  bool tls = true;
  bool cost = true;
  bool audit = true;
  bool memory = true;
  bool operator==(const AlertItems&) const = default;
};

struct Alerts {
  bool enabled = false;
  AlertItems items;
  bool operator==(const Alerts&) const = default;
};

struct Config {
  bool enabled = false;
  Targets targets;
  Thresholds thresholds;
  Alerts alerts;
  bool orphanCleanup = true;
  bool operator==(const Config&) const = default;
};

// The normalised configuration, or the path of the first field that breaks
// its rule ("invalid", "targets.count", "servers.2.host", "thresholds.tlsDays").
// Labels are trimmed, cleaned and cut; an empty key becomes none; everything
// else is kept as given.
fw::Result<Config> parse_config(const fw::Json& value);

// The file form: keys in their record order, `key` written as null when none.
fw::Json config_json(const Config& config);
// Compact JSON of config_json, as monitor-config.json holds it.
std::string config_bytes(const Config& config);

// 1 to 253 bytes of letters, digits, "-" and ".", starting with a letter or
// digit, without "..".
bool valid_hostname(std::string_view text);
// Not empty once trimmed, at most 40 characters, no control character.
bool valid_label(std::string_view text);
// 1 to 63 bytes of letters, digits and "-", starting with a letter or digit.
bool valid_name(std::string_view text);

// The part after the last "@", or the whole text.
std::string_view ssh_host_part(std::string_view text);
// Whether a host (without its user part) may be reached over SSH at all.
// Private networks are allowed; this machine, link-local and multicast are not.
bool ssh_host_literal_ok(std::string_view host);
bool ssh_denied_ip(const IpAddr& ip);

// The application data folder, or "storage".
fw::Result<std::filesystem::path> data_dir();
// Creates the missing folders above `path` and replaces the file atomically
// (mode 0600, synced before and after the rename); any failure is "storage".
fw::Status write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace monitor

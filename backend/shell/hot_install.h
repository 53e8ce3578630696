// Installing a signed hot-update bundle: the address checks, the download,
// the signature check and the unpacking into a new version folder of the
// store. Installing never changes what is active.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"
#include "framework/url/url.h"
#include "platform/hot_store.h"

namespace hot_update {

inline constexpr uint64_t kBundleCap = 268'435'456;
inline constexpr uint64_t kSignatureCap = 16'384;
inline constexpr uint64_t kMaxEntries = 100'000;
inline constexpr uint64_t kMaxUnpacked = 1'073'741'824;
inline constexpr size_t kMaxTrailing = 1'048'576;

struct InstallResult {
  std::string version;
  std::vector<std::string> components;
  fw::Json to_json() const;
};

// An https address on port 443 of one of the endpoints' hosts, without user
// information or fragment.
fw::Result<url::Url> allowed_url(std::string_view text, const std::vector<std::string>& endpoints);
// The bundle address's path must end with ".tar.gz"; the signature address
// is the same with ".sig" after the path (the query kept).
fw::Status check_bundle_suffix(const url::Url& u);
std::string signature_url(const url::Url& u);

// How the downloads reach the network. Test builds point the endpoint host
// at a loopback server and trust its certificate authority.
struct HttpClient {
  // A build download: a large file over a slow line.
  long timeout_seconds = 180;
  // A manifest is a few hundred bytes: a host that has not delivered one by
  // then is given up, so that a silent host costs the check this much and
  // not the download's time-out.
  std::chrono::milliseconds manifest_timeout{15'000};
  std::string ca_file;                  // empty: the system's store
  std::vector<std::string> connect_to;  // connection pins, as platform::http::Request has them
};
// The updater's endpoints and signing key from the generated configuration
// (test builds: the key, certificate authority and endpoint pin of the
// environment).
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  HttpClient client;
};
fw::Result<UpdaterConfig> updater_config(const fw::Json& config);

fw::Result<std::string> download(const HttpClient& client, const std::string& address, uint64_t cap);

// Unpacks a gzip-compressed tar archive into an existing empty folder:
// plain files and folders only, every path inside it, with the entry, size
// and trailing-data limits above; files are written 0600 (0700 when the
// archive marks them executable) and synced.
fw::Status unpack(std::string_view bundle, const std::filesystem::path& staging);

fw::Status verify_bundle(std::string_view bundle, std::string_view signature_text, std::string_view pubkey_text);

fw::Result<InstallResult> install_for_active(const std::filesystem::path& root, const std::string& shell,
                                             std::string_view bundle, std::string_view signature_text,
                                             std::string_view pubkey_text,
                                             const std::optional<std::filesystem::path>& active);
fw::Result<InstallResult> install_blocking(const std::filesystem::path& root, const std::string& shell,
                                           std::string_view bundle, std::string_view signature_text,
                                           std::string_view pubkey_text, HotUpdateState& state);

}  // namespace hot_update

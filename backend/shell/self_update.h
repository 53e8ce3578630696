// The desktop self-update on Linux: a signed build offered by the update
// manifests, downloaded, staged beside the installed build and switched to
// by one atomic rename of the install's version pointer.
//
// Layout of an install root R (the folder holding bin/ and lib/):
//   R/bin/zeb-korvane               the build that was installed
//   R/versions/<version>/bin/…      builds installed by updates
//   R/versions/current -> <version> the version pointer (a relative link)
//   R/versions/previous -> <version> the build before it, kept for rollback
// The installed build is never changed: at start it hands over to the build
// the pointer names when that one is newer (`exec_pointed_build`), so
// removing the pointer rolls back to it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/result.h"
#include "platform/semver.h"
#include "shell/hot_install.h"

namespace self_update {

inline constexpr uint64_t kManifestCap = 65'536;
inline constexpr uint64_t kBuildCap = 536'870'912;
inline constexpr int kMaxRedirects = 4;
// The manifest entry of this platform's builds.
inline constexpr const char* kPlatformKey = "linux-x86_64";
inline constexpr const char* kExecutable = "zeb-korvane";

// A newer build that a manifest offers.
struct Offer {
  std::string version;
  std::string notes;  // empty when the manifest has none
  std::string date;   // the manifest's pub_date, as written
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// A manifest's offer for this platform: nothing when its version is not
// newer than `current`; an error when the manifest cannot be read.
//   {"version": "1.0.330", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
fw::Result<std::optional<Offer>> parse_manifest(std::string_view text, const semver::Version& current);

// Asks the manifest locations in order, giving each `cfg.client.manifest_timeout`;
// the first usable manifest answers. When none does, the error (also logged
// as one warning) names every location's host with its failure:
//   "update check failed: HOST: REASON; HOST: REASON; ..."
fw::Result<std::optional<Offer>> check_endpoints(const hot_update::UpdaterConfig& cfg, const semver::Version& current);

// The install root of an executable: R for R/bin/<exe> and for
// R/versions/<v>/bin/<exe>.
std::filesystem::path install_root(const std::filesystem::path& exe);

// The executable of the build the version pointer names, when it is newer
// than `own` and is not `self` itself; nothing otherwise.
std::optional<std::filesystem::path> pointed_build(const std::filesystem::path& root, const semver::Version& own,
                                                   const std::filesystem::path& self);

// Before anything else at start: replaces this process by the pointed build
// when there is one (returns only when there is none or the exec failed).
void exec_pointed_build(int argc, char** argv);

// Unpacks a verified build archive into R/versions/<version> and moves the
// pointer to it; the old pointer target becomes `previous`, builds that are
// neither current nor previous are removed. A failure leaves the pointer
// and the builds as they were.
fw::Status stage_and_switch(const std::filesystem::path& root, const std::string& version, std::string_view archive);

// The updater plugin's set-up: its commands ("plugin:updater|check",
// "download", "install", "download_and_install").
fw::Status startup(fw::App& app);

}  // namespace self_update

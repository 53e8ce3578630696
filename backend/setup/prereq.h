// What the getting-started wizard needs: the probe of what is installed, the
// private Node runtime, Git, the projects folder and the wizard's saved
// progress.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace setup {

inline constexpr const char* kNodeVersion = "v22.11.0";
inline constexpr size_t kMaxProgressBytes = 32'768;

// One official Node release archive of the fixed version.
struct NodeRelease {
  std::string platform;  // "linux", "darwin"
  std::string arch;      // "x64", "arm64"
  std::string url;
  // 64 lower-case hex digits; empty when no published digest has been
  // confirmed for this archive (it is then never installed).
  std::string sha256;
};

// The release for the processor this program was built for; none when there
// is no build for it.
std::optional<NodeRelease> node_release();
// The processor this program was built for ("x86_64", "aarch64").
std::string built_arch();

// setup_probe's record.
fw::Result<fw::Json> probe();
// setup_ensure_projects_dir: ~/Projects, created when missing.
fw::Result<std::string> ensure_projects_dir();
// setup_install_prereq for "node" and "git".
fw::Status install_node();
fw::Status install_git();

// The file's SHA-256 as 64 lower-case hex digits, or a coded error.
fw::Result<std::string> sha256_hex(const std::filesystem::path& file);
// Unpacks a .tar.gz into `dest`, dropping the archive's top folder. Entries
// that would land outside `dest` (a "..", an absolute path, a link whose
// target leaves `dest`, a path through a link) are skipped.
fw::Status extract_stripped(const std::filesystem::path& archive, const std::filesystem::path& dest);

// onboarding-progress.json in the application data folder.
std::optional<std::filesystem::path> progress_path();
fw::Status progress_save(std::string_view body);
std::optional<std::string> progress_load();

}  // namespace setup

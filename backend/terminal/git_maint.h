// Git chores for a project folder without a terminal: bring the repository
// up to date, list the branches of "origin", delete chosen branches there.
// Only repositories inside the home folder are touched; the protected
// branches are never listed or deleted. Summaries are short Korean lines.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace git_maint {

struct GitResult {
  bool ok = false;
  std::string summary;
  std::string detail;
  fw::Json to_json() const;
};

// One git run: ok when git exited with status 0; text is standard output
// then standard error, invalid UTF-8 replaced, trimmed.
struct Run {
  bool ok = false;
  std::string text;
};

// How git runs: the PATH it is found on and runs with, and the deadlines
// after which its process group is killed.
struct GitEnv {
  std::string path;
  std::chrono::milliseconds network_deadline{120'000};
  std::chrono::milliseconds local_deadline{60'000};
};

inline constexpr size_t kDeleteBatch = 20;

bool is_safe_branch(std::string_view name);
bool is_protected(std::string_view name);

// The canonical repository folder, or the reason it is refused.
fw::Result<std::filesystem::path> repo(std::string_view path);

Run git(const GitEnv& env, const std::filesystem::path& repo, const std::vector<std::string>& args, bool network);
fw::Result<std::vector<std::string>> remote_list(const GitEnv& env, const std::filesystem::path& repo);

GitResult update(const GitEnv& env, const std::filesystem::path& repo);
fw::Result<GitResult> delete_remote_branches(const GitEnv& env, const std::filesystem::path& repo,
                                             const std::vector<std::string>& requested);

}  // namespace git_maint

// Carries a folder's "trusted" answer of Claude Code from one account's
// config file to another's, so that a folder trusted under one account does
// not ask again under every other account the user keeps (~/.claude,
// ~/.claude-<name>). Runs when a tab opens; never fails the tab.
//
// Claude Code writes the same files itself. A rewrite is therefore given up
// when the file changed between our read and our rename: the CLI's own
// writes are never replaced by an older copy.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/result.h"

namespace trust_sync {

// Member names sort in byte order when written.
using Json = nlohmann::json;

// home/.claude.json for the default account folder home/.claude, else
// <folder>/.claude.json.
std::filesystem::path config_file(const std::filesystem::path& home, const std::filesystem::path& account_dir);

// The file's text parsed as a JSON object; nothing when the file is missing,
// unreadable, not JSON, or not an object at the top.
std::optional<Json> read_json(const std::filesystem::path& path);

// True when "projects" → any spelling → "hasTrustDialogAccepted" is true.
bool trusted_in(const Json& config, const std::vector<std::string>& level);

// The config files of the other accounts under `home`, in listing order.
std::vector<std::filesystem::path> other_account_files(const std::filesystem::path& home,
                                                       const std::filesystem::path& own);

// Writes `value` (two-space indentation, members sorted, no final newline)
// over `target` with mode 0600 through a temporary file beside it. With
// `expected`, the write is given up (an error, the target untouched) when the
// target no longer holds exactly those bytes just before the rename.
// `before_commit` runs after the temporary file is complete and before that
// check (tests use it to change the target at the worst moment).
fw::Status write_atomic(const std::filesystem::path& target, const Json& value,
                        const std::optional<std::string>& expected = std::nullopt,
                        const std::function<void()>& before_commit = {});

// Copies a trust answer for `cwd` (or a folder above it) from another
// account into the config file of `account_dir` (canonical) when that
// account trusts neither yet. Never fails; true when it wrote.
bool sync(const std::filesystem::path& account_dir, const std::filesystem::path& cwd,
          const std::function<void()>& before_commit = {});

}  // namespace trust_sync

namespace terminal {

// The alias levels of a tab folder: the folder itself, then each folder
// above it (the root excluded), nearest first; each level lists the distinct
// spellings: canonical form, canonical with "\" as "/", as written, as
// written with "\" as "/".
std::vector<std::vector<std::string>> cwd_aliases(const std::filesystem::path& cwd);

}  // namespace terminal

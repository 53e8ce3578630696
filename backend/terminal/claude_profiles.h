// Which Claude Code account folders are signed in (the default ~/.claude,
// every ~/.claude-* folder, and the company worker's), with which address and
// plan, turned into the options of the new-tab account picker.
//
// Sign-in state is read without starting Claude Code: from the CLI's sign-in
// item (the keychain layer, which on Linux also reads the folder's
// .credentials.json) and from the folder's .claude.json. Only the presence of
// the tokens and the plan are taken; no token is kept, logged or returned.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"
#include "setup/accounts.h"

namespace terminal {

struct LoginCandidate {
  std::string folder;  // the folder's path as text, no trailing slash
  std::string email;   // never empty
  std::optional<std::string> plan;
  bool is_default = false;

  bool operator==(const LoginCandidate&) const = default;
};

struct ClaudeProfileOption {
  std::string config_dir;
  std::string label;
  std::string alias;

  fw::Json to_json() const;
};

// Probe results are kept this long; aliases are applied on every listing.
inline constexpr std::chrono::seconds kProfileCacheAge{300};

struct ProfileCacheEntry {
  std::chrono::steady_clock::time_point filled;
  std::vector<LoginCandidate> candidates;
};
// Held only to read or replace the entry, never while probing.
inline fw::Mutex<std::optional<ProfileCacheEntry>> PROFILE_CACHE;

// The signed-in folders, from the cache when it is fresh; otherwise every
// candidate folder is probed on a thread of its own and the cache refilled.
std::vector<LoginCandidate> login_candidates();

// (email, plan) when the folder is signed in.
std::optional<std::pair<std::string, std::optional<std::string>>> probe_claude_auth(
    const std::filesystem::path& folder, bool is_default);

// The plan a folder's .claude.json tells: "max 20x" from a rate-limit tier
// "default_claude_max_20x", else "max" or "pro" from the organisation type.
std::optional<std::string> profile_plan(const fw::Json& claude_json);

// A folder's display name: its alias from the aliases file (cleaned, at most
// 40 characters), else a name made from the folder's last component.
std::string account_alias(std::string_view folder, const std::optional<fw::Json>& aliases);

// ~/.zeb-korvane/account-aliases.json under `home` when it is readable JSON
// and an object; nothing otherwise.
std::optional<fw::Json> read_account_aliases(const std::filesystem::path& home);

void invalidate_profile_cache();

// The picker's options for the given folders of open tabs (which come first
// when two folders share an address). Also rewrites the labels file.
std::vector<ClaudeProfileOption> claude_profiles(const std::set<std::string>& folders_in_use);

// Registers `term_claude_profiles`.
void register_profile_commands();

// What the account folder commands need of the terminal workspace: sign-in
// state, display labels, history sharing and the folders of open tabs.
accounts::Services account_services();

}  // namespace terminal

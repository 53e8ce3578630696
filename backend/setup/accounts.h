// Claude account folders beside the default ~/.claude: creating them (they
// share the default folder's history and settings through symbolic links and
// keep their own sign-in), listing the ones not signed in yet, their display
// aliases in ~/.zeb-korvane/account-aliases.json, moving unwanted ones to the
// trash, and the front end's account fail-over notes in the log.
//
// The company worker's folder ~/.claude-company-worker is never created,
// listed or removed here.
//
// What the terminal workspace knows (which folders are signed in, which tabs
// are open, how history is shared) reaches this module through `Services`,
// which the shell fills in when it registers the commands: the terminal uses
// this layer, not the other way round.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/command.h"
#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"

namespace accounts {

struct Services {
  // The default Claude folder ($HOME/.claude, links not resolved).
  std::function<std::filesystem::path()> default_config_dir;
  // Folder path texts of the signed-in account folders (may be cached).
  std::function<std::set<std::string>()> signed_in_folders;
  // Whether a non-default folder is signed in, asked afresh.
  std::function<bool(const std::filesystem::path& folder)> is_signed_in;
  // The display label of a folder path text under the alias map.
  std::function<std::string(std::string_view folder, const std::optional<fw::Json>& aliases)> account_alias;
  // Drops the cached list of signed-in folders.
  std::function<void()> invalidate_profiles;
  // Makes account_dir's projects and sessions links to shared_dir's; a
  // failure is a text for the person.
  std::function<fw::Status(const std::filesystem::path& account_dir, const std::filesystem::path& shared_dir)>
      share_history_at;
  // The account folders of the open terminal tabs (or a poisoned-lock text).
  std::function<fw::Result<std::vector<std::filesystem::path>>(run::Call&)> open_tab_folders;
};

// The entries of the default folder a new folder links to, in this order.
// `projects` and `sessions` are shared by `Services::share_history_at`.
inline constexpr const char* kSharedEntries[] = {
    "CLAUDE.md", "settings.json", "settings.local.json", "agents",     "commands",        "hooks",
    "plugins",   "skills",        "history.jsonl",       "file-history", "shell-snapshots", "tasks",
};
inline constexpr size_t kMaxNameChars = 20;
inline constexpr size_t kMaxAliasChars = 24;
inline constexpr size_t kMaxLogChars = 240;

// Held for the whole read, change and write of the alias file. Readers do
// not take it: the file is replaced by a rename, so they see the old or the
// new file whole.
inline fw::Mutex<std::monostate> ALIAS_LOCK;

// One row of list_account_dirs.
struct AccountDirEntry {
  std::string config_dir;
  std::string alias;

  fw::Json to_json() const;
};

// The parent of the default Claude folder ($HOME, links not resolved).
fw::Result<std::filesystem::path> home_dir(const Services& s);
// A folder the front end names, checked to be an account folder directly in
// `home` (it need not exist); a link must stay inside the home folder.
fw::Result<std::filesystem::path> validate_config_dir(const std::filesystem::path& home, std::string_view text);
// The folder's `projects` is itself a link that leads where the default
// folder's `projects` leads.
bool is_account_dir(const std::filesystem::path& home, const std::filesystem::path& folder);
// The folder path text: the path as text, invalid UTF-8 replaced.
std::string folder_text(const std::filesystem::path& folder);

// ~/.zeb-korvane/account-aliases.json under `home`.
std::filesystem::path alias_file(const std::filesystem::path& home);
// The alias map when the file is readable JSON and an object.
std::optional<fw::Json> read_alias_file(const std::filesystem::path& home);
// Sets (or, with nothing, removes) the alias of `key` under ALIAS_LOCK. A
// file that is not a JSON object is never overwritten.
fw::Status update_alias_file(const std::filesystem::path& home, const std::string& key,
                             const std::optional<std::string>& alias);

// The bodies of the commands, without the origin check.
fw::Result<std::vector<AccountDirEntry>> list_account_dirs(const Services& s);
fw::Result<std::string> create_account_dir(const Services& s, std::string_view name);
fw::Status set_account_alias(const Services& s, std::string_view config_dir, std::string_view alias);
// `open_tabs`: the account folders of the open tabs, taken beforehand.
fw::Result<std::string> remove_account_dir(const Services& s, std::string_view config_dir,
                                           const std::vector<std::filesystem::path>& open_tabs);
// The line as it goes to the log ("account-failover: " and the text), or
// nothing when nothing is left of it.
std::optional<std::string> failover_log_record(std::string_view line);

// Registers the six account commands.
void register_commands(Services services);

#ifdef ZK_TEST_BUILD
namespace testing {
// Makes the link of the shared entry `entry` fail while a folder is created
// (an empty name: none fails).
void fail_link_at(std::string entry);
}  // namespace testing
#endif

}  // namespace accounts

// The company worker: a Claude account folder that runs on a long-lived
// OAuth token of the user's company, kept in the keychain instead of a
// browser sign-in, and that shares its conversation history (`projects`,
// `sessions`) with the default Claude account.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "framework/lock.h"
#include "framework/result.h"

namespace company_worker {

inline constexpr const char* kKeychainService = "qxw-erudshy-ghdyzj-luxec";
inline constexpr const char* kKeychainAccount = "company-worker";
// The prefix of the CLI vendor's long-lived OAuth access tokens.
inline constexpr std::string_view kTokenPrefix = "sk-ant-oat01-";

// The default Claude folder with its last component replaced by
// ".claude-company-worker". Never fails; the folder need not exist.
std::filesystem::path config_dir();

// The token, or a Korean error text. Never logged.
fw::Result<std::string> keychain_token();
// The token form check applied to a secret as read (exposed for tests).
fw::Result<std::string> check_token(std::string_view raw);

// Makes `account_dir`'s projects and sessions symbolic links to the folders
// of the same name in `shared_dir`, first copying what the shared folder
// lacks and keeping the replaced folder as <name>.before-shared-<ns>.
fw::Status share_history_at(const std::filesystem::path& account_dir, const std::filesystem::path& shared_dir);

// Copies every file of `from` that `to` lacks (recursively; links are never
// copied, existing files never replaced).
fw::Status copy_missing(const std::filesystem::path& from, const std::filesystem::path& to);

// For the company worker folder (compared component by component): takes
// LOCK and links its history to the default folder's; a poisoned LOCK gives
// "회사 대화 저장소 준비 실패". Other folders: nothing.
//
// Used like a function, `fw::Status s = ensure_shared_history(dir);`; it is a
// class so that its lock is named `ensure_shared_history::LOCK`.
class [[nodiscard]] ensure_shared_history {
 public:
  // Held by whoever links the company worker folder's history, for the whole
  // linking. Taken alone: never while holding the terminal session lock.
  static inline fw::Mutex<std::monostate> LOCK;

  explicit ensure_shared_history(const std::filesystem::path& account_dir);
  operator fw::Status() const { return result_; }

 private:
  fw::Status result_;
};

}  // namespace company_worker

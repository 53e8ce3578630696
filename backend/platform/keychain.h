// Generic-password look-ups by service and account (Linux), where the macOS
// build asks the login keychain. Read only: nothing here stores a secret.
//
// Stores, asked in this order until one holds the item:
//  1. the Secret Service of the desktop session (libsecret), when a session
//     bus is there and a keyring answers on it; items carry the attributes
//     "service" and "account" (as `secret-tool store service S account A`
//     writes them) or, as Go programs' keyring library stores them,
//     "service" and "username";
//  2. files under ~/.zeb-korvane/credentials/, one per item, named
//     <service>@<account> with bytes outside [A-Za-z0-9._-] written as %XX;
//     the content is the secret. A file must be a regular file that only its
//     owner can read or write (mode 0600 or stricter), or the look-up fails;
//  3. for the Claude CLI's sign-in items ("Claude Code-credentials", or that
//     name followed by "-" and eight hexadecimal digits), the CLI's own file
//     <account folder>/.credentials.json, where it keeps its sign-in on Linux.
//     The folder is ~/.claude for the plain name; for a suffixed name, the
//     folder among ~/.claude and ~/.claude-* whose path's SHA-256 starts with
//     those digits.
//
// Every look-up has a deadline: a keyring that does not answer (a locked
// collection waiting for a password prompt, a stuck bus) or a hanging file
// system ends as TimedOut, and the look-up thread is left to finish alone.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::keychain {

struct Query {
  std::string service;
  // Nothing: any account.
  std::optional<std::string> account;
};

struct Lookup {
  enum class Status {
    Found,
    NotFound,
    // No store could be asked properly (an unsafe or unreadable credential
    // file); `message` says why.
    Failed,
    TimedOut,
  };
  Status status = Status::NotFound;
  // The stored bytes, unchanged (Found only).
  std::string secret;
  // Which store answered ("secret-service", "file", "claude-credentials") or
  // why it failed; never contains the secret.
  std::string message;

  bool found() const { return status == Status::Found; }
};

inline constexpr std::chrono::milliseconds kDefaultDeadline{5'000};

// One item's names, never its secret.
struct ItemName {
  std::string service;
  std::string account;
  bool operator==(const ItemName&) const = default;
};
struct ListResult {
  std::vector<ItemName> items;
  // Set when a store could not be listed (the items of the others stay).
  std::optional<std::string> error;
};

Lookup find_generic_password(const Query& query, std::chrono::milliseconds deadline = kDefaultDeadline);

// The service and account of every item of the Secret Service and of the
// file store, in that order (an item in both is listed twice). The Claude
// CLI's own sign-in files are not items of this listing. Blocking; no
// deadline of its own.
ListResult list_items();

// The folder of the file store: ~/.zeb-korvane/credentials.
std::optional<std::filesystem::path> credentials_dir();
// The file name of an item in the file store.
std::string credential_file_name(const std::string& service, const std::string& account);
// The service and account a file-store name stands for; nothing for a name
// that credential_file_name does not write.
std::optional<ItemName> parse_credential_file_name(std::string_view name);
// The service name under which the Claude CLI keeps the sign-in of an
// account folder: "Claude Code-credentials", followed for every folder but
// the default one by "-" and the first eight lower-case hexadecimal digits
// of the SHA-256 of the folder's path text.
std::string claude_credentials_service(const std::filesystem::path& folder, bool is_default);

namespace detail {
// The stores one by one, without a deadline (tests).
Lookup from_secret_service(const Query& query);
Lookup from_files(const Query& query);
Lookup from_claude_folders(const Query& query);
ListResult list_secret_service();
ListResult list_files();
}  // namespace detail

}  // namespace platform::keychain

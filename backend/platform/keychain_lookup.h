// Reading one generic password that features keep in the user's keyring
// (provider admin keys, the text-to-speech key). Read only.
//
// Items are normally stored under one fixed account name, the organisation's
// (ZK_KEYCHAIN_ACCOUNT at build time, "zebworks" unless set); an item stored
// under any other account is still found by a second look-up without one.
// The answer keeps the shape of a keychain tool's run, so callers written
// against such a tool read it unchanged: status 0 means found and `output`
// holds the password; anything else means no password, with `message` saying
// why.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"

namespace keychain_lookup {

// The fixed account name (a build setting).
extern const char* const kAccount;

// Exit statuses of a look-up that found nothing.
inline constexpr int kNotFoundStatus = 44;  // no such item
inline constexpr int kFailedStatus = 1;     // a store could not be read safely
inline constexpr int kTimedOutStatus = 124;  // the keyring did not answer in time

struct Output {
  int status = kNotFoundStatus;
  // The stored secret when status is 0; empty otherwise.
  std::string output;
  // Why nothing was found; never holds the secret.
  std::string message;

  bool found() const { return status == 0; }
  // The password as callers use it: the output without white space at
  // either end; nothing unless found.
  std::optional<std::string> password() const;
};

// The fixed account first; after a look-up that found nothing (whatever the
// reason), once more for any account, and that second answer is returned.
// Each look-up ends by `deadline`: a keyring that prompts or hangs is reported
// like a missing item, never as an empty password. Keeps no state; any
// number of threads may call it at once.
Output find_password(std::string_view service,
                                 std::chrono::milliseconds deadline = platform::keychain::kDefaultDeadline);

}  // namespace keychain_lookup

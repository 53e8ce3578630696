// The Secret Service store of platform/keychain (libsecret over the session
// bus). libsecret is opened when a look-up first reaches the bus, so a
// process that finds no bus never loads it.
#pragma once
#include <memory>

#include "platform/keychain.h"

namespace platform::keychain::secret_service {

// Cancels a look-up in flight from another thread.
class Cancel {
 public:
  virtual ~Cancel() = default;
  virtual void cancel() = 0;
};
std::shared_ptr<Cancel> make_cancel();

// NotFound (with the reason in `message`) when there is no session bus, no
// keyring answers on it or libsecret is not installed, so the caller moves on
// to the next store.
Lookup lookup(const Query& query, Cancel* cancel);

// The service and account of every item that has a "service" attribute (the
// account from "account", else "username", else empty); secrets are never
// loaded. Nothing is listed when there is no session bus, no keyring answers
// on it or libsecret is not installed; any other failure of the keyring is an
// error text.
ListResult list(Cancel* cancel);

}  // namespace platform::keychain::secret_service

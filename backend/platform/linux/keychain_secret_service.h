// The Secret Service store of platform/keychain (libsecret over the session bus).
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

// NotFound (with the reason in `message`) when there is no session bus or no
// keyring answers on it, so the caller moves on to the next store.
Lookup lookup(const Query& query, Cancel* cancel);

}  // namespace platform::keychain::secret_service

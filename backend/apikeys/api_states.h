#pragma once
#include <mutex>
#include <variant>

#include "apikeys/keys_view.h"  // api_keys::ApiKeysState
#include "framework/lock.h"

namespace api_cost {

// The spend tracker's two locks; it keeps no data in memory. Where both are
// needed the refresh lock is taken first, and the file lock is never held
// across a network request.
struct ApiCostState {
  // Held for a whole refresh or key switch, so at most one of them runs.
  // It is held across network requests and never poisons: a refresh that
  // fails half-way leaves nothing in memory to distrust.
  std::mutex refresh;
  // Held around every read and write of the two spend files.
  fw::Mutex<std::monostate> files;
};

}  // namespace api_cost

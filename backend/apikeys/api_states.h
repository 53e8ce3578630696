#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "apikeys/keys_view.h"  // api_keys::ApiKeysState
#include "framework/lock.h"

namespace api_cost {

struct Cache;

// The cache file as the spend view last read it, and the identity of the
// file it came from (device, inode, size, modification and change times).
struct ReadCache {
  std::array<uint64_t, 7> stamp{};
  std::shared_ptr<const Cache> cache;
};

// The spend tracker's two locks. The files on disk are the truth; the only
// thing kept in memory is the last parse of the cache file, used while that
// file is unchanged. Where both locks are needed the refresh lock is taken
// first, and the file lock is never held across a network request.
struct ApiCostState {
  // Held for a whole refresh or key switch, so at most one of them runs.
  // It is held across network requests and never poisons: a refresh that
  // fails half-way leaves nothing in memory to distrust.
  std::mutex refresh;
  // Held around every read and write of the two spend files.
  fw::Mutex<std::monostate> files;
  // Read and written only with `files` held.
  std::optional<ReadCache> last_read;
};

}  // namespace api_cost

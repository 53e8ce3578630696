#pragma once

namespace api_cost {
// The spend tracker's state.
struct ApiCostState {};
}  // namespace api_cost

namespace api_keys {
// The key list's state.
struct ApiKeysState {};
}  // namespace api_keys

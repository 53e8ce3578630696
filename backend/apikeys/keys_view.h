// The keys view: every provider key of the keyring with what the service
// map says of it and what its provider (or, for the two admin keys, spend
// tracking) says now. Building one reads the keyring and calls every
// provider, so the last view is kept and handed out again for a while.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apikeys/key_checks.h"
#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"

namespace api_cost {
struct AdminStatus;
struct ApiCostState;
}  // namespace api_cost

namespace api_keys {

struct KeyRow {
  std::string id;  // service "/" account
  std::string provider;
  std::string service;
  std::string account;
  std::vector<std::string> usedBy;
  std::optional<std::string> owner;
  std::optional<std::string> note;
  std::string state = "unknown";
  std::string detail = "no_check_api";
  std::optional<std::string> plan;
  std::optional<Remaining> remaining;
  std::optional<double> spendUsd;
  std::optional<uint64_t> checkedAt;
  std::optional<std::string> verifiedOwner;
  std::optional<Balance> balance;
  std::optional<uint64_t> expiresAt;
};

struct KeysView {
  uint64_t generatedAt = 0;
  std::vector<KeyRow> rows;
  std::string listing = "ok";  // "ok" or "failed"
  bool mappingError = false;
  std::string mappingPath;
};

fw::Json row_json(const KeyRow& row);
fw::Json view_json(const KeysView& view);

inline constexpr uint64_t kViewFreshSecs = 300;
inline constexpr uint64_t kForcedFreshSecs = 15;
inline constexpr std::chrono::seconds kListingLimit{10};
inline constexpr size_t kParallelChecks = 6;

// Calls run one after another (the refresh lock); the last view is copied
// out and replaced under its own short lock.
struct ApiKeysState {
  std::mutex refresh;
  fw::Mutex<std::optional<KeysView>> last;
};

// Spend tracking's word on an admin key replaces a live check.
void apply_admin(KeyRow& row, const api_cost::AdminStatus& admin);

// At most `n` holders at a time.
class Limit {
 public:
  explicit Limit(size_t n) : free_(n) {}
  void acquire();
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t free_;
};

// One check task: a permit of the shared limit, the check, its error turned
// into an outcome.
Outcome check_one(Limit& limit, CheckKind kind, const std::string& service, const std::string& account,
                  uint64_t now);

// A new view; "storage" when there is no application data folder.
fw::Result<KeysView> build_keys_view(api_cost::ApiCostState& spend, const std::optional<KeysView>& previous);

// The body of api_keys_snapshot after the origin check.
fw::Result<KeysView> keys_snapshot(ApiKeysState& state, api_cost::ApiCostState& spend, bool force);

// The view's clock (Unix seconds).
uint64_t view_now();

void register_commands();

#ifdef ZK_TEST_BUILD
namespace testing {
// Holds the view's clock at a value until reset with nothing.
void set_clock(std::optional<uint64_t> now);
// Stands in for a keyring that does not answer: while `hold` is set, every
// listing waits (until it is cleared) before it asks the stores. `limit`
// replaces the listing's 10 s limit; nothing gives the 10 s back.
void set_listing(std::optional<std::chrono::milliseconds> limit, bool hold);
}  // namespace testing
#endif

}  // namespace api_keys

/*
 * Builds the table of provider keys and serves it as JSON. A snapshot call takes the refresh lock,
 * hands back the stored view while it is young enough, and otherwise builds a new one. The build
 * loads the service map, lists the key names under a time limit, makes one row per name, then
 * fills rows from spend tracking or from live checks on their own threads, a bounded number at a
 * time. A failed listing still gives a view, with the previous rows if there are any. The clock
 * and the listing can be steered in test builds.
 */
#include "apikeys/keys_view.h"

#include <future>

#include "apikeys/key_inventory.h"
#include "apikeys/key_switch.h"
#include "framework/clock.h"
#include "framework/command.h"
#include "framework/dirs.h"
#include "monitor/config.h"

namespace api_keys {
namespace {

// Guards held_clock, which a test command may set while a snapshot is reading the time.
std::mutex clock_mu;
// Empty means real time; view_now falls back to the system clock then.
std::optional<uint64_t> held_clock;

#ifdef ZK_TEST_BUILD
struct ListingHook {
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  std::optional<std::chrono::milliseconds> limit;
};
// Never destroyed: a held listing thread may outlive everything else.
ListingHook& listing_hook() {
  static auto* hook = new ListingHook;
  return *hook;
}
#endif

// Asked anew for each build, so a limit set by a test applies from the next listing on.
std::chrono::milliseconds listing_limit() {
#ifdef ZK_TEST_BUILD
  ListingHook& h = listing_hook();
  std::lock_guard lk(h.mu);
  if (h.limit) return *h.limit;
#endif
  return std::chrono::duration_cast<std::chrono::milliseconds>(kListingLimit);
}

// Runs inside the time-limited call of build_keys_view, so a held wait here uses up the listing
// limit just as a slow keyring would.
ApiResult<std::vector<KeyName>> list_for_view() {
#ifdef ZK_TEST_BUILD
  ListingHook& h = listing_hook();
  std::unique_lock lk(h.mu);
  h.cv.wait(lk, [&] { return !h.hold; });
#endif
  return list_names_blocking();
}

// Writes an absent value as null, so the member is present in the JSON whether or not the value is
// known.
template <class T>
fw::Json or_null(const std::optional<T>& v) {
  return v ? fw::Json(*v) : fw::Json(nullptr);
}

fw::Json remaining_json(const Remaining& r) {
  fw::Json o = fw::Json::object();
  o["used"] = r.used;
  o["limit"] = r.limit;
  o["leftPct"] = r.leftPct;
  o["unit"] = r.unit;
  o["resetsAt"] = or_null(r.resetsAt);
  return o;
}

fw::Json balance_json(const Balance& b) {
  fw::Json o = fw::Json::object();
  o["amount"] = b.amount;
  o["unit"] = b.unit;
  o["resetsAt"] = or_null(b.resetsAt);
  return o;
}

// An error code of spend tracking shown as it is: short and plain.
bool plain_code(const std::string& s) {
  // Codes come from outside this file and end up in a row's detail. For example "rate_limited"
  // passes, while "HTTP 500" fails on its space and apply_admin shows "admin_failed" in its place.
  if (s.size() > 24) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool is_admin_service(const std::string& service) {
  return service == "anthropic-admin" || service == "openai-admin";
}

}  // namespace

// The lock is given up before the system clock is read; only the held value needs it.
uint64_t view_now() {
  {
    std::lock_guard lk(clock_mu);
    if (held_clock) return *held_clock;
  }
  return fw::unix_seconds();
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_clock(std::optional<uint64_t> now) {
  std::lock_guard lk(clock_mu);
  held_clock = now;
}

void set_listing(std::optional<std::chrono::milliseconds> limit, bool hold) {
  ListingHook& h = listing_hook();
  std::lock_guard lk(h.mu);
  h.limit = limit;
  h.hold = hold;
  // Wakes listings parked in list_for_view; they test `hold` again and go on only if it is now
  // false.
  h.cv.notify_all();
}
}  // namespace testing
#endif

fw::Json row_json(const KeyRow& r) {
  fw::Json o = fw::Json::object();
  o["id"] = r.id;
  o["provider"] = r.provider;
  o["service"] = r.service;
  o["account"] = r.account;
  o["usedBy"] = r.usedBy;
  o["owner"] = or_null(r.owner);
  o["note"] = or_null(r.note);
  o["state"] = r.state;
  o["detail"] = r.detail;
  o["plan"] = or_null(r.plan);
  o["remaining"] = r.remaining ? remaining_json(*r.remaining) : fw::Json(nullptr);
  o["spendUsd"] = or_null(r.spendUsd);
  o["checkedAt"] = or_null(r.checkedAt);
  o["verifiedOwner"] = or_null(r.verifiedOwner);
  o["balance"] = r.balance ? balance_json(*r.balance) : fw::Json(nullptr);
  o["expiresAt"] = or_null(r.expiresAt);
  return o;
}

fw::Json view_json(const KeysView& v) {
  fw::Json o = fw::Json::object();
  o["generatedAt"] = v.generatedAt;
  fw::Json rows = fw::Json::array();
  for (const auto& r : v.rows) rows.push_back(row_json(r));
  o["rows"] = std::move(rows);
  o["listing"] = v.listing;
  o["mappingError"] = v.mappingError;
  o["mappingPath"] = v.mappingPath;
  return o;
}

// Writes only spend, check time, state and detail; plan, remaining, balance and the rest stay
// unset. A state other than "failed" counts as ok, so the caller has to filter out "notConnected"
// first.
void apply_admin(KeyRow& row, const api_cost::AdminStatus& admin) {
  row.spendUsd = admin.monthUsd;
  row.checkedAt = admin.lastSuccess;
  if (admin.state == "failed") {
    row.state = "warn";
    row.detail = admin.error && plain_code(*admin.error) ? *admin.error : "admin_failed";
  } else {
    row.state = "ok";
    row.detail = "ok";
  }
}

void Limit::acquire() {
  std::unique_lock lk(mu_);
  // The predicate covers spurious wake-ups and a permit taken by another thread in between, so
  // free_ is above zero when it is decremented and cannot wrap.
  cv_.wait(lk, [&] { return free_ > 0; });
  --free_;
}

void Limit::release() {
  std::lock_guard lk(mu_);
  ++free_;
  // One permit came back, so waking one waiter is enough.
  cv_.notify_one();
}

Outcome check_one(Limit& limit, CheckKind kind, const std::string& service, const std::string& account,
                  uint64_t now) {
  limit.acquire();
  // Gives the permit back on return and also when run_check throws. Without it, six throwing
  // checks would use up all six permits and the remaining tasks would wait forever, and
  // build_keys_view with them.
  struct Permit {
    Limit& l;
    ~Permit() { l.release(); }
  } permit{limit};
  auto r = run_check(kind, service, account, now);
  return r ? *r : Outcome::from_err(r.error());
}

fw::Result<KeysView> build_keys_view(api_cost::ApiCostState& spend, const std::optional<KeysView>& previous) {
  KeysView view;
  // Taken before any work, so the checks and the rows share one time and the view's age counts
  // from the start of the build, not its end.
  view.generatedAt = view_now();
  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(fw::ErrorKind::Io, "storage");
  Mapping mapping = load_mapping(*dir);
  view.mappingError = mapping.error;
  view.mappingPath = mapping.path;

  // The lambda captures nothing, so a listing that goes on after the limit has run out does not
  // reach into this frame.
  auto listed = blocking<ApiResult<std::vector<KeyName>>>(listing_limit(), [] { return list_for_view(); });
  if (!listed || !listed->ok()) {
    // The keyring could not be listed: show what was known, marked stale.
    if (previous) {
      // The old rows keep their old time so that they do not pass for new ones. The mapping fields
      // stay those read just now.
      view.generatedAt = previous->generatedAt;
      view.rows = previous->rows;
    }
    // keys_snapshot never hands out a stored view marked this way as fresh, so the next call tries
    // the keyring again.
    view.listing = "failed";
    return view;
  }

  const auto admins = api_cost::admin_status(spend);
  for (const KeyName& k : listed->value()) {
    KeyRow row;
    row.id = k.service + "/" + k.account;
    row.provider = k.provider;
    row.service = k.service;
    row.account = k.account;
    // A key the map does not know still gets its row, with no users, owner or note.
    if (const MapEntry* e = entry_for(mapping.map, k.service, k.account)) {
      row.usedBy = used_by(*e, k.account);
      row.owner = e->owner;
      row.note = e->note;
    }
    view.rows.push_back(std::move(row));
  }

  // Must be declared before `tasks`: the futures of std::async wait for their threads when
  // destroyed, and destruction runs in reverse order, so no thread can outlive the limit it refers
  // to.
  Limit limit(kParallelChecks);
  // Pairs each task with its row's index; the rows are neither added to nor reordered from here
  // on.
  std::vector<std::pair<size_t, std::future<Outcome>>> tasks;
  for (size_t i = 0; i < view.rows.size(); ++i) {
    KeyRow& row = view.rows[i];
    // An admin key that spend tracking knows is settled here. One without a connected status falls
    // through to the ordinary check below.
    if (is_admin_service(row.service)) {
      const std::string provider = row.service == "anthropic-admin" ? "anthropic" : "openai";
      auto it = std::find_if(admins.begin(), admins.end(),
                             [&](const auto& a) { return a.provider == provider && a.state != "notConnected"; });
      if (it != admins.end()) {
        apply_admin(row, *it);
        continue;
      }
    }
    auto kind = check_kind(row.service, row.account);
    // Without a check the row keeps its defaults, "unknown" and "no_check_api", and has no check
    // time.
    if (!kind) continue;
    try {
      // Service and account are copied into the task and only the limit is shared. Every task gets
      // a thread at once but waits in check_one for a permit: with ten checks, six run and four
      // wait.
      tasks.emplace_back(i, std::async(std::launch::async, [&limit, kind = *kind, service = row.service,
                                                            account = row.account, now = view.generatedAt] {
                           return check_one(limit, kind, service, account, now);
                         }));
    } catch (...) {
      // No thread for this check: it counts as a failed task.
      tasks.emplace_back(i, std::future<Outcome>());
    }
  }
  // In start order: a slow check delays the collection of later ones, not
  // their running.
  for (auto& [i, task] : tasks) {
    // Stays in place when the thread could not be started or the task threw, so one broken check
    // costs its own row and not the view.
    Outcome o = Outcome::make("unknown", "internal");
    if (task.valid()) {
      try {
        o = task.get();
      } catch (...) {
      }
    }
    KeyRow& row = view.rows[i];
    row.state = o.state;
    row.detail = o.detail;
    row.plan = o.plan;
    row.remaining = o.remaining;
    row.verifiedOwner = o.verifiedOwner;
    row.balance = o.balance;
    row.expiresAt = o.expiresAt;
    row.checkedAt = view.generatedAt;
  }
  return view;
}

fw::Result<KeysView> keys_snapshot(ApiKeysState& state, api_cost::ApiCostState& spend, bool force) {
  // Held through the whole build. Callers arriving meanwhile wait, then usually find the view just
  // stored and return it without a second round of provider calls.
  std::lock_guard refresh(state.refresh);
  std::optional<KeysView> stored;
  {
    // The short lock covers only the copy, so it is not held while the build waits for the
    // network.
    auto last = state.last.lock();
    if (!last) return fw::err(fw::ErrorKind::Busy, "internal");
    stored = **last;
  }
  if (stored && stored->listing == "ok") {
    const uint64_t now = view_now();
    // A clock that went back gives age 0 instead of wrapping to a huge number, so the view counts
    // as fresh.
    const uint64_t age = now > stored->generatedAt ? now - stored->generatedAt : 0;
    // A view 100 seconds old is returned to a plain call (100 < 300) but rebuilt for a forced one
    // (100 >= 15). Force therefore shortens the wait and does not remove it.
    if (age < (force ? kForcedFreshSecs : kViewFreshSecs)) return *stored;
  }
  // The stored view is passed on even if its own listing failed, so known rows survive several
  // failures in a row.
  auto fresh = build_keys_view(spend, stored);
  if (!fresh) return fresh;
  {
    // A view with a failed listing is stored as well; on an error the old one stays.
    auto last = state.last.lock();
    if (!last) return fw::err(fw::ErrorKind::Busy, "internal");
    **last = *fresh;
  }
  return fresh;
}

void register_commands() {
  using namespace run::rows;
  run::define({"api_keys_snapshot", Blocking, {opt("force", T::Bool)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto view = keys_snapshot(c.state<ApiKeysState>(), c.state<api_cost::ApiCostState>(),
                              c.opt_bool("force").value_or(false));
    if (!view) return view.failure();
    return view_json(*view);
  });
#ifdef ZK_TEST_BUILD
  // Holds the keys view's clock ({"nowSecs": n}) or gives it back (null).
  run::register_test_command({"test_api_keys_clock", Sync, {opt("nowSecs", T::U64)}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               testing::set_clock(c.opt_u64("nowSecs"));
                               return fw::Json(nullptr);
                             });
  // {"hold": true} makes every listing wait until {"hold": false} (a keyring
  // that does not answer); "limitMs" replaces the 10 s listing limit, which
  // a call without it gives back.
  run::register_test_command({"test_api_keys_listing", Sync, {opt("limitMs", T::U64), opt("hold", T::Bool)}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               auto ms = c.opt_u64("limitMs");
                               testing::set_listing(ms ? std::optional(std::chrono::milliseconds(*ms)) : std::nullopt,
                                                    c.opt_bool("hold").value_or(false));
                               return fw::Json(nullptr);
                             });
#endif
}

}  // namespace api_keys

/*
 * Keeps the cached API spending of Anthropic and OpenAI up to date and acts on budgets. A
 * background loop calls refresh_if_stale, which runs refresh_with: fetch both providers, save the
 * cache, build a view, send budget alerts and switch off keys of services over budget. The refresh
 * lock covers the whole pass, while the files lock is taken only around saving. What was already
 * sent or switched is remembered in alertsSent under keys made of slug, month and kind.
 */
#include "apikeys/api_cost.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "apikeys/key_switch.h"
#include "apikeys/spend_fetch.h"
#include "apikeys/spend_view.h"
#include "framework/pool.h"
#include "remote/phone_push.h"

namespace api_cost {
namespace {

std::string money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The month of an alert key: the text between its first and second "|".
std::string month_of_key(const std::string& key) {
  // "blog|M|80" gives "M". A key without "|" gives empty text, and one with a single "|" gives
  // everything after it.
  auto a = key.find('|');
  if (a == std::string::npos) return {};
  auto b = key.find('|', a + 1);
  return key.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

void empty_part(ProviderCache& p) { p = ProviderCache{}; }

// A missing key clears the provider's part. Any other failure only sets the error fields, so the
// scopes and lastSuccess of the last good fetch stay available.
void fetch_into(ProviderCache& part, Provider p, const Client& c, uint64_t now) {
  auto fail = [&](const ApiErr& e) {
    if (e.kind == ApiErr::Kind::NoKey) {
      empty_part(part);
      return;
    }
    part.connected = true;
    part.failed = true;
    part.error = e.code();
  };
  auto key = read_key(p);
  if (!key) return fail(key.error());
  auto scopes = p == Provider::Anthropic ? fetch_anthropic(c, *key, now) : fetch_openai(c, *key, now);
  if (!scopes) {
    // Only an Auth error leads to forget_key; other failures leave the key alone.
    if (scopes.error().kind == ApiErr::Kind::Auth) forget_key(p);
    return fail(scopes.error());
  }
  part.connected = true;
  part.failed = false;
  part.error.reset();
  part.lastSuccess = now;
  part.scopes = std::move(*scopes);
}

struct AlertPlan {
  std::string title, body;
  // Recorded in alertsSent once the notice went out; there are two for the 100 percent alert.
  std::vector<std::string> keys;
};

#ifdef ZK_TEST_BUILD
std::mutex loop_sleep_mu;
std::function<bool(std::chrono::seconds)>& loop_sleep_hook() {
  static std::function<bool(std::chrono::seconds)> hook;
  return hook;
}
#endif

// Waits between refreshes; false ends the loop (only a test's wait says so).
bool loop_sleep(std::chrono::seconds d) {
#ifdef ZK_TEST_BUILD
  std::function<bool(std::chrono::seconds)> hook;
  {
    // The hook is copied under the lock and called outside it, so a long wait does not block
    // set_loop_sleep.
    std::lock_guard lk(loop_sleep_mu);
    hook = loop_sleep_hook();
  }
  if (hook) return hook(d);
#endif
  std::this_thread::sleep_for(d);
  return true;
}

}  // namespace

void spawn_refresh_loop(fw::App& app) {
  // The detached thread keeps this pointer, so the app must outlive it.
  fw::App* a = &app;
  // The thread lives as long as the process; each pass holds nothing
  // between refreshes.
  fw::spawn_thread("api-cost-refresh", [a] {
    if (!loop_sleep(kLoopFirstWait)) return;
    for (;;) {
      (void)refresh_if_stale(*a, a->state<ApiCostState>(), false);
      if (!loop_sleep(kLoopPause)) return;
    }
  }).detach();
}

ApiStatus refresh_if_stale(fw::App& app, ApiCostState& state, bool force) {
  // The push's ok() decides whether an alert counts as sent.
  return refresh_with(state, force, [&app](const std::string& title, const std::string& body) {
    return phone_push::notify_plain(app, title, body).ok();
  });
}

// Holding the refresh lock throughout keeps two passes from sending the same alert; a second
// caller waits and then usually finds the cache fresh. An empty status means success or nothing to
// do. A provider's fetch failure is not returned but kept in its part of the cache.
ApiStatus refresh_with(ApiCostState& state, bool force, const Notify& notify) {
  std::lock_guard refresh(state.refresh);
  auto dir = data_dir();
  if (!dir) return dir.error();
  const uint64_t now = now_secs();
  Cache cache = load_cache(*dir);
  if (cache.fetchedAt) {
    // If the clock was set back, the age becomes 0 instead of wrapping round to a huge unsigned
    // number.
    const uint64_t age = now > *cache.fetchedAt ? now - *cache.fetchedAt : 0;
    if (age < (force ? kForcedStaleSecs : kStaleSecs)) return std::nullopt;
  }
  auto c = client();
  if (!c) return c.error();
  fetch_into(cache.anthropic, Provider::Anthropic, *c, now);
  fetch_into(cache.openai, Provider::OpenAI, *c, now);
  // Set even when both fetches failed, so a failing provider is not asked again until the cache is
  // stale.
  cache.fetchedAt = now;
  {
    auto held = state.files.lock();
    if (!held) return kInternal;
    if (auto st = save_cache(*dir, cache)) return st;
  }

  auto settings = load_settings(*dir);
  if (!settings) return settings.error();
  const View view = build_view(cache, *settings, now);
  // This refresh's own changes to alertsSent: applied at the end to the
  // settings as they are then, so a budget or mapping saved meanwhile stays.
  std::set<std::string> pruned;
  std::map<std::string, uint64_t> added;
  // Looks at the stored keys and at those added during this pass.
  auto sent = [&](const std::string& key) { return settings->alertsSent.count(key) > 0 || added.count(key) > 0; };
  for (const auto& [key, at] : settings->alertsSent)
    if (month_of_key(key) != view.month) pruned.insert(key);
  for (const auto& key : pruned) settings->alertsSent.erase(key);

  std::vector<AlertPlan> plans;
  for (const auto& s : view.services) {
    // Written as a negated comparison, the budget test rejects NaN as well as zero and negative
    // values.
    if (!s.budgetUsd || !(*s.budgetUsd > 0) || !s.budgetPct || !s.notify || !is_slug(s.slug)) continue;
    const double pct = *s.budgetPct;
    int threshold = 0;
    if (pct >= 100)
      threshold = 100;
    else if (pct >= 80)
      threshold = 80;
    else
      continue;
    const std::string prefix = s.slug + "|" + view.month + "|";
    const std::string key = prefix + std::to_string(threshold);
    if (sent(key)) continue;
    AlertPlan p;
    p.title = "[API 요금] " + s.slug;
    // Rounded down so the text agrees with the threshold: 99.7 is an 80 percent alert and reads
    // 99%, not 100%.
    const double whole = std::floor(pct);
    p.body = "이번 달 $" + money(s.monthUsd) + " / 예산 $" + money(*s.budgetUsd) + " (" +
             std::to_string(whole > 0 ? static_cast<uint64_t>(whole) : 0) + "%)";
    p.keys.push_back(key);
    // Marking 80 as well prevents a lesser alert later in the month, should spending fall from 101
    // to 95 percent of a raised budget.
    if (threshold == 100) p.keys.push_back(prefix + "80");
    plans.push_back(std::move(p));
  }
  for (const auto& p : plans)
    if (notify(p.title, p.body))
      for (const auto& k : p.keys) added[k] = now;

  bool cache_changed = false;
  for (const auto& s : view.services) {
    if (!s.autoDisable || s.level != "over" || !is_slug(s.slug) || !s.anthropic) continue;
    const std::string auto_key = s.slug + "|" + view.month + "|auto";
    if (sent(auto_key)) continue;
    std::vector<KeyInfo> targets;
    for (const auto& k : s.anthropic->keys)
      if (k.status == std::optional<std::string>("active")) targets.push_back(k);
    // No mark is stored here, so a key that becomes active later in the month is still switched
    // off.
    if (targets.empty()) continue;
    auto admin = read_key(Provider::Anthropic);
    if (!admin) continue;
    size_t switched = 0;
    for (const auto& k : targets) {
      // The call returns an error or nothing, so an empty result means success.
      bool ok = !anthropic_set_status(*c, *admin, k.id, false);
      if (ok) {
        set_cached_status(cache.anthropic.scopes, k.id, "inactive");
        cache_changed = true;
        ++switched;
      }
      append_audit(*dir, audit_line(now, s.slug, k.alias, ok ? "auto_disable" : "auto_disable_failed"));
    }
    if (switched > 0)
      (void)notify("[API 요금] " + s.slug, "예산을 넘어 Anthropic 키 " + std::to_string(switched) + "개를 자동으로 껐어요");
    // Marked only when all targets were switched: with two of three done, the next refresh retries
    // the one still active. Once marked, keys turned on again by hand stay on for that month.
    if (switched == targets.size()) added[auto_key] = now;
  }

  // Held across both load and save, so a change made by another holder of this lock cannot fall
  // between them.
  auto held = state.files.lock();
  if (!held) return kInternal;
  // Keeps the earliest error while the remaining saves still run.
  ApiStatus first;
  if (cache_changed) first = save_cache(*dir, cache);
  if (!pruned.empty() || !added.empty()) {
    auto fresh = load_settings(*dir);
    if (!fresh) {
      if (!first) first = fresh.error();
    } else {
      for (const auto& key : pruned) fresh->alertsSent.erase(key);
      for (const auto& [key, at] : added) fresh->alertsSent[key] = at;
      if (auto st = save_settings(*dir, *fresh); st && !first) first = st;
    }
  }
  return first;
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_loop_sleep(std::function<bool(std::chrono::seconds)> sleep) {
  // An empty function brings back the real sleep; a change takes effect at the loop's next wait.
  std::lock_guard lk(loop_sleep_mu);
  loop_sleep_hook() = std::move(sleep);
}
}  // namespace testing
#endif

}  // namespace api_cost

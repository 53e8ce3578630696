/*
 * Joins the cached spend with the user's settings into the view of services, providers and totals.
 * A request takes the file lock, gets the cache (from memory when the file is unchanged) and the
 * settings, and passes both to build_view, which does no file access. There, scopes are tied to
 * services by explicit mapping first and by name second, and what is left over is listed as
 * unassigned. Saving settings validates the input, writes the file under the lock, releases it and
 * then builds a new view the same way.
 */
#include "apikeys/spend_view.h"

#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>

#include "framework/civil_date.h"
#include "framework/text.h"

namespace api_cost {
namespace {

// Applies to services and mapping separately, so each may hold up to 100 entries.
constexpr size_t kMaxEntries = 100;
constexpr double kMaxBudget = 1'000'000;
constexpr size_t kMaxMappingValue = 100;

struct Calendar {
  int64_t today;
  std::string month;
  std::string today_str, yesterday_str;
  std::vector<std::string> last_month_days;  // days 1..n of the previous month
};

// Counts the days between the first of this month and the first of the next, so leap years need no
// rule of their own: February 2024 gives 29. December has to step into January of the following
// year.
int64_t month_length(int64_t y, unsigned m) {
  const int64_t next = m == 12 ? fw::days_from_civil(y + 1, 1, 1) : fw::days_from_civil(y, m + 1, 1);
  return next - fw::days_from_civil(y, m, 1);
}

// The previous month is cut to the same day number, or to its own length if that is shorter. On 31
// March 2025, n is min(31, 28) = 28, so all of February is listed; on 1 January, the year steps
// back and the list holds 1 December alone.
Calendar calendar_of(uint64_t now) {
  Calendar c;
  c.today = day_of(now);
  const auto d = fw::civil_from_days(c.today);
  c.month = month_str(d.year, d.month);
  c.today_str = day_str(c.today);
  c.yesterday_str = day_str(c.today - 1);
  const int64_t py = d.month == 1 ? d.year - 1 : d.year;
  const unsigned pm = d.month == 1 ? 12 : d.month - 1;
  const int64_t n = std::min<int64_t>(d.day, month_length(py, pm));
  const int64_t first = fw::days_from_civil(py, pm, 1);
  for (int64_t i = 0; i < n; ++i) c.last_month_days.push_back(day_str(first + i));
  return c;
}

double day_value(const Scope& s, const std::string& date) {
  auto it = s.days.find(date);
  return it == s.days.end() ? 0.0 : it->second;
}

// Amounts that do not compare (NaN) rank below every number, so the order
// stays a strict weak one whatever the cache holds.
int amount_rank(double v) { return std::isnan(v) ? 1 : 0; }
// Two NaN amounts are equal, neither being higher, and 0 ranks above NaN. Both sorts below use
// this instead of a plain ">", whose answers with NaN would break the ordering that sorting
// requires.
bool higher_amount(double a, double b) {
  if (amount_rank(a) != amount_rank(b)) return amount_rank(a) < amount_rank(b);
  return !std::isnan(a) && a > b;
}

// Created once at first use and kept for the life of the process. Passing it explicitly leaves the
// process-wide locale alone. It is null when the system lacks C.UTF-8, and lower_full then leaves
// non-ASCII letters as they are.
locale_t utf8_ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// An empty value is none; anything but 1 to 100 ASCII letters, digits, "-"
// and "_" is refused.
void clean_mapping_value(std::optional<std::string>& value, bool& bad) {
  if (!value) return;
  if (value->empty()) {
    value.reset();
    return;
  }
  bool ok = value->size() <= kMaxMappingValue;
  for (char c : *value)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      ok = false;
  // The flag is set but not cleared here, so a caller can pass several fields through one flag and
  // test it once at the end.
  if (!ok) bad = true;
}

fw::Json cell_json(const Cell& c) {
  fw::Json o = fw::Json::object();
  o["scopeId"] = c.scopeId;
  o["scopeName"] = c.scopeName;
  o["monthUsd"] = float_json(c.monthUsd);
  fw::Json t = fw::Json::array();
  for (double v : c.trend7) t.push_back(float_json(v));
  o["trend7"] = std::move(t);
  fw::Json models = fw::Json::array();
  for (const auto& m : c.models) models.push_back(model_json(m));
  o["models"] = std::move(models);
  fw::Json keys = fw::Json::array();
  for (const auto& k : c.keys) keys.push_back(key_json(k));
  o["keys"] = std::move(keys);
  return o;
}

template <class T>
fw::Json optional_json(const std::optional<T>& v) {
  return v ? fw::Json(*v) : fw::Json(nullptr);
}

// Not connected outranks failed: a provider with both conditions shows as "notConnected". The last
// success and the error text are passed on whatever the state.
ProviderView provider_view(const char* id, const ProviderCache& p) {
  ProviderView v;
  v.id = id;
  v.state = !p.connected ? "notConnected" : p.failed ? "failed" : "ok";
  v.lastSuccess = p.lastSuccess;
  v.error = p.error;
  return v;
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::string out;
  for (char32_t c : text::decode_lossy(text)) {
    if (c == 0x130) {  // capital I with dot above: "i" and a combining dot
      out += "i\xCC\x87";
      continue;
    }
    // ASCII is lowered by hand, so slugs come out the same even when the locale could not be
    // created.
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    } else if (locale_t loc = utf8_ctype()) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    }
    text::append_utf8(out, c);
  }
  return out;
}

// Relies on the map's sorted "YYYY-MM-DD" keys. For "2025-03", lower_bound lands on the first
// March day, as a longer string sorts after its own prefix, and the loop stops at the first key
// with another prefix, such as "2025-04-01". The cost follows the days in the month, not all days
// held.
double sum_month(const std::map<std::string, double>& days, const std::string& month) {
  double sum = 0;
  for (auto it = days.lower_bound(month); it != days.end() && it->first.compare(0, month.size(), month) == 0; ++it)
    sum += it->second;
  return sum;
}

Cell cell_of(const Scope& scope, uint64_t now) {
  const int64_t today = day_of(now);
  const auto d = fw::civil_from_days(today);
  Cell c;
  c.scopeId = scope.id;
  c.scopeName = scope.name;
  c.monthUsd = sum_month(scope.days, month_str(d.year, d.month));
  // Seven values, oldest first, with 0 for days without an entry. They may reach into the previous
  // month: on 3 March 2025 the first is 25 February, so their sum need not agree with monthUsd.
  for (int k = 6; k >= 0; --k) c.trend7.push_back(day_value(scope, day_str(today - k)));
  c.models = scope.models;
  c.keys = scope.keys;
  return c;
}

// The rows hold pointers into the cache's scope lists, so the lists must not change while the view
// is built. The finished view copies what it needs and does not refer to the cache.
View build_view(const Cache& cache, const Settings& settings, uint64_t now) {
  const Calendar cal = calendar_of(now);
  struct Row {
    const Scope* anthropic = nullptr;
    const Scope* openai = nullptr;
  };
  std::map<std::string, Row> rows;
  std::set<std::pair<int, std::string>> used;  // (0 anthropic / 1 openai, scope id)
  const std::vector<Scope>* lists[2] = {&cache.anthropic.scopes, &cache.openai.scopes};

  // Explicit mapping first.
  for (const auto& [slug, m] : settings.mapping) {
    const std::optional<std::string>* ids[2] = {&m.anthropic, &m.openai};
    for (int p = 0; p < 2; ++p) {
      if (!*ids[p]) continue;
      const auto& list = *lists[p];
      auto it = std::find_if(list.begin(), list.end(), [&](const Scope& s) { return s.id == **ids[p]; });
      // A mapped id that the cache does not hold fills no cell, yet the service still gets its row
      // further down.
      if (it == list.end()) continue;
      (p == 0 ? rows[slug].anthropic : rows[slug].openai) = &*it;
      // Marks the scope as placed so that the pass by name skips it. The provider is part of the
      // key because the same id may occur under both.
      used.insert({p, it->id});
    }
  }

  // Then by name, in cache order.
  View v;
  for (int p = 0; p < 2; ++p) {
    for (const auto& s : *lists[p]) {
      if (used.count({p, s.id})) continue;
      std::string trimmed;
      for (char32_t c : text::trim_white_space(text::decode_lossy(s.name))) text::append_utf8(trimmed, c);
      std::string slug = lower_full(trimmed);
      if (p == 1 && slug == "varnel-u") slug = "varnel-you";
      // A scope with the id "default" is not matched by name; it can reach a service through an
      // explicit mapping alone.
      if (s.id != "default" && is_slug(slug)) {
        const Scope*& cell = p == 0 ? rows[slug].anthropic : rows[slug].openai;
        // The first claim wins, be it a mapping or an earlier scope of the same name. A later
        // scope falls through to the unassigned list, so its spend stays visible.
        if (!cell) {
          cell = &s;
          continue;
        }
      }
      v.unassigned.push_back({p == 0 ? "anthropic" : "openai", s.id, s.name, sum_month(s.days, cal.month)});
    }
  }
  // Indexing creates the missing rows, so a service with settings or a mapping but no spend still
  // appears, with a total of 0.
  for (const auto& [slug, _] : settings.services) rows[slug];
  for (const auto& [slug, _] : settings.mapping) rows[slug];

  for (const auto& [slug, row] : rows) {
    ServiceView r;
    r.slug = slug;
    if (auto it = settings.services.find(slug); it != settings.services.end()) {
      r.budgetUsd = it->second.monthlyBudgetUsd;
      r.notify = it->second.notify;
      r.autoDisable = it->second.autoDisable;
    }
    if (row.anthropic) r.anthropic = cell_of(*row.anthropic, now);
    if (row.openai) r.openai = cell_of(*row.openai, now);
    r.monthUsd = (r.anthropic ? r.anthropic->monthUsd : 0.0) + (r.openai ? r.openai->monthUsd : 0.0);
    // Without a budget, or with a budget of 0, there is no percentage and the level stays "ok";
    // this also avoids dividing by zero. With a budget of 50, a spend of 45 gives 90 and "warn",
    // and a spend of 50 gives 100 and "over".
    if (r.budgetUsd && *r.budgetUsd > 0) r.budgetPct = r.monthUsd / *r.budgetUsd * 100;
    if (auto it = settings.mapping.find(slug); it != settings.mapping.end()) r.geminiScope = it->second.gemini;
    r.level = !r.budgetPct ? "ok" : *r.budgetPct >= 100 ? "over" : *r.budgetPct >= 80 ? "warn" : "ok";
    v.services.push_back(std::move(r));
  }
  // Ties go by slug, and slugs are unique as map keys, so the order is fully determined. The
  // unassigned list has no such key and needs the stable sort to keep Anthropic first and cache
  // order within a provider.
  std::sort(v.services.begin(), v.services.end(), [](const ServiceView& a, const ServiceView& b) {
    if (higher_amount(a.monthUsd, b.monthUsd)) return true;
    if (higher_amount(b.monthUsd, a.monthUsd)) return false;
    return a.slug < b.slug;
  });
  std::stable_sort(v.unassigned.begin(), v.unassigned.end(),
                   [](const Unassigned& a, const Unassigned& b) { return higher_amount(a.monthUsd, b.monthUsd); });

  // Sums the cache's scopes rather than the rows: unassigned spend is included, and a scope mapped
  // to two services counts once. lastMonthSameDayUsd is a running total, so on 15 April it covers
  // 1 to 15 March.
  for (const auto* list : lists) {
    for (const auto& s : *list) {
      v.summary.monthUsd += sum_month(s.days, cal.month);
      v.summary.yesterdayUsd += day_value(s, cal.yesterday_str);
      v.summary.todayUsd += day_value(s, cal.today_str);
      for (const auto& d : cal.last_month_days) v.summary.lastMonthSameDayUsd += day_value(s, d);
    }
  }

  v.providers.push_back(provider_view("anthropic", cache.anthropic));
  v.providers.push_back(provider_view("openai", cache.openai));
  // Gemini has no entry in the cache, so its state is fixed here.
  v.providers.push_back(ProviderView{"gemini", "notConnected", std::nullopt, std::nullopt, true});
  v.generatedAt = now;
  v.fetchedAt = cache.fetchedAt;
  v.month = cal.month;
  return v;
}

namespace {

// read_cache picks the whole-second times by position, modification at 5 and change at 6, so the
// order of the elements matters. A file that cannot be examined gives none, which prevents both
// reuse and keeping.
std::optional<std::array<uint64_t, 7>> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
  };
  return std::array<uint64_t, 7>{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                 static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                                 static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_ctim.tv_sec)};
}

// The cache file, parsed again only when it is not the file parsed last
// time. The spend page asks for the view often while the file changes every
// 15 minutes at most, and reading a large cache is most of a view's cost.
// A parse is kept only when the file's times lie at least two seconds back:
// a file rewritten in place within the file system's time resolution could
// otherwise keep its stamp. Every save of ours is a new file (a new inode).
// Call with the file lock held.
std::shared_ptr<const Cache> read_cache(ApiCostState& state, const std::filesystem::path& dir) {
  const auto file = dir / kCacheFile;
  const auto before = stamp_of(file);
  if (before && state.last_read && state.last_read->stamp == *before) return state.last_read->cache;
  state.last_read.reset();
  auto cache = std::make_shared<const Cache>(load_cache(dir));
  // Stamped again after the read: equal stamps show that the file was not replaced or altered
  // meanwhile, so the parse belongs to that stamp. For a file last changed at second 1000, a read
  // at 1001 is used but not kept, and one at 1002 is kept.
  const auto after = stamp_of(file);
  const uint64_t wall = static_cast<uint64_t>(::time(nullptr));
  if (before && after == before && (*before)[5] + 2 <= wall && (*before)[6] + 2 <= wall)
    state.last_read = ReadCache{*before, cache};
  return cache;
}

}  // namespace

// The lock is held until the return, covering both files and state.last_read, so no other holder
// can change one between the two reads. A broken settings file fails the view, whereas a broken
// cache just shows no spend. The time is taken once, so every date in the view agrees.
ApiResult<View> current_view(ApiCostState& state) {
  auto dir = data_dir();
  if (!dir) return dir.error();
  auto held = state.files.lock();
  if (!held) return kInternal;
  const uint64_t now = now_secs();
  const auto cache = read_cache(state, *dir);
  auto settings = load_settings(*dir);
  if (!settings) return settings.error();
  return build_view(*cache, *settings, now);
}

ApiResult<Settings> settings_get(ApiCostState& state) {
  auto dir = data_dir();
  if (!dir) return dir.error();
  auto held = state.files.lock();
  if (!held) return kInternal;
  return load_settings(*dir);
}

fw::Result<View> settings_set(ApiCostState& state, const SettingsInput& input) {
  auto fail = [](const std::string& code) { return fw::err(fw::ErrorKind::InvalidArgument, code); };
  auto dir = data_dir();
  if (!dir) return fail(dir.error().code());
  {
    // This block ends before current_view is called, because that function takes the same lock
    // itself.
    auto held = state.files.lock();
    if (!held) return fail(kInternal.code());
    // Loaded before anything is written, both to carry the sent alerts over and so that a settings
    // file that cannot be read stops the save instead of being overwritten.
    auto current = load_settings(*dir);
    if (!current) return fail(current.error().code());
    if (input.services.size() > kMaxEntries || input.mapping.size() > kMaxEntries) return fail("too_many");
    for (const auto& [slug, s] : input.services) {
      if (!is_slug(slug)) return fail("invalid_slug");
      if (s.monthlyBudgetUsd && !(std::isfinite(*s.monthlyBudgetUsd) && *s.monthlyBudgetUsd >= 0 &&
                                  *s.monthlyBudgetUsd <= kMaxBudget))
        return fail("invalid_budget");
    }
    Settings next;
    // Each entry is copied, since the input is const and the values are adjusted. An entry whose
    // three ids are all none or empty is dropped rather than stored.
    for (auto [slug, m] : input.mapping) {
      if (!is_slug(slug)) return fail("invalid_slug");
      bool bad = false;
      clean_mapping_value(m.anthropic, bad);
      clean_mapping_value(m.openai, bad);
      clean_mapping_value(m.gemini, bad);
      if (bad) return fail("invalid_mapping");
      if (m.anthropic || m.openai || m.gemini) next.mapping[slug] = std::move(m);
    }
    // The input replaces services and mapping as a whole: an entry it leaves out is gone after the
    // save. alertsSent comes from the file, so changing a budget does not erase which alerts were
    // sent.
    next.services = input.services;
    next.alertsSent = std::move(current->alertsSent);
    if (auto e = save_settings(*dir, next)) return fail(e->code());
  }
  // The settings are already on disk here, so an error from this step does not mean that the old
  // ones still apply.
  auto view = current_view(state);
  if (!view) return fail(view.error().code());
  return std::move(*view);
}

// Absent values and amounts that are not finite are written as null, not left out, so every member
// is present in each view.
fw::Json view_json(const View& v) {
  fw::Json o = fw::Json::object();
  o["generatedAt"] = v.generatedAt;
  o["fetchedAt"] = optional_json(v.fetchedAt);
  o["month"] = v.month;
  fw::Json summary = fw::Json::object();
  summary["monthUsd"] = float_json(v.summary.monthUsd);
  summary["yesterdayUsd"] = float_json(v.summary.yesterdayUsd);
  summary["todayUsd"] = float_json(v.summary.todayUsd);
  summary["lastMonthSameDayUsd"] = float_json(v.summary.lastMonthSameDayUsd);
  o["summary"] = std::move(summary);
  fw::Json providers = fw::Json::array();
  for (const auto& p : v.providers) {
    fw::Json e = fw::Json::object();
    e["id"] = p.id;
    e["state"] = p.state;
    e["lastSuccess"] = optional_json(p.lastSuccess);
    e["error"] = optional_json(p.error);
    e["delayed"] = p.delayed;
    providers.push_back(std::move(e));
  }
  o["providers"] = std::move(providers);
  fw::Json services = fw::Json::array();
  for (const auto& r : v.services) {
    fw::Json e = fw::Json::object();
    e["slug"] = r.slug;
    e["budgetUsd"] = optional_float_json(r.budgetUsd);
    e["notify"] = r.notify;
    e["autoDisable"] = r.autoDisable;
    e["anthropic"] = r.anthropic ? cell_json(*r.anthropic) : fw::Json(nullptr);
    e["openai"] = r.openai ? cell_json(*r.openai) : fw::Json(nullptr);
    e["geminiScope"] = optional_json(r.geminiScope);
    e["monthUsd"] = float_json(r.monthUsd);
    e["budgetPct"] = optional_float_json(r.budgetPct);
    e["level"] = r.level;
    services.push_back(std::move(e));
  }
  o["services"] = std::move(services);
  fw::Json unassigned = fw::Json::array();
  for (const auto& u : v.unassigned) {
    fw::Json e = fw::Json::object();
    e["provider"] = u.provider;
    e["scopeId"] = u.scopeId;
    e["scopeName"] = u.scopeName;
    e["monthUsd"] = float_json(u.monthUsd);
    unassigned.push_back(std::move(e));
  }
  o["unassigned"] = std::move(unassigned);
  return o;
}

}  // namespace api_cost

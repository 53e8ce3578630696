/*
 * Collects spend, token counts and key lists from the admin interfaces of Anthropic and OpenAI and
 * shapes them into one list of scopes. Each fetch walks paged listings through `get`, adds the
 * elements into maps keyed by scope, and hands them to assemble, which joins and sorts them. Any
 * error or malformed page ends the fetch, so a caller gets either a full result or an error and no
 * partial sums. Admin keys come from the keychain and are kept in a slot per provider until
 * forgotten. Requests share one sender, which retries a failed GET once.
 */
#include "apikeys/spend_fetch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/civil_date.h"
#include "framework/text.h"
#include "framework/url/url.h"
#include "platform/http_client.h"
#include "platform/keychain_lookup.h"

namespace api_cost {
namespace {

// Guards the function returned by sleep_hook; take it before reading or replacing that function.
std::mutex sleep_mu;
std::function<void(std::chrono::milliseconds)>& sleep_hook() {
  static std::function<void(std::chrono::milliseconds)> f;
  return f;
}

// Copies the hook under the lock and calls it outside, so a long or blocking hook does not hold up
// set_sleep. An empty hook means a real sleep.
void pause(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> f;
  {
    std::lock_guard lk(sleep_mu);
    f = sleep_hook();
  }
  if (f)
    f(d);
  else
    std::this_thread::sleep_for(d);
}

ApiErr network() { return ApiErr{ApiErr::Kind::Network}; }
ApiErr invalid() { return ApiErr{ApiErr::Kind::ResponseInvalid}; }

// One attempt without retry. A transport failure, an error status and a body that is not JSON come
// back as different error kinds, because retryable and the callers treat them differently.
ApiResult<fw::Json> send_once(const Client& c, std::string_view method, const std::string& url, std::string_view key,
                              bool bearer, const std::optional<std::string>& body) {
  // A key that cannot stand in a header is reported as no key, before anything is sent.
  if (!platform::http::header_value_ok(key)) return ApiErr{ApiErr::Kind::NoKey};
  platform::http::Request q;
  q.method = std::string(method);
  q.url = url;
  q.protocols = c.protocols;
  q.ca_file = c.ca_file;
  q.follow_redirects = false;
  q.total_timeout = c.total_timeout;
  q.connect_timeout = c.connect_timeout;
  q.max_body = kMaxBody;
  q.skip_error_body = true;
  if (bearer) {
    q.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  } else {
    q.headers.emplace_back("x-api-key", std::string(key));
    q.headers.emplace_back("anthropic-version", providers::kAnthropicVersion);
  }
  if (body) {
    q.headers.emplace_back("Content-Type", "application/json");
    q.body = *body;
  }
  auto r = platform::http::send(q);
  // An error status is judged before the transport result: its body is skipped, and a received 401
  // or 429 says more than a network error would. 401 and 403 become Auth, 429 RateLimit, and
  // others keep their number.
  if (r.head_received && !r.success_status() && r.status != 0) {
    if (r.status == 401 || r.status == 403) return ApiErr{ApiErr::Kind::Auth};
    if (r.status == 429) return ApiErr{ApiErr::Kind::RateLimit};
    return ApiErr::http(static_cast<uint16_t>(r.status));
  }
  if (!r.ok()) {
    if (r.error == platform::http::Error::TooLarge) return ApiErr{ApiErr::Kind::ResponseLarge};
    return network();
  }
  if (!r.success_status()) return ApiErr::http(static_cast<uint16_t>(r.status));
  // Parsing without exceptions: broken text gives a discarded value, which the next line turns
  // into an error.
  auto v = fw::Json::parse(r.body, nullptr, false);
  if (v.is_discarded()) return invalid();
  return v;
}

// Only failures that may pass by themselves: 429, network trouble and statuses from 500 up. So 503
// is retried while 404, a refused key, an oversized answer or bad JSON is not.
bool retryable(const ApiErr& e) {
  return e.kind == ApiErr::Kind::RateLimit || e.kind == ApiErr::Kind::Network ||
         (e.kind == ApiErr::Kind::Http && e.status >= 500);
}

// A list or report page: an object whose "data" is an array.
const fw::Json* data_of(const fw::Json& page) {
  // Null stands for a malformed page, which the listings report as invalid; an empty array is a
  // proper page without elements.
  if (!page.is_object()) return nullptr;
  auto it = page.find("data");
  if (it == page.end() || !it->is_array()) return nullptr;
  return &*it;
}

bool has_more(const fw::Json& page) {
  // A missing or non-boolean flag counts as the last page. The page must already be known to be an
  // object.
  auto it = page.find("has_more");
  return it != page.end() && it->is_boolean() && it->get<bool>();
}

// Missing and wrongly typed members look the same here; the caller decides whether that is an
// error or calls for a default.
std::optional<std::string> text_member(const fw::Json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Entries without a usable scope id are gathered under "default", which assemble shows as
// "Default" unless a listed scope has that id.
std::string scope_of(const fw::Json& o, const char* name) {
  auto t = text_member(o, name);
  return t && is_ident(*t) ? *t : std::string("default");
}

// A missing name and one that safe_name empties share one catch-all label, so their amounts add up
// in a single row instead of being lost.
std::string model_of(const fw::Json& o, const char* name) {
  auto t = text_member(o, name);
  std::string m = t ? safe_name(*t) : std::string();
  return m.empty() ? std::string("(기타)") : m;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Cursor-style listing: `each` sees every element (an object); `cursor` picks
// the next cursor from a page.
ApiStatus list_cursor(const Client& c, const std::string& base, const std::string& path, Pairs query,
                      const char* after_name, std::string_view key, bool bearer,
                      const std::function<ApiStatus(const fw::Json&)>& each) {
  std::optional<std::string> cursor;
  // The page cap ends the loop even if a provider keeps announcing more pages.
  for (int page_no = 0; page_no < kMaxPages; ++page_no) {
    Pairs q = query;
    if (cursor) q.emplace_back(after_name, *cursor);
    auto page = get(c, build_url(base, path, q), key, bearer);
    if (!page) return page.error();
    const fw::Json* data = data_of(*page);
    if (!data) return invalid();
    for (const auto& e : *data) {
      if (!e.is_object()) return invalid();
      if (auto st = each(e)) return st;
    }
    // Cleared on each page so that an old cursor cannot be sent twice. "last_id" comes first; only
    // bearer listings fall back to the id of the last element.
    cursor.reset();
    if (auto last = text_member(*page, "last_id"); last && is_ident(*last)) {
      cursor = *last;
    } else if (bearer && !data->empty()) {
      if (auto id = text_member(data->back(), "id"); id && is_ident(*id)) cursor = *id;
    }
    // Without a usable cursor the walk ends even when more is announced, since a request lacking
    // one would fetch the first page again.
    if (!has_more(*page) || !cursor) break;
  }
  return std::nullopt;
}

// Token-style listing: `each` sees every bucket (an object).
ApiStatus list_pages(const Client& c, const std::string& base, const std::string& path, const Pairs& query,
                     std::string_view key, bool bearer, const std::function<ApiStatus(const fw::Json&)>& each) {
  std::optional<std::string> token;
  for (int page_no = 0; page_no < kMaxPages; ++page_no) {
    Pairs q = query;
    if (token) q.emplace_back("page", *token);
    auto page = get(c, build_url(base, path, q), key, bearer);
    if (!page) return page.error();
    const fw::Json* data = data_of(*page);
    if (!data) return invalid();
    for (const auto& e : *data) {
      if (!e.is_object()) return invalid();
      if (auto st = each(e)) return st;
    }
    // Unlike list_cursor, a page that announces more but has no valid token fails the listing.
    // These are report pages, and stopping early would give sums that are too low.
    auto next = next_page(*page);
    if (!next) return next.error();
    if (!*next) break;
    token = **next;
  }
  return std::nullopt;
}

const fw::Json* results_of(const fw::Json& bucket) {
  auto it = bucket.find("results");
  if (it == bucket.end() || !it->is_array()) return nullptr;
  return &*it;
}

// An amount text: an optional sign, digits with at most one point, at
// least one digit, and a finite value.
std::optional<double> decimal(const std::string& s) {
  // "12.50", "-3" and ".5" pass; "", ".", "1e5" and "1.2.3" do not. The scan is stricter than
  // strtod, which would also take exponents, hex, "inf" and trailing text.
  size_t i = 0, digits = 0, points = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      ++digits;
    else if (s[i] == '.' && points == 0)
      ++points;
    else
      return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  double v = std::strtod(s.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Whole tokens of a quantity: a count past what 64 bits hold (a broken
// answer) stays at the largest one instead of converting out of range.
uint64_t whole_tokens(double n) {
  // The constant is 2^64, the first double that no longer fits; casting it or more would be
  // undefined. The caller must pass a finite value of at least zero. 1234.5 gives 1234.
  return n >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(std::trunc(n));
}

// Adds an amount to a sum; false when the sum is no longer finite (amounts
// each finite but absurd), which makes the whole answer invalid rather than
// an infinite spend.
bool add_amount(double& sum, double usd) {
  // The sum is replaced only after the test, so a refused amount leaves it as it was.
  const double next = sum + usd;
  if (!std::isfinite(next)) return false;
  sum = next;
  return true;
}

// Tests against the room left, because a + b itself would already have wrapped: UINT64_MAX - 1 and
// 5 give UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::optional<std::string> bucket_date(const fw::Json& bucket) {
  auto t = text_member(bucket, "starting_at");
  // Takes the day out of a timestamp: "2025-03-07T00:00:00Z" gives "2025-03-07". Only the shape is
  // tested, digits with "-" at positions 4 and 7, not whether the day exists.
  if (!t || t->size() < 10) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    char ch = (*t)[i];
    if (i == 4 || i == 7) {
      if (ch != '-') return std::nullopt;
    } else if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
  }
  return t->substr(0, 10);
}

// Reads a token count leniently: a missing, fractional or negative value is 0, so an absent
// counter does not spoil the bucket.
uint64_t count_at(const fw::Json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  auto v = it->get<int64_t>();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// Same reading as count_at, but a missing or negative value stays distinguishable from 0. The cost
// report needs that for its start time, where 0 would be a real date.
std::optional<uint64_t> non_negative_integer(const fw::Json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  auto v = it->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

struct Months {
  int64_t prev_year, cur_year;
  unsigned prev_month, cur_month;
};
// January is the special case: a day in January 2025 gives December 2024 as the previous month.
// Both fetches begin their daily sums there.
Months months_of(uint64_t now) {
  fw::CivilDate today = fw::civil_from_days(day_of(now));
  Months m{today.year, today.year, today.month, today.month};
  if (today.month == 1) {
    m.prev_year = today.year - 1;
    m.prev_month = 12;
  } else {
    m.prev_month = today.month - 1;
  }
  return m;
}

// One cached key per provider, each with its own lock, so a slow look-up for one does not hold up
// the other.
struct Slot {
  std::mutex mu;
  std::optional<std::string> key;
};
Slot& slot(Provider p) {
  static Slot anthropic, openai;
  return p == Provider::Anthropic ? anthropic : openai;
}

}  // namespace

ApiResult<Client> client() {
  Client c;
#ifdef ZK_TEST_BUILD
  // Loopback stand-ins of the providers may speak plain HTTP, or HTTPS with
  // a certificate from a test authority.
  c.protocols = "http,https";
  if (const char* ca = std::getenv("ZK_TEST_PROVIDER_CA"); ca && *ca) c.ca_file = ca;
#endif
  return c;
}

std::string build_url(std::string_view base, std::string_view path, const Pairs& query) {
  std::string out(base);
  out += path;
  // The question mark is added only with a query: {"limit", "31"} gives "?limit=31". The path goes
  // in unescaped, so ids placed in it have to pass is_ident first.
  if (!query.empty()) out += "?" + url::form_encode(query);
  return out;
}

ApiResult<fw::Json> send_json(const Client& c, std::string_view method, const std::string& url, std::string_view key,
                              bool bearer, const std::optional<std::string>& body) {
  auto first = send_once(c, method, url, key, bearer, body);
  // Only GET is repeated, because another method may have taken effect although its answer was
  // lost. The second result is returned whatever it is, so there are at most two attempts, half a
  // second apart.
  if (first || method != "GET" || !retryable(first.error())) return first;
  pause(std::chrono::milliseconds(500));
  return send_once(c, method, url, key, bearer, body);
}

ApiResult<fw::Json> get(const Client& c, const std::string& url, std::string_view key, bool bearer) {
  return send_json(c, "GET", url, key, bearer, std::nullopt);
}

ApiResult<std::optional<std::string>> next_page(const fw::Json& page) {
  // An empty optional means the last page, while an error means more was announced but the token
  // is unusable. list_pages relies on that difference.
  if (!page.is_object() || !has_more(page)) return std::optional<std::string>();
  auto t = text_member(page, "next_page");
  if (!t || t->empty() || t->size() > 512) return invalid();
  for (char ch : *t) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
              ch == '=' || ch == '+' || ch == '/' || ch == '.' || ch == '-';
    if (!ok) return invalid();
  }
  return std::optional<std::string>(*t);
}

bool is_ident(std::string_view text) {
  // One to 100 characters. Ids are put into URL paths and cursors, where a "/" or "?" would change
  // the request.
  if (text.empty() || text.size() > 100) return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

const char* key_service(Provider p) { return p == Provider::Anthropic ? "anthropic-admin" : "openai-admin"; }

ApiResult<std::string> read_key(Provider p) {
  Slot& s = slot(p);
  // The look-up runs under the slot's lock: a second reader of an empty
  // slot waits and then finds the key the first one read.
  std::lock_guard lk(s.mu);
  if (s.key) return *s.key;
  auto out = keychain_lookup::find_password(key_service(p));
  auto pw = out.password();
  // Failures are not stored, so a key added to the keychain later is found by the next call.
  if (!pw || pw->empty()) return ApiErr{ApiErr::Kind::NoKey};
  // Text that is not UTF-8 is not a key.
  if (!text::is_utf8(out.output)) return ApiErr{ApiErr::Kind::NoKey};
  s.key = *pw;
  return *pw;
}

// Only the copy in memory goes; the keychain entry stays, and the next read_key looks it up again.
void forget_key(Provider p) {
  Slot& s = slot(p);
  std::lock_guard lk(s.mu);
  s.key.reset();
}

// Pads both parts to fixed width: year 2025 and month 3 give "2025-03-01T00:00:00Z".
std::string rfc3339_day_start(int64_t year, unsigned month) {
  std::string y = std::to_string(year);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  std::string m = std::to_string(month);
  if (m.size() < 2) m.insert(0, 1, '0');
  return y + "-" + m + "-01T00:00:00Z";
}

// Five listings in turn: workspaces, keys, daily cost since the previous month, cost per model and
// usage per model for the current month. The accumulators are local, so an early return drops what
// was gathered so far.
ApiResult<std::vector<Scope>> fetch_anthropic(const Client& c, std::string_view key, uint64_t now) {
  const std::string base = providers::base_url(Provider::Anthropic);
  Months m = months_of(now);
  const std::string cur = rfc3339_day_start(m.cur_year, m.cur_month);
  const std::string prev = rfc3339_day_start(m.prev_year, m.prev_month);
  ScopeList scopes;
  KeyList keys;
  Acc acc;

  auto st = list_cursor(c, base, providers::kAnthropicWorkspaces, {{"limit", "1000"}}, "after_id", key, false,
                        [&](const fw::Json& e) -> ApiStatus {
                          auto id = text_member(e, "id");
                          if (!id || !is_ident(*id)) return invalid();
                          // An archived workspace is left out of the names, but its spend still
                          // counts: assemble then adds the scope under its bare id.
                          if (auto a = e.find("archived_at"); a != e.end() && !a->is_null()) return std::nullopt;
                          auto name = text_member(e, "name");
                          scopes.emplace_back(*id, safe_name(name ? *name : *id));
                          return std::nullopt;
                        });
  if (st) return *st;
  st = list_cursor(c, base, providers::kAnthropicApiKeys, {{"limit", "1000"}}, "after_id", key, false,
                   [&](const fw::Json& e) -> ApiStatus {
                     auto id = text_member(e, "id");
                     if (!id || !is_ident(*id)) return invalid();
                     std::string status = text_member(e, "status").value_or("");
                     if (status == "archived") return std::nullopt;
                     // Keys that belong to the whole organization are left out, as they would
                     // otherwise be listed under the default workspace.
                     if (auto sc = e.find("scope"); sc != e.end() && sc->is_object()) {
                       auto type = sc->find("type");
                       if (type != sc->end() && *type == "organization") return std::nullopt;
                     }
                     KeyInfo k;
                     k.id = *id;
                     k.alias = safe_alias(text_member(e, "name").value_or(""));
                     if (!status.empty()) k.status = status;
                     keys.emplace_back(scope_of(e, "workspace_id"), std::move(k));
                     return std::nullopt;
                   });
  if (st) return *st;

  // Makes the callback for both cost reports. `per_model` is captured by value because the
  // returned lambda outlives this call; the sums are captured by reference.
  auto cost_rows = [&](bool per_model) {
    return [&, per_model](const fw::Json& bucket) -> ApiStatus {
      auto date = bucket_date(bucket);
      if (!date) return invalid();
      const fw::Json* results = results_of(bucket);
      if (!results) return invalid();
      for (const auto& r : *results) {
        if (!r.is_object()) return invalid();
        auto amount = text_member(r, "amount");
        if (!amount) return invalid();
        auto cents = decimal(*amount);
        if (!cents) return invalid();
        // Amounts arrive as text in cents: "1250" becomes 12.5 dollars.
        double usd = *cents / 100.0;
        std::string scope = scope_of(r, "workspace_id");
        double& sum = per_model ? acc.model_usd[scope][model_of(r, "model")] : acc.days[scope][*date];
        if (!add_amount(sum, usd)) return invalid();
      }
      return std::nullopt;
    };
  };
  // Pairs is a vector and not a map, so "group_by[]" can occur twice.
  auto report = [](const std::string& start, const char* extra) {
    Pairs q{{"starting_at", start}, {"bucket_width", "1d"}, {"group_by[]", "workspace_id"}, {"limit", "31"}};
    if (extra) q.emplace_back("group_by[]", extra);
    return q;
  };
  // Two cost reports are needed: this one covers both months and feeds the daily sums, the next
  // starts at the current month and feeds the model sums. One callback filling both would count
  // the current month twice.
  st = list_pages(c, base, providers::kAnthropicCostReport, report(prev, nullptr), key, false, cost_rows(false));
  if (st) return *st;
  st = list_pages(c, base, providers::kAnthropicCostReport, report(cur, "description"), key, false, cost_rows(true));
  if (st) return *st;
  st = list_pages(c, base, providers::kAnthropicUsageMessages, report(cur, "model"), key, false,
                  [&](const fw::Json& bucket) -> ApiStatus {
                    const fw::Json* results = results_of(bucket);
                    if (!results) return invalid();
                    for (const auto& r : *results) {
                      if (!r.is_object()) return invalid();
                      // Cached reads and cache writes count as tokens too; the writes come in a
                      // nested object that may be missing.
                      uint64_t n = count_at(r, "uncached_input_tokens") + count_at(r, "cache_read_input_tokens") +
                                   count_at(r, "output_tokens");
                      if (auto cc = r.find("cache_creation"); cc != r.end() && cc->is_object())
                        n += count_at(*cc, "ephemeral_1h_input_tokens") + count_at(*cc, "ephemeral_5m_input_tokens");
                      acc.model_tokens[scope_of(r, "workspace_id")][model_of(r, "model")] += n;
                    }
                    return std::nullopt;
                  });
  if (st) return *st;
  return assemble(scopes, acc, keys);
}

// Lists the projects, then the keys of each project, then reads one cost report that serves the
// daily, model and token sums together. An error in one project's key listing ends the whole
// fetch.
ApiResult<std::vector<Scope>> fetch_openai(const Client& c, std::string_view key, uint64_t now) {
  const std::string base = providers::base_url(Provider::OpenAI);
  Months m = months_of(now);
  // Days since 1970 times seconds per day, so midnight UTC on the first: 1 March 2025 is day
  // 20148, which gives 1740787200.
  const uint64_t prev_start = static_cast<uint64_t>(fw::days_from_civil(m.prev_year, m.prev_month, 1)) * 86'400;
  const uint64_t cur_start = static_cast<uint64_t>(fw::days_from_civil(m.cur_year, m.cur_month, 1)) * 86'400;
  ScopeList scopes;
  KeyList keys;
  Acc acc;

  auto st = list_cursor(c, base, providers::kOpenAIProjects, {{"limit", "100"}}, "after", key, true,
                        [&](const fw::Json& e) -> ApiStatus {
                          auto id = text_member(e, "id");
                          if (!id || !is_ident(*id)) return invalid();
                          if (text_member(e, "status") == std::optional<std::string>("archived")) return std::nullopt;
                          auto name = text_member(e, "name");
                          scopes.emplace_back(*id, safe_name(name ? *name : *id));
                          return std::nullopt;
                        });
  if (st) return *st;
  const ScopeList projects = scopes;
  for (const auto& listed : projects) {
    const std::string& project = listed.first;
    // The project id becomes part of the path; it passed is_ident when the project was listed.
    std::string path = std::string(providers::kOpenAIProjectPrefix) + project + providers::kOpenAIApiKeysSuffix;
    st = list_cursor(c, base, path, {{"limit", "100"}}, "after", key, true, [&](const fw::Json& e) -> ApiStatus {
      auto id = text_member(e, "id");
      if (!id || !is_ident(*id)) return invalid();
      KeyInfo k;
      k.id = *id;
      k.alias = safe_alias(text_member(e, "name").value_or(""));
      k.lastUsed = non_negative_integer(e, "last_used_at");
      keys.emplace_back(project, std::move(k));
      return std::nullopt;
    });
    if (st) return *st;
  }
  // Grouped by project and line item, so a project can have several rows per day, and they are
  // added up below.
  Pairs q{{"start_time", std::to_string(prev_start)},
          {"bucket_width", "1d"},
          {"group_by", "project_id"},
          {"group_by", "line_item"},
          {"limit", "180"}};
  st = list_pages(c, base, providers::kOpenAICosts, q, key, true, [&](const fw::Json& bucket) -> ApiStatus {
    auto start = non_negative_integer(bucket, "start_time");
    if (!start) return invalid();
    std::string date = day_str(static_cast<int64_t>(*start / 86'400));
    const fw::Json* results = results_of(bucket);
    if (!results) return invalid();
    for (const auto& r : *results) {
      if (!r.is_object()) return invalid();
      auto amount = r.find("amount");
      if (amount == r.end() || !amount->is_object()) return invalid();
      auto value = amount->find("value");
      if (value == amount->end() || !value->is_number()) return invalid();
      double usd = value->get<double>();
      if (!std::isfinite(usd)) return invalid();
      // Amounts in another currency are skipped, as they cannot be added to dollars. Without a
      // currency the amount counts as dollars.
      if (auto cur = text_member(*amount, "currency")) {
        std::string lower = *cur;
        for (char& ch : lower)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (lower != "usd") continue;
      }
      std::string scope = scope_of(r, "project_id");
      if (!add_amount(acc.days[scope][date], usd)) return invalid();
      // The report starts a month earlier for the daily sums. Model and token sums cover the
      // current month only, so older buckets stop here.
      if (*start >= cur_start) {
        std::string model = model_of(r, "line_item");
        if (!add_amount(acc.model_usd[scope][model], usd)) return invalid();
        auto qty = r.find("quantity");
        if (qty != r.end() && qty->is_number()) {
          double n = qty->get<double>();
          // A quantity that is negative or not finite is ignored, and the row's cost still counts.
          if (std::isfinite(n) && n >= 0) {
            auto unit = text_member(r, "quantity_unit").value_or("");
            std::optional<double> tokens;
            // The unit decides the factor: 2.5 of "1000_tokens" is 2500 tokens. With another unit
            // the quantity is not a token count and adds nothing.
            if (unit == "1000_tokens")
              tokens = n * 1000.0;
            else if (unit == "tokens")
              tokens = n;
            if (tokens) {
              uint64_t& sum = acc.model_tokens[scope][model];
              sum = saturating_add(sum, whole_tokens(*tokens));
            }
          }
        }
      }
    }
    return std::nullopt;
  });
  if (st) return *st;
  return assemble(scopes, acc, keys);
}

// Joins the listed names, the sums and the keys by scope id. A scope found in just one of these
// sources still gets an entry, so spend of an unlisted scope is not dropped.
std::vector<Scope> assemble(const ScopeList& scopes, const Acc& acc, const KeyList& keys) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // Listed scopes come first, then those known only from spend, tokens or keys; `add` keeps the
  // first occurrence of an id.
  for (const auto& s : scopes) add(s.first);
  for (const auto& d : acc.days) add(d.first);
  for (const auto& d : acc.model_usd) add(d.first);
  for (const auto& d : acc.model_tokens) add(d.first);
  for (const auto& k : keys) add(k.first);

  std::vector<Scope> out;
  for (const auto& id : ids) {
    Scope s;
    s.id = id;
    auto listed = std::find_if(scopes.begin(), scopes.end(), [&](const auto& p) { return p.first == id; });
    // An unlisted scope is shown by its id, save "default", which gets a readable name.
    s.name = listed != scopes.end() ? listed->second : (id == "default" ? std::string("Default") : id);
    if (auto d = acc.days.find(id); d != acc.days.end()) s.days = d->second;
    auto usd = acc.model_usd.find(id);
    auto tok = acc.model_tokens.find(id);
    if (usd != acc.model_usd.end())
      for (const auto& [model, v] : usd->second) {
        // Tokens stay empty rather than 0 when no count is known for the model.
        ModelRow r{model, v, std::nullopt};
        if (tok != acc.model_tokens.end())
          if (auto t = tok->second.find(model); t != tok->second.end()) r.tokens = t->second;
        s.models.push_back(std::move(r));
      }
    // Second pass for models with tokens but no cost row. They get 0 dollars, and the `count` test
    // keeps models of the first pass from appearing twice.
    if (tok != acc.model_tokens.end())
      for (const auto& [model, n] : tok->second)
        if (usd == acc.model_usd.end() || !usd->second.count(model)) s.models.push_back(ModelRow{model, 0, n});
    // Dearest model first; equal amounts keep the order in which they were added.
    std::stable_sort(s.models.begin(), s.models.end(), [](const ModelRow& a, const ModelRow& b) { return a.usd > b.usd; });
    for (const auto& [scope, k] : keys)
      if (scope == id) s.keys.push_back(k);
    out.push_back(std::move(s));
  }
  auto lower = [](std::string t) {
    for (char& ch : t)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return t;
  };
  // Names are compared without regard to ASCII case, so "alpha" comes before "Beta". Scopes with
  // equal names keep their earlier order.
  std::stable_sort(out.begin(), out.end(), [&](const Scope& a, const Scope& b) { return lower(a.name) < lower(b.name); });
  return out;
}

#ifdef ZK_TEST_BUILD
namespace testing {
// An empty function brings the real sleep back.
void set_sleep(std::function<void(std::chrono::milliseconds)> sleep) {
  std::lock_guard lk(sleep_mu);
  sleep_hook() = std::move(sleep);
}
}  // namespace testing
#endif

}  // namespace api_cost

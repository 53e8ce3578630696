/*
 * Asks the management API about each configured project and turns the replies into widget items.
 * collect_supabase binds an HTTP client, the base address and the token into one fetch callback
 * and passes it to collect_supabase_with, which makes the decisions without touching the network
 * itself. From there project_item runs once per target, in list order, and a refused token travels
 * back beside the widget through one shared flag. The token is read and checked in a separate
 * step, and the caller passes it in.
 */
#include "monitor/supabase.h"

#include <cmath>
#include <cstdlib>

#include "framework/text.h"
#include "monitor/cloud.h"
#include "monitor/health.h"
#include "platform/http_client.h"
#include "platform/keychain.h"
#include "platform/minisign.h"

namespace monitor {

namespace {

// Goes through code points and back to UTF-8. The decoding is lossy, so supabase_token_from_secret
// tests is_utf8 on outside bytes first; otherwise damaged bytes could be altered here instead of
// refused.
std::string trim(std::string_view s) {
  std::u32string chars = text::trim_white_space(text::decode_lossy(s));
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

// Leaves out blanks, line breaks and every byte above ASCII, so an accepted token fits on one
// header line.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Makes the second request only when the first brought a body. auth_failed is set here but not
// cleared, so one refusal among several projects stays visible to the caller.
Item project_item(const SupaGet& get, const SupabaseTarget& t, uint32_t backup_hours, uint64_t now, bool& auth_failed) {
  const std::string base = "/v1/projects/" + t.ref;
  SupaReply project = get(base);
  if (auto* status = std::get_if<long>(&project)) {
    switch (*status) {
      case 401:
      case 403: auth_failed = true; return Item::error(t.label, t.label, "auth", Level::warn);
      case 404: return Item::error(t.label, t.label, "not_found", Level::warn);
      case 429: return Item::unknown(t.label, t.label, "rate_limit");
      // Status 0 also lands here, so a failed connection or a body that is not JSON shows as
      // "http" with an unknown level.
      default: return Item::unknown(t.label, t.label, "http");
    }
  }
  // A failure of this request does not fail the item: the status is still shown and only backupAge
  // is reported missing.
  SupaReply backups = get(base + "/database/backups");
  const auto& p = std::get<fw::Json>(project);
  std::vector<Fact> facts;
  std::string kept;
  if (p.is_object() && p.contains("status") && p["status"].is_string()) {
    // Keeps capitals and underscores, at most 24 of them, so nothing else from the reply reaches
    // the widget. "Active" shrinks to "A", which rates as unknown; a status with no capitals or
    // underscores leaves nothing and becomes a missing fact.
    for (char c : p["status"].get<std::string>()) {
      if (kept.size() >= 24) break;
      if ((c >= 'A' && c <= 'Z') || c == '_') kept.push_back(c);
    }
  }
  facts.push_back(kept.empty() ? Fact::missing("projectStatus", "")
                               : Fact::text_fact("projectStatus", kept, project_status_level(kept)));
  std::optional<int64_t> latest;
  if (auto* b = std::get_if<fw::Json>(&backups); b && b->is_object() && b->contains("backups") &&
                                                  (*b)["backups"].is_array()) {
    for (const auto& e : (*b)["backups"]) {
      if (!e.is_object() || !e.contains("inserted_at") || !e["inserted_at"].is_string()) continue;
      // Takes the largest time rather than the first entry, so the order of the list does not
      // matter; dates that do not parse are passed over.
      if (auto at = parse_iso8601(e["inserted_at"].get<std::string>()); at && (!latest || *at > *latest)) latest = at;
    }
  }
  if (latest) {
    // A backup stamped later than now counts as 0 hours old. The level uses the exact age and only
    // the shown figure is rounded: with backup_hours at 24, warn starts at 19.2 and danger at 24,
    // so 23.6 hours shows as 24 but is still a warning.
    double hours = std::max<double>(0, static_cast<double>(static_cast<int64_t>(now) - *latest)) / 3600;
    Level level = hours >= backup_hours ? Level::danger : hours >= 0.8 * backup_hours ? Level::warn : Level::normal;
    facts.push_back(Fact::num("backupAge", "h", level, std::round(hours)));
  } else {
    facts.push_back(Fact::missing("backupAge", "h"));
  }
  return Item::ok(t.label, t.label, std::move(facts));
}

// The management API; test builds may name a test host instead.
std::string api_base() {
#ifdef ZK_TEST_BUILD
  if (const char* b = std::getenv("ZK_TEST_SUPABASE_API"); b && *b) return b;
#endif
  return kSupabaseApiBase;
}

}  // namespace

std::optional<std::string> supabase_token_from_secret(std::string_view secret) {
  if (!text::is_utf8(secret)) return std::nullopt;
  std::string candidate = trim(secret);
  static constexpr std::string_view kPrefix = "go-keyring-base64:";
  if (std::string_view(candidate).substr(0, kPrefix.size()) == kPrefix) {
    auto decoded = minisign::base64_decode(trim(std::string_view(candidate).substr(kPrefix.size())));
    if (!decoded || !text::is_utf8(*decoded)) return std::nullopt;
    candidate = trim(*decoded);
  }
  // Measured after unwrapping, so the limits of 20 and 300, both allowed, apply to the token and
  // not to its Base64 form.
  if (candidate.size() < 20 || candidate.size() > 300) return std::nullopt;
  for (char c : candidate)
    if (!token_char(c)) return std::nullopt;
  return candidate;
}

std::optional<std::string> read_supabase_token_blocking() {
  auto found = platform::keychain::find_generic_password({"Supabase CLI", std::string("supabase")});
  if (!found.found()) return std::nullopt;
  return supabase_token_from_secret(found.secret);
}

SupaReply supa_get(const HttpClient& client, const std::string& base, const std::string& token,
                   const std::string& path) {
  // Never reached with a token read from the keychain (its characters are
  // checked there); a token from anywhere else must not split the header.
  if (!platform::http::header_value_ok(token)) return 0L;
  platform::http::Request req;
  req.url = base + path;
  req.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", kMonitorUserAgent}};
  req.connect_timeout = std::chrono::seconds(5);
  req.total_timeout = std::chrono::seconds(10);
  req.max_body = 524288;
  // For a failed request only the status is passed on, so its body is not needed.
  req.skip_error_body = true;
  req.protocols = "https";
  req.ca_file = client.ca_file;
  auto resp = GuardResolver(client.lookup).send(std::move(req));
  // Tested before resp.ok(), so a refusal such as 401 keeps its status even if the transfer then
  // went wrong. Without any response head the answer is 0.
  if (resp.head_received && !resp.success_status()) return resp.status;
  if (!resp.ok() || !resp.head_received) return 0L;
  auto j = fw::Json::parse(resp.body, nullptr, false);
  if (j.is_discarded()) return 0L;
  return j;
}

SupabaseOut collect_supabase(const std::vector<SupabaseTarget>& targets, const std::optional<std::string>& token,
                             uint32_t backup_hours, uint64_t now) {
  // The empty callback is never called: collect_supabase_with returns early on these same two
  // conditions. No client is made for them either.
  if (targets.empty() || !token) return collect_supabase_with(nullptr, targets, token, backup_hours, now);
  auto client = http_client();
  if (!client) return {WidgetOut::failed("supabase", "unknown", "internal", now), false};
  return collect_supabase_with(
      [&](const std::string& path) { return supa_get(*client, api_base(), *token, path); }, targets, token,
      backup_hours, now);
}

// Matches whole words only. The longest listed word has 16 letters, so the cut at 24 in
// project_item does not touch any of them.
Level project_status_level(std::string_view s) {
  if (s == "ACTIVE_HEALTHY") return Level::normal;
  for (const char* w : {"COMING_UP", "GOING_DOWN", "INACTIVE", "PAUSED", "PAUSING", "RESIZING", "RESTORING", "UPGRADING"})
    if (s == w) return Level::warn;
  for (const char* d : {"ACTIVE_UNHEALTHY", "INIT_FAILED", "REMOVED", "RESTORE_FAILED", "UNKNOWN"})
    if (s == d) return Level::danger;
  return Level::unknown;
}

SupabaseOut collect_supabase_with(const SupaGet& get, const std::vector<SupabaseTarget>& targets,
                                  const std::optional<std::string>& token, uint32_t backup_hours, uint64_t now) {
  // Comes before the token check, so a user with no projects configured is not told that a token
  // is missing.
  if (targets.empty()) return {WidgetOut::from_items("supabase", {}, now), false};
  if (!token) return {WidgetOut::failed("supabase", "unknown", "no_token", now), false};
  bool auth_failed = false;
  std::vector<Item> items;
  for (const auto& t : targets) items.push_back(project_item(get, t, backup_hours, now, auth_failed));
  return {WidgetOut::from_items("supabase", std::move(items), now), auth_failed};
}

}  // namespace monitor

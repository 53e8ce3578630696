// usage: the plan-usage windows the agent CLIs themselves recorded. Codex
// writes its rate-limit state into every session rollout; Claude Code keeps
// no such record in its account folders, so its accounts are listed with the
// source "none" and no windows rather than with guessed numbers.
#include <time.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "daemon/files.h"
#include "daemon/modes.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "platform/keychain.h"
#include "terminal/claude_profiles.h"

namespace daemon_modes {
namespace fs = std::filesystem;

namespace {

// Caps how much of a rollout is read into memory at 4 MiB from its end; a record further back is
// not seen.
constexpr size_t kRolloutTail = 4u << 20;

std::string iso_utc(double epoch_seconds) {
  std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// "2025-01-02T03:04:05.678Z" as seconds since the epoch.
std::optional<double> parse_iso(std::string_view s) {
  std::tm tm{};
  // The first 19 characters end with the seconds, so .678Z is cut off and ignored. strptime needs
  // a terminated string, hence the copy.
  std::string text(s.substr(0, 19));
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  return static_cast<double>(timegm(&tm));
}

// Aliases are looked up by this text, so trailing slashes are taken off, while a lone / stays as
// it is.
std::string folder_text(const fs::path& p) {
  std::string t = p.string();
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

// The default folder and every ~/.claude-* folder, default first.
std::vector<std::pair<fs::path, bool>> claude_folders(const Env& env) {
  std::vector<std::pair<fs::path, bool>> out;
  // The flag marks the built-in default folder, so it is false when claude_config_dir chose
  // another one; it decides the service name and where .claude.json is looked for.
  out.emplace_back(env.claude_config_dir.value_or(env.home / ".claude"), !env.claude_config_dir);
  std::error_code ec;
  std::vector<fs::path> more;
  for (fs::directory_iterator it(env.home, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A configured folder that is itself one of the ~/.claude-* folders is already out[0] and must
    // not be listed twice.
    if (name.rfind(".claude-", 0) == 0 && it->is_directory(ec) && it->path() != out[0].first) more.push_back(it->path());
  }
  // Directory order is unspecified, so sorting keeps the answer stable; the default folder is
  // already in place and stays first.
  std::sort(more.begin(), more.end());
  for (auto& p : more) out.emplace_back(p, false);
  return out;
}

fw::Json claude_accounts(const Env& env) {
  fw::Json accounts = fw::Json::array();
  auto aliases = read_json_file(fw::dot_dir(env.home) / "account-aliases.json");
  for (const auto& [folder, is_default] : claude_folders(env)) {
    namespace kc = platform::keychain;
    kc::Query q{kc::claude_credentials_service(folder, is_default), {}};
    // The lookup by Claude folders goes first; the general one runs only when that finds nothing,
    // with a two-second limit.
    kc::Lookup item = kc::detail::from_claude_folders(q);
    if (!item.found()) item = kc::find_generic_password(q, std::chrono::seconds(2));
    if (!item.found()) continue;
    fw::Json secret = fw::Json::parse(item.secret, nullptr, false);
    // Either token is enough to count as an account. Of the secret only the subscription type
    // reaches the answer, never a token.
    if (secret.is_discarded() ||
        !(string_at(secret, "/claudeAiOauth/accessToken") || string_at(secret, "/claudeAiOauth/refreshToken")))
      continue;
    // The default folder has its profile beside it, ~/.claude with ~/.claude.json; the others keep
    // it inside.
    auto profile = read_json_file(is_default ? folder.parent_path() / ".claude.json" : folder / ".claude.json");
    std::optional<std::string> email = profile ? string_at(*profile, "/oauthAccount/emailAddress") : std::nullopt;
    std::optional<std::string> plan = profile ? terminal::profile_plan(*profile) : std::nullopt;
    if (!plan) plan = string_at(secret, "/claudeAiOauth/subscriptionType");
    std::string dir = folder_text(folder);
    std::string label = email.value_or(folder.filename().string());
    // An alias that is a non-empty string outranks the email, which outranks the folder name.
    if (aliases && aliases->is_object()) {
      auto a = aliases->find(dir);
      if (a != aliases->end() && a->is_string() && !a->get_ref<const std::string&>().empty()) label = a->get<std::string>();
    }
    fw::Json row = fw::Json::object();
    row["label"] = label;
    if (email) row["account"] = *email;
    if (plan) row["plan"] = *plan;
    row["source"] = "none";
    row["note"] = "Claude Code keeps no usage record in this folder";
    row["config_dir"] = dir;
    row["windows"] = fw::Json::array();
    row["cloud_credit"] = nullptr;
    accounts.push_back(std::move(row));
  }
  return accounts;
}

// The newest rollout file of Codex's sessions folder.
std::optional<fs::path> newest_rollout(const fs::path& sessions) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(sessions, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Files in the year, month and day folders sit at depth 3. Entries at depth 4 are still looked
    // at, anything deeper is skipped and not descended into.
    if (it.depth() > 4) {
      it.disable_recursion_pending();
      continue;
    }
    const auto& p = it->path();
    std::string name = p.filename().string();
    if (name.rfind("rollout-", 0) != 0 || p.extension() != ".jsonl" || !it->is_regular_file(ec)) continue;
    auto t = it->last_write_time(ec);
    if (ec) continue;
    if (!best || t > best_time) best = p, best_time = t;
  }
  return best;
}

std::string window_label(long minutes) {
  if (minutes == 300) return "5h";
  if (minutes == 10080) return "weekly";
  // Whole days are tried before whole hours, so 2880 gives 2d and not 48h; 90 fits neither and
  // gives 90m. Without its own case above, 10080 would read 7d.
  if (minutes > 0 && minutes % 1440 == 0) return std::to_string(minutes / 1440) + "d";
  if (minutes > 0 && minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
  return std::to_string(minutes) + "m";
}

// One window of a rate-limit record, in either of the two layouts Codex
// has written: {used_percent, window_minutes, resets_at | resets_in_seconds}
// per window, or flat primary_/secondary_ members.
std::optional<fw::Json> codex_window(const fw::Json& limits, const std::string& which, std::optional<double> at,
                                     const char* fallback_label) {
  const fw::Json* w = nullptr;
  fw::Json flat = fw::Json::object();
  if (auto it = limits.find(which); it != limits.end() && it->is_object()) {
    w = &*it;
  } else {
    for (const char* k : {"used_percent", "window_minutes", "resets_in_seconds", "resets_at"}) {
      // Strips the prefix: primary_used_percent is stored as used_percent, so the code below reads
      // both layouts alike.
      auto f = limits.find(which + "_" + k);
      if (f != limits.end()) flat[k] = *f;
    }
    if (flat.contains("used_percent")) w = &flat;
  }
  if (!w) return std::nullopt;
  auto used = w->find("used_percent");
  // A window without a numeric percentage is dropped whole.
  if (used == w->end() || !used->is_number()) return std::nullopt;
  fw::Json out = fw::Json::object();
  auto minutes = w->find("window_minutes");
  out["label"] = minutes != w->end() && minutes->is_number_integer() ? window_label(minutes->get<long>()) : fallback_label;
  out["percent"] = used->get<double>();
  out["resets_at"] = nullptr;
  // An absolute reset time wins. A relative one counts from the record's timestamp, not from now,
  // and without that timestamp resets_at stays null.
  if (auto r = w->find("resets_at"); r != w->end() && r->is_number()) {
    out["resets_at"] = iso_utc(r->get<double>());
  } else if (auto s = w->find("resets_in_seconds"); s != w->end() && s->is_number() && at) {
    out["resets_at"] = iso_utc(*at + s->get<double>());
  }
  if (minutes != w->end() && minutes->is_number_integer()) out["window_minutes"] = minutes->get<long>();
  return out;
}

fw::Json codex_usage(const Env& env) {
  fw::Json out = fw::Json::object();
  fs::path dir = env.codex_home.value_or(env.home / ".codex");
  auto rollout = newest_rollout(dir / "sessions");
  auto nothing = [&](const std::string& note) {
    out["note"] = note;
    out["source"] = "none";
    out["windows"] = fw::Json::array();
    return out;
  };
  if (!rollout) return nothing("no Codex session rollout found");
  std::ifstream f(*rollout, std::ios::binary);
  if (!f) return nothing("the newest Codex rollout cannot be read");
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  std::streamoff from = size > static_cast<std::streamoff>(kRolloutTail) ? size - kRolloutTail : 0;
  f.seekg(from);
  // When from is above 0 the tail may begin in the middle of a line; that fragment fails to parse
  // and is passed over.
  std::string tail(static_cast<size_t>(size - from), '\0');
  f.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  // The last record that carries rate limits wins.
  size_t end = tail.size();
  while (end > 0) {
    // Walks the lines from the last to the first; end is one past the current line. With a and b
    // each ended by a newline, end starts at 4 and gives an empty line, then b at 2, then a at 0,
    // where the loop stops.
    size_t start = tail.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view line(tail.data() + start, end - start);
    end = start == 0 ? 0 : start - 1;
    if (line.find("rate_limits") == std::string_view::npos) continue;
    fw::Json rec = fw::Json::parse(line, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) continue;
    const fw::Json* limits = nullptr;
    for (const char* p : {"/payload/rate_limits", "/rate_limits", "/msg/rate_limits", "/payload/msg/rate_limits"}) {
      fw::Json::json_pointer ptr(p);
      if (rec.contains(ptr) && rec.at(ptr).is_object()) {
        limits = &rec.at(ptr);
        break;
      }
    }
    if (!limits) continue;
    std::optional<double> at;
    if (auto ts = string_at(rec, "/timestamp")) at = parse_iso(*ts);
    fw::Json windows = fw::Json::array();
    if (auto w = codex_window(*limits, "primary", at, "5h")) windows.push_back(*w);
    if (auto w = codex_window(*limits, "secondary", at, "weekly")) windows.push_back(*w);
    // Limits that yield no usable window do not end the search; the next older line gets its turn.
    if (windows.empty()) continue;
    out["note"] = at ? "rate limits as of " + iso_utc(*at) : std::string("rate limits of the newest session");
    out["source"] = "rollout";
    out["rollout"] = rollout->string();
    out["windows"] = std::move(windows);
    return out;
  }
  return nothing("the newest Codex rollout has no rate-limit record");
}

}  // namespace

// Puts the per-agent answers into one fixed shape: what has no data is still present, as null or
// an empty array.
fw::Json usage(const Env& env) {
  fw::Json claude = fw::Json::object();
  claude["accounts"] = claude_accounts(env);
  claude["api_credit"] = nullptr;
  fw::Json agents = fw::Json::object();
  agents["claude"] = std::move(claude);
  agents["codex"] = codex_usage(env);
  agents["agy"] = {{"accounts", fw::Json::array()}};
  fw::Json out = fw::Json::object();
  out["agents"] = std::move(agents);
  out["codexModels"] = fw::Json::array();
  return out;
}

}  // namespace daemon_modes

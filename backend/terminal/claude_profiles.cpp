/*
 * Finds the CLI configuration folders that hold a signed-in account and turns them into labelled
 * choices. Folders beside the default one are probed in parallel, each against the keychain and
 * its .claude.json, and the result is cached for a short while. claude_profiles then keeps one
 * folder per email, adds aliases and plans, writes the labels file and appends the company
 * account. The command and the callbacks handed to the accounts code share that cache, so a
 * sign-in may go unnoticed until it ages out or is invalidated.
 */
#include "terminal/claude_profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "framework/command.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "platform/keychain.h"
#include "terminal/company_worker.h"
#include "terminal/display_text.h"
#include "terminal/session.h"
#include "terminal/terminal_state.h"

namespace terminal {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSeparator = " \xC2\xB7 ";  // " · "
constexpr std::string_view kMaxTierPrefix = "default_claude_max_";
constexpr size_t kMaxAlias = 40;
// .claude.json holds the CLI's whole project history; far below this in practice.
constexpr size_t kMaxClaudeJson = 64u << 20;

// stat follows symbolic links, so a link to a directory counts as one.
bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The textual identity of a folder: it forms the keychain service name, the key in the labels file
// and the value compared with folders in use. Trailing slashes go, so "/h/.claude-x/" and
// "/h/.claude-x" are the same, while "/" stays.
std::string folder_text(const fs::path& p) {
  std::string t = lossy_utf8(p.native());
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

// Checks before reading because at() throws on a missing path. The result points into v and is
// valid only as long as v is.
const fw::Json* at_pointer(const fw::Json& v, const char* pointer) {
  fw::Json::json_pointer ptr(pointer);
  return v.contains(ptr) ? &v.at(ptr) : nullptr;
}

std::optional<std::string> non_empty_string(const fw::Json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<fw::Json> read_json(const fs::path& p, size_t limit) {
  auto text = fw::read_file(p, limit);
  if (!text) return std::nullopt;
  // Parsing without exceptions: malformed text yields a discarded value, which is reported as
  // nothing.
  fw::Json v = fw::Json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The default folder and every sibling directory named ".claude-…".
std::vector<std::pair<fs::path, bool>> candidate_folders() {
  // The default folder comes first and is listed even if it does not exist; the probe decides
  // whether it counts.
  fs::path def = default_claude_config_dir();
  fs::path parent = def.has_parent_path() ? def.parent_path() : fs::path("/");
  std::vector<std::pair<fs::path, bool>> out{{def, true}};
  std::error_code ec;
  // An error while listing ends the scan but keeps the folders found so far.
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = lossy_utf8(it->path().filename().native());
    if (name.size() < 8 || name.compare(0, 8, ".claude-") != 0) continue;
    // Built from the native name, not the converted text, so a name that is not valid UTF-8 still
    // leads to its folder.
    fs::path joined = parent / it->path().filename();
    if (is_dir(joined)) out.emplace_back(joined, false);
  }
  return out;
}

// The folder holding the default configuration folder serves as home here, for the alias file and
// the labels file.
std::optional<fs::path> home_folder() {
  fs::path def = default_claude_config_dir();
  if (!def.has_parent_path()) return std::nullopt;
  return def.parent_path();
}

std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The labels file: each listed folder's alias, for tools outside the
// application. Best effort, and never creates ~/.zeb-korvane.
void write_labels(const fs::path& home, const std::vector<ClaudeProfileOption>& options) {
  fs::path dir = fw::dot_dir(home);
  if (!is_dir(dir)) return;
  fw::Json labels = fw::Json::object();
  for (const auto& o : options) {
    // Labels arrive as alias, email and perhaps plan joined by the separator, so the part before
    // the first separator is the alias.
    size_t cut = o.label.find(kSeparator);
    labels[o.config_dir] = cut == std::string::npos ? o.label : o.label.substr(0, cut);
  }
  (void)fw::atomic_write(dir / "claude-account-labels.json", labels.dump(), 0600);
}

}  // namespace

fw::Json ClaudeProfileOption::to_json() const {
  fw::Json j = fw::Json::object();
  j["configDir"] = config_dir;
  j["label"] = label;
  j["alias"] = alias;
  return j;
}

// The rate-limit tier is tried first because it is more exact: "default_claude_max_20x" gives "max
// 20x", where the organization type alone gives "max". Any other value gives none, which lets the
// caller fall back to the keychain's plan.
std::optional<std::string> profile_plan(const fw::Json& claude_json) {
  if (auto tier = non_empty_string(at_pointer(claude_json, "/oauthAccount/organizationRateLimitTier"));
      tier && tier->size() >= kMaxTierPrefix.size() && tier->compare(0, kMaxTierPrefix.size(), kMaxTierPrefix) == 0)
    return "max " + tier->substr(kMaxTierPrefix.size());
  const fw::Json* type = at_pointer(claude_json, "/oauthAccount/organizationType");
  if (type && type->is_string()) {
    if (*type == "claude_max") return "max";
    if (*type == "claude_pro") return "pro";
  }
  return std::nullopt;
}

// Returns email and plan only when both halves agree that someone is signed in: a keychain item
// with an access and a refresh token, and an email in .claude.json. The tokens are tested for
// presence only, not for expiry, and are not returned.
std::optional<std::pair<std::string, std::optional<std::string>>> probe_claude_auth(const fs::path& folder,
                                                                                   bool is_default) {
  namespace kc = platform::keychain;
  kc::Lookup item = kc::find_generic_password({kc::claude_credentials_service(folder_text(folder), is_default), {}});
  if (!item.found()) return std::nullopt;
  fw::Json secret = fw::Json::parse(item.secret, nullptr, false);
  if (secret.is_discarded() || !secret.is_object()) return std::nullopt;
  auto oauth = secret.find("claudeAiOauth");
  if (oauth == secret.end() || !oauth->is_object()) return std::nullopt;
  if (!non_empty_string(at_pointer(*oauth, "/accessToken")) || !non_empty_string(at_pointer(*oauth, "/refreshToken")))
    return std::nullopt;
  std::optional<std::string> keychain_plan = non_empty_string(at_pointer(*oauth, "/subscriptionType"));

  fs::path claude_json;
  // The default folder's .claude.json lies next to it, whereas any other folder has its own
  // inside.
  if (is_default) {
    if (!folder.has_parent_path()) return std::nullopt;
    claude_json = folder.parent_path() / ".claude.json";
  } else {
    claude_json = folder / ".claude.json";
  }
  auto profile = read_json(claude_json, kMaxClaudeJson);
  if (!profile) return std::nullopt;
  auto email = non_empty_string(at_pointer(*profile, "/oauthAccount/emailAddress"));
  if (!email) return std::nullopt;
  std::optional<std::string> plan = profile_plan(*profile);
  // The profile file outranks the keychain, whose subscription type only fills the gap.
  if (!plan) plan = keychain_plan;
  return std::make_pair(*email, plan);
}

// Gives the signed-in folders, from the cache while it is younger than kProfileCacheAge. The cache
// lock is not held during the probes, so two callers that both find it stale may probe at once,
// and the later one to finish leaves its result.
std::vector<LoginCandidate> login_candidates() {
  {
    auto cache = PROFILE_CACHE.lock_ignore_poison();
    if (*cache && std::chrono::steady_clock::now() - (*cache)->filled < kProfileCacheAge) return (*cache)->candidates;
  }
  auto folders = candidate_folders();
  using Probe = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // Sized before the threads start: each writes only its own slot, so no lock is needed and the
  // order of the folders is kept.
  std::vector<Probe> results(folders.size());
  std::vector<std::thread> threads;
  threads.reserve(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    try {
      threads.emplace_back([&results, &folders, i] {
        // An exception leaving a thread's function would end the whole process.
        try {
          results[i] = probe_claude_auth(folders[i].first, folders[i].second);
        } catch (...) {
          results[i].reset();  // a failed probe counts as not signed in
        }
      });
    } catch (const std::system_error&) {
      // When the system refuses another thread, the folder is probed on the calling one instead of
      // being left out.
      results[i] = probe_claude_auth(folders[i].first, folders[i].second);
    }
  }
  // Joined before the results are read, and before the two vectors the threads refer to can go
  // away.
  for (auto& t : threads) t.join();
  std::vector<LoginCandidate> out;
  for (size_t i = 0; i < folders.size(); ++i)
    if (results[i])
      out.push_back({folder_text(folders[i].first), results[i]->first, results[i]->second, folders[i].second});
  *PROFILE_CACHE.lock_ignore_poison() = ProfileCacheEntry{std::chrono::steady_clock::now(), out};
  return out;
}

// Empties the cache, so the next login_candidates call probes every folder again.
void invalidate_profile_cache() { PROFILE_CACHE.lock_ignore_poison()->reset(); }

// Picks the short name of a folder: the user's own alias if it is usable, otherwise one derived
// from the last part of the path.
std::string account_alias(std::string_view folder, const std::optional<fw::Json>& aliases) {
  if (aliases && aliases->is_object()) {
    auto it = aliases->find(std::string(folder));
    if (it != aliases->end() && it->is_string()) {
      std::string cleaned = drop_controls(it->get_ref<const std::string&>());
      std::string name = drop_controls(trim_white_space(cleaned), kMaxAlias);
      // An alias with nothing left after cleaning counts as absent, and the folder name decides.
      if (!name.empty()) return name;
    }
  }
  std::string_view f = folder;
  while (!f.empty() && f.back() == '/') f.remove_suffix(1);
  size_t slash = f.rfind('/');
  std::string_view last = slash == std::string_view::npos ? f : f.substr(slash + 1);
  if (last == ".claude") return "기본";
  if (last == ".claude-company-worker") return "회사";
  // "/h/.claude-work/" gives "work". A bare ".claude-" has nothing after the prefix and is
  // returned whole by the last line.
  if (last.size() > 8 && last.substr(0, 8) == ".claude-") return std::string(last.substr(8));
  return std::string(last);
}

std::optional<fw::Json> read_account_aliases(const fs::path& home) { return accounts::read_alias_file(home); }

// The steps depend on their order: sorting by preference decides which folder survives for each
// email, and the second sort decides how the survivors are listed.
std::vector<ClaudeProfileOption> claude_profiles(const std::set<std::string>& folders_in_use) {
  std::vector<LoginCandidate> records = login_candidates();
  std::stable_sort(records.begin(), records.end(), [&](const LoginCandidate& a, const LoginCandidate& b) {
    // false sorts before true, so folders in use come first and, among equals, named ones precede
    // the default. If ".claude" and ".claude-work" share an email and neither is in use,
    // ".claude-work" is kept; if only ".claude" is in use, it wins.
    auto key = [&](const LoginCandidate& c) { return std::make_tuple(!folders_in_use.count(c.folder), c.is_default); };
    if (key(a) != key(b)) return key(a) < key(b);
    return a.folder < b.folder;
  });
  std::set<std::string> seen;
  std::vector<ClaudeProfileOption> options;
  for (const auto& r : records) {
    // Emails that differ only in ASCII case are one account, and the first record, the preferred
    // one, is kept.
    if (!seen.insert(lower_ascii(r.email)).second) continue;
    std::string label = r.email;
    if (r.plan) label += std::string(kSeparator) + capitalised(*r.plan);
    options.push_back({r.folder, std::move(label), ""});
  }
  // Sorted while the label is still email and plan, so changing an alias does not reorder the
  // list.
  std::stable_sort(options.begin(), options.end(),
                   [](const ClaudeProfileOption& a, const ClaudeProfileOption& b) { return a.label < b.label; });

  auto home = home_folder();
  std::optional<fw::Json> aliases = home ? read_account_aliases(*home) : std::nullopt;
  for (auto& o : options) {
    o.alias = account_alias(o.config_dir, aliases);
    // The finished label reads like "work · email · Max 20x"; write_labels relies on the alias
    // being in front.
    o.label = o.alias + std::string(kSeparator) + o.label;
  }
  // Called before the company option is appended, so that option is not among the ones written.
  if (home) write_labels(*home, options);

  // Offered only when its token is in the keychain and its folder exists. It skips the email check
  // and the sort, and so comes last.
  if (company_worker::keychain_token().ok()) {
    fs::path worker = company_worker::config_dir();
    if (is_dir(worker)) {
      std::string text = folder_text(worker);
      std::string alias = account_alias(text, aliases);
      options.push_back({text, alias + std::string(kSeparator) + "회사 계정", alias});
    }
  }
  return options;
}

void register_profile_commands() {
  using namespace run::rows;
  run::define({"term_claude_profiles", Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    std::set<std::string> in_use;
    {
      // Held only while the folder names are collected. The block ends before the probes, so slow
      // keychain and file work does not keep other users of the sessions waiting.
      auto sessions = c.state<TerminalState>().sessions.lock();
      if (!sessions) return fw::err(sessions.error());
      for (const auto& [id, s] : **sessions) in_use.insert(lossy_utf8(s->claude_config_dir.native()));
    }
    fw::Json out = fw::Json::array();
    for (const auto& o : claude_profiles(in_use)) out.push_back(o.to_json());
    return out;
  });
}

// Bundles this code's functions as callbacks for the accounts code, mixing cached and direct
// answers.
accounts::Services account_services() {
  accounts::Services s;
  s.default_config_dir = [] { return default_claude_config_dir(); };
  // Answers through the cache, so it can lag behind a sign-in by up to kProfileCacheAge.
  s.signed_in_folders = [] {
    std::set<std::string> out;
    for (const auto& c : login_candidates()) out.insert(c.folder);
    return out;
  };
  // Probes at once, past the cache, and by the rule for named folders, with .claude.json looked
  // for inside the folder.
  s.is_signed_in = [](const fs::path& folder) { return probe_claude_auth(folder, false).has_value(); };
  s.account_alias = [](std::string_view folder, const std::optional<fw::Json>& aliases) {
    return account_alias(folder, aliases);
  };
  s.invalidate_profiles = [] { invalidate_profile_cache(); };
  s.share_history_at = [](const fs::path& account_dir, const fs::path& shared_dir) {
    return company_worker::share_history_at(account_dir, shared_dir);
  };
  s.open_tab_folders = [](run::Call& c) -> fw::Result<std::vector<fs::path>> {
    // Copied under the session lock; the file work runs after it is released.
    auto sessions = c.state<TerminalState>().sessions.lock();
    // A failed lock is reported with the kind Busy, which a caller can tell from other errors.
    if (!sessions) return fw::err(fw::ErrorKind::Busy, sessions.error());
    std::vector<fs::path> out;
    for (const auto& [id, session] : **sessions) out.push_back(session->claude_config_dir);
    return out;
  };
  return s;
}

}  // namespace terminal

// auth-check: the daemon token and, for each agent CLI, whether it is
// installed and signed in, read from the CLIs' own files without starting
// any of them (a CLI start can take seconds; the whole check must stay far
// below its caller's limit).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon/files.h"
#include "daemon/modes.h"
#include "framework/fs.h"
#include "platform/keychain.h"
#include "platform/process.h"
#include "terminal/claude_profiles.h"

namespace daemon_modes {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

bool is_executable_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

struct Profile {
  std::optional<std::string> account, model, plan;
  bool empty() const { return !account && !model && !plan; }
  fw::Json to_json() const {
    fw::Json j = fw::Json::object();
    if (account) j["account"] = *account;
    if (model) j["model"] = *model;
    if (plan) j["plan"] = *plan;
    return j;
  }
};

struct Agent {
  bool installed = false;
  bool authenticated = false;
  Profile profile;
  fw::Json to_json() const {
    fw::Json j = {{"installed", installed}, {"authenticated", authenticated}};
    j["profile"] = profile.empty() ? fw::Json(nullptr) : profile.to_json();
    return j;
  }
};

// ---- Claude Code: the sign-in item (on Linux the folder's .credentials.json,
// or the keyring), the account in .claude.json and the model in settings.json.
Agent claude(const Env& env) {
  Agent a;
  a.installed = find_cli(env, "claude").has_value();
  fs::path folder = env.claude_config_dir.value_or(env.home / ".claude");
  bool is_default = !env.claude_config_dir;
  // The Claude CLI keeps a custom folder's account file inside it, the
  // default one's beside it in the home folder.
  fs::path claude_json = is_default ? env.home / ".claude.json" : folder / ".claude.json";
  auto account = read_json_file(claude_json);

  namespace kc = platform::keychain;
  // The CLI's own file first: it is where the CLI keeps the sign-in on Linux,
  // and reading it never waits for a keyring.
  kc::Query q{kc::claude_credentials_service(folder, is_default), {}};
  kc::Lookup item = kc::detail::from_claude_folders(q);
  if (!item.found()) item = kc::find_generic_password(q, std::chrono::seconds(3));
  if (item.found()) {
    fw::Json secret = fw::Json::parse(item.secret, nullptr, false);
    if (!secret.is_discarded()) {
      a.authenticated = string_at(secret, "/claudeAiOauth/accessToken") || string_at(secret, "/claudeAiOauth/refreshToken");
      a.profile.plan = string_at(secret, "/claudeAiOauth/subscriptionType");
    }
  }
  if (account) {
    if (!a.authenticated && string_at(*account, "/primaryApiKey")) a.authenticated = true;
    a.profile.account = string_at(*account, "/oauthAccount/emailAddress");
    if (auto plan = terminal::profile_plan(*account)) a.profile.plan = plan;
  }
  if (auto settings = read_json_file(folder / "settings.json")) a.profile.model = string_at(*settings, "/model");
  if (!a.authenticated) a.profile = {};
  return a;
}

// ---- Codex: ~/.codex/auth.json (an API key or ChatGPT tokens whose ID token
// names the account and plan) and the model of config.toml.
Agent codex(const Env& env) {
  Agent a;
  a.installed = find_cli(env, "codex").has_value();
  fs::path dir = env.codex_home.value_or(env.home / ".codex");
  if (auto auth = read_json_file(dir / "auth.json")) {
    bool key = string_at(*auth, "/OPENAI_API_KEY").has_value();
    bool tokens = string_at(*auth, "/tokens/access_token") || string_at(*auth, "/tokens/refresh_token");
    a.authenticated = key || tokens;
    if (auto id = string_at(*auth, "/tokens/id_token")) {
      if (auto claims = jwt_payload(*id)) {
        a.profile.account = string_at(*claims, "/email");
        a.profile.plan = string_at(*claims, "/https:~1~1api.openai.com~1auth/chatgpt_plan_type");
      }
    }
  }
  if (a.authenticated) {
    if (auto text = fw::read_file(dir / "config.toml", 4u << 20)) {
      auto doc = parse_toml(*text);
      if (auto m = doc.top.strings.find("model"); m != doc.top.strings.end() && !m->second.empty())
        a.profile.model = m->second;
    }
  } else {
    a.profile = {};
  }
  return a;
}

std::optional<std::string> settings_model(const fw::Json& settings) {
  if (auto m = string_at(settings, "/model/name")) return m;
  return string_at(settings, "/model");
}

// ---- Gemini CLI: its OAuth file (or an API key in the environment), the
// active Google account and the model of settings.json.
Agent gemini(const Env& env) {
  Agent a;
  a.installed = find_cli(env, "gemini").has_value();
  fs::path dir = env.home / ".gemini";
  if (auto creds = read_json_file(dir / "oauth_creds.json"))
    a.authenticated = string_at(*creds, "/refresh_token") || string_at(*creds, "/access_token");
  if (!a.authenticated) a.authenticated = env.gemini_api_key;
  if (a.authenticated) {
    if (auto accounts = read_json_file(dir / "google_accounts.json")) a.profile.account = string_at(*accounts, "/active");
    if (auto settings = read_json_file(dir / "settings.json")) a.profile.model = settings_model(*settings);
  }
  return a;
}

// ---- Antigravity CLI: it keeps its state under ~/.gemini/antigravity-cli;
// a Google OAuth file there with a token counts as signed in.
Agent agy(const Env& env) {
  Agent a;
  a.installed = find_cli(env, "agy").has_value();
  fs::path dir = env.home / ".gemini" / "antigravity-cli";
  for (const char* name : {"oauth_creds.json", "credentials.json"}) {
    if (auto creds = read_json_file(dir / name)) {
      if (string_at(*creds, "/refresh_token") || string_at(*creds, "/access_token")) a.authenticated = true;
      if (!a.profile.account) a.profile.account = string_at(*creds, "/email");
    }
  }
  if (a.authenticated) {
    if (auto settings = read_json_file(dir / "settings.json")) a.profile.model = settings_model(*settings);
  } else {
    a.profile = {};
  }
  return a;
}

}  // namespace

Env Env::from_process() {
  Env e;
  if (auto h = env_dir("HOME")) e.home = *h;
  if (const char* p = std::getenv("PATH")) e.path = p;
  e.claude_config_dir = env_dir("CLAUDE_CONFIG_DIR");
  e.codex_home = env_dir("CODEX_HOME");
  const char* key = std::getenv("GEMINI_API_KEY");
  e.gemini_api_key = key && *key;
  return e;
}

bool jwt_valid_at(std::string_view token, std::chrono::system_clock::time_point now) {
  auto claims = jwt_payload(token);
  if (!claims) return false;
  auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) return false;
  double seconds = exp->get<double>();
  double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  return seconds > now_s;
}

TokenState token_state(const Env& env) {
  TokenState t;
  fs::path file = env.home / ".aikorvane" / "token";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return t;
  t.present = true;
  auto text = fw::read_file(file, 64 * 1024);
  t.expired = !text || !jwt_valid_at(trim(*text), env.now);
  return t;
}

std::vector<fs::path> search_dirs(const Env& env) {
  std::vector<fs::path> dirs;
  auto add = [&](const fs::path& d) {
    if (d.empty() || !d.is_absolute()) return;
    for (const auto& x : dirs)
      if (x == d) return;
    dirs.push_back(d);
  };
  size_t pos = 0;
  while (pos <= env.path.size()) {
    size_t colon = env.path.find(':', pos);
    add(env.path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (!env.home.empty()) {
    for (const char* d : {".local/bin", ".aikorvane/node/bin", ".npm-global/bin", ".claude/local", ".bun/bin",
                          ".volta/bin", ".yarn/bin", ".cargo/bin", "bin"})
      add(env.home / d);
  }
  if (env.system_dirs)
    for (const char* d : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin", "/snap/bin"}) add(d);
  return dirs;
}

std::optional<fs::path> find_cli(const Env& env, std::string_view name) {
  for (const auto& d : search_dirs(env)) {
    fs::path p = d / name;
    if (is_executable_file(p)) return p;
  }
  return std::nullopt;
}

fw::Json auth_check(const Env& env) {
  TokenState token = token_state(env);
  Agent c = claude(env), x = codex(env), g = gemini(env), y = agy(env);
  bool any_ready = false;
  for (const Agent* a : {&c, &x, &g, &y}) any_ready = any_ready || (a->installed && a->authenticated);
  fw::Json out = fw::Json::object();
  out["token_present"] = token.present;
  out["token_expired"] = token.expired;
  out["any_agent_ready"] = any_ready;
  out["ready"] = token.present && !token.expired && any_ready;
  out["agents"] = {{"claude", c.to_json()}, {"codex", x.to_json()}, {"agy", y.to_json()}, {"gemini", g.to_json()}};
  out["error"] = nullptr;
  return out;
}

}  // namespace daemon_modes

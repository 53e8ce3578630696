// The one-shot modes of korvane-daemon and the long-running one. Each mode
// reads the user's own files (the agent CLIs' sign-in and settings, skills,
// a git repository) and answers one JSON value; nothing here writes outside
// the skill folders, and no number is made up: a source that has nothing
// says so.
#pragma once
#include <chrono>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace daemon_modes {

// Where a run looks: the home folder, the PATH it was given, the clock and
// the environment variables the CLIs themselves honour.
struct Env {
  std::filesystem::path home;
  std::string path;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::optional<std::filesystem::path> claude_config_dir;  // CLAUDE_CONFIG_DIR
  std::optional<std::filesystem::path> codex_home;         // CODEX_HOME
  bool gemini_api_key = false;                             // GEMINI_API_KEY set
  // Also look in the system-wide install folders (/usr/local/bin, ...), not
  // only in the PATH and the home folder's own; off in tests.
  bool system_dirs = true;

  // From this process's environment.
  static Env from_process();
};

// ---------------------------------------------------------------- auth-check

// The daemon token ~/.aikorvane/token: present, and whether it is expired or
// not a JWT with a numeric `exp`.
struct TokenState {
  bool present = false;
  bool expired = false;
};
TokenState token_state(const Env& env);
// True when `token` is a JWT whose payload carries a numeric `exp` later than `now`.
bool jwt_valid_at(std::string_view token, std::chrono::system_clock::time_point now);

// The folders a CLI is looked for in: the PATH, then the usual install
// folders of npm, the CLIs' own installers and package managers.
std::vector<std::filesystem::path> search_dirs(const Env& env);
std::optional<std::filesystem::path> find_cli(const Env& env, std::string_view name);

// {token_present, token_expired, any_agent_ready, ready, agents: {claude,
// codex, gemini, agy: {installed, authenticated, profile?}}, error: null}.
fw::Json auth_check(const Env& env);

// ---------------------------------------------------------------- inventory

// {agents: {claude: {accounts, api_credit}, codex: {note, source, windows},
// agy: {accounts}}, codexModels}.
fw::Json usage(const Env& env);

// {servers: [{name, type, command, agent, scope, project?}]}.
fw::Json mcp_list(const Env& env);

// {skills: [{name, title?, scope, version?, description, tags, path}]}.
fw::Json skill_list(const Env& env);
// The payload {name, description, body}; {ok, path, backup_path?} or {ok: false, error}.
fw::Json skill_create(const Env& env, std::string_view payload);

// {ok, branch, detached, head, working: [{status, path, added, deleted}],
// commits: [{sha, subject, ts}]} or {ok: false, error}.
fw::Json git_status(const Env& env, std::string_view path);

// ---------------------------------------------------------------- running

// The long-running daemon: runs until SIGTERM or SIGINT (exit 0). With a
// hosted-service origin it checks the token there now and then; a rejection
// prints DAEMON_AUTH_FAILED and ends with exit code 3.
int serve(const Env& env);

// The whole executable: the mode word in args[0] (none: the long-running
// daemon), its argument in args[1]. Returns the exit code.
int dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace daemon_modes

// auth-check from the CLIs' own files: the token's states, and each CLI not
// installed, installed but signed out, and signed in with its profile.
#include <chrono>
#include <functional>

#include "daemon/tests/daemon_test_support.h"
#include "setup/cli_auth.h"

namespace daemon_test {
namespace {

using namespace std::chrono_literals;

// Tests lay out files under home_ and bin_, run auth_check(env_) and compare the JSON it answers
// with. Nothing is cached in the fixture, so a test may change the files and call auth_check
// again.
class AuthCheckTest : public HomeTest {
 protected:
  // Read from env_.now, part of the environment handed to auth_check, so that expiry offsets do
  // not depend on when the test runs.
  long now_s() const { return std::chrono::duration_cast<std::chrono::seconds>(env_.now.time_since_epoch()).count(); }
  void sign_in_claude() {
    install("claude");
    put(home_ / ".claude/.credentials.json",
        R"({"claudeAiOauth":{"accessToken":"at","refreshToken":"rt","subscriptionType":"pro"}})", 0600);
  }
};

// One CLI stays installed and signed in throughout, so ready can change only with the token file.
TEST_F(AuthCheckTest, TokenStates) {
  struct Case {
    const char* what;
    // nullopt leaves no file at all, while an empty string writes an empty file, which counts as
    // present but expired.
    std::optional<std::string> token;
    bool present, expired, ready;
  };
  long now = now_s();
  // A token whose exp cannot be read as a number is reported as present and expired, never as
  // ready. The valid one ends in a newline, which must not spoil its decoding.
  const Case cases[] = {
      {"missing", std::nullopt, false, false, false},
      {"valid", jwt({{"sub", "u"}, {"exp", now + 3600}}) + "\n", true, false, true},
      {"expired", jwt({{"exp", now - 60}}), true, true, false},
      {"no exp", jwt({{"sub", "u"}}), true, true, false},
      {"exp not a number", jwt({{"exp", "tomorrow"}}), true, true, false},
      {"not a JWT", "plain-secret", true, true, false},
      {"payload not base64", "a.%%%.c", true, true, false},
      {"empty file", "", true, true, false},
  };
  sign_in_claude();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Drops the previous case's token; with the error code a failed removal does not throw out of
    // the loop.
    fs::remove(home_ / ".aikorvane/token", ec);
    if (c.token) put(home_ / ".aikorvane/token", *c.token, 0600);
    Json r = daemon_modes::auth_check(env_);
    EXPECT_EQ(r["token_present"], c.present);
    EXPECT_EQ(r["token_expired"], c.expired);
    // The agent side is judged apart from the token: it stays true even where ready is false.
    EXPECT_EQ(r["any_agent_ready"], true);
    EXPECT_EQ(r["ready"], c.ready);
  }
}

// The token is valid for the whole test, so ready follows the agent alone. Each CLI goes through
// four states in order, and each state builds on the files of the one before.
TEST_F(AuthCheckTest, EachCliNotInstalledSignedOutAndSignedIn) {
  put(home_ / ".aikorvane/token", jwt({{"exp", now_s() + 3600}}), 0600);
  // The Codex account and plan have no file of their own here; they are expected to come out of
  // this token's claims.
  std::string id_token = jwt({{"email", "dev@example.com"},
                              {"https://api.openai.com/auth", {{"chatgpt_plan_type", "plus"}}}});
  struct Agent {
    const char* key;
    const char* cli;
    std::function<void()> sign_in;
    // Compared as a whole object, so a field that has no source must be left out: gemini has no
    // plan, and agy has only an account.
    Json profile;
  };
  const Agent agents[] = {
      {"claude", "claude",
       [&] {
         // This file says pro, but the expected plan is max: the organizationType written next,
         // claude_max, takes precedence over subscriptionType.
         put(home_ / ".claude/.credentials.json",
             R"({"claudeAiOauth":{"accessToken":"at","refreshToken":"rt","subscriptionType":"pro"}})", 0600);
         put(home_ / ".claude.json",
             R"({"oauthAccount":{"emailAddress":"me@example.com","organizationType":"claude_max"}})");
         put(home_ / ".claude/settings.json", R"({"model":"opus"})");
       },
       {{"account", "me@example.com"}, {"model", "opus"}, {"plan", "max"}}},
      {"codex", "codex",
       [&] {
         put(home_ / ".codex/auth.json",
             Json{{"OPENAI_API_KEY", nullptr}, {"tokens", {{"id_token", id_token}, {"access_token", "a"}, {"refresh_token", "r"}}}}
                 .dump(),
             0600);
         // The model is the top-level key; the table after it checks that other sections do not
         // disturb the reading.
         put(home_ / ".codex/config.toml", "# settings\nmodel = \"gpt-5-codex\"\n\n[mcp_servers.x]\ncommand = \"y\"\n");
       },
       {{"account", "dev@example.com"}, {"model", "gpt-5-codex"}, {"plan", "plus"}}},
      {"gemini", "gemini",
       [&] {
         put(home_ / ".gemini/oauth_creds.json", R"({"access_token":"a","refresh_token":"r"})", 0600);
         put(home_ / ".gemini/google_accounts.json", R"({"active":"g@example.com","old":[]})");
         put(home_ / ".gemini/settings.json", R"({"model":{"name":"gemini-2.5-pro"}})");
       },
       {{"account", "g@example.com"}, {"model", "gemini-2.5-pro"}}},
      {"agy", "agy",
       [&] { put(home_ / ".gemini/antigravity-cli/oauth_creds.json", R"({"refresh_token":"r","email":"a@example.com"})", 0600); },
       {{"account", "a@example.com"}}},
  };
  for (const auto& a : agents) {
    SCOPED_TRACE(a.key);
    // any_agent_ready covers all agents, so sign-ins of earlier rounds must go. The agy
    // credentials lie under .gemini and are removed with it.
    for (const auto& other : {".claude", ".claude.json", ".codex", ".gemini"}) fs::remove_all(home_ / other);
    fs::remove_all(bin_);
    fs::create_directories(bin_);

    Json r = daemon_modes::auth_check(env_);
    EXPECT_EQ(r["agents"][a.key], (Json{{"installed", false}, {"authenticated", false}, {"profile", nullptr}}));
    EXPECT_EQ(r["ready"], false);

    install(a.cli);
    r = daemon_modes::auth_check(env_);
    EXPECT_EQ(r["agents"][a.key], (Json{{"installed", true}, {"authenticated", false}, {"profile", nullptr}}));
    EXPECT_EQ(r["any_agent_ready"], false);

    a.sign_in();
    r = daemon_modes::auth_check(env_);
    EXPECT_EQ(r["agents"][a.key], (Json{{"installed", true}, {"authenticated", true}, {"profile", a.profile}}));
    EXPECT_EQ(r["any_agent_ready"], true);
    EXPECT_EQ(r["ready"], true);

    // Signed in but the CLI gone: not ready.
    fs::remove(bin_ / a.cli);
    // Authentication is read from the files alone and survives the loss of the CLI; readiness
    // needs both.
    r = daemon_modes::auth_check(env_);
    EXPECT_EQ(r["agents"][a.key]["authenticated"], true);
    EXPECT_EQ(r["any_agent_ready"], false);
  }
}

// With an empty search path, a CLI can be found only in the fixed folders that auth_check looks
// through itself.
TEST_F(AuthCheckTest, CliFoundInUsualFoldersOutsidePath) {
  env_.path = "";
  put(home_ / ".local/bin/claude", "#!/bin/sh\n", 0755);
  put(home_ / ".npm-global/bin/codex", "#!/bin/sh\n", 0755);
  put(home_ / ".claude/local/gemini", "#!/bin/sh\n", 0644);  // not executable: not installed
  Json r = daemon_modes::auth_check(env_);
  EXPECT_EQ(r["agents"]["claude"]["installed"], true);
  EXPECT_EQ(r["agents"]["codex"]["installed"], true);
  EXPECT_EQ(r["agents"]["gemini"]["installed"], false);
}

// A credentials file that exists is not enough: an empty access token and null tokens both count
// as signed out.
TEST_F(AuthCheckTest, SignInThatHoldsNoTokenIsSignedOut) {
  install("claude");
  install("codex");
  put(home_ / ".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":""}})", 0600);
  put(home_ / ".codex/auth.json", R"({"OPENAI_API_KEY":null,"tokens":null})", 0600);
  Json r = daemon_modes::auth_check(env_);
  EXPECT_EQ(r["agents"]["claude"]["authenticated"], false);
  EXPECT_EQ(r["agents"]["codex"]["authenticated"], false);
  // A Codex API-key sign-in counts, without a profile from tokens.
  put(home_ / ".codex/auth.json", R"({"OPENAI_API_KEY":"sk-test"})", 0600);
  EXPECT_EQ(daemon_modes::auth_check(env_)["agents"]["codex"]["authenticated"], true);
}

TEST_F(AuthCheckTest, AnswerIsReadByTheApplicationsParser) {
  put(home_ / ".aikorvane/token", jwt({{"exp", now_s() + 3600}}), 0600);
  sign_in_claude();
  // The line before the JSON checks that the parser finds the answer among other output.
  auto status = auth::parse_detect("progress\n" + daemon_modes::auth_check(env_).dump() + "\n");
  // The error is dereferenced only when the expectation fails, which is when it holds a value.
  EXPECT_FALSE(status.error.has_value()) << *status.error;
  EXPECT_TRUE(status.ready);
  EXPECT_TRUE(status.claude.installed && status.claude.authenticated);
  ASSERT_TRUE(status.claude.profile.has_value());
  // No .claude.json is written here, so the plan falls back to subscriptionType.
  EXPECT_EQ(status.claude.profile->plan, "pro");
  EXPECT_FALSE(status.gemini.installed);
}

}  // namespace
}  // namespace daemon_test

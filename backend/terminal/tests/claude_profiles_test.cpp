// The account picker's options from fixture account folders: sign-ins read
// from each folder's .credentials.json and .claude.json, the plans, the
// aliases, the company worker, the cache and the labels file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "terminal/claude_profiles.h"
#include "terminal/company_worker.h"

namespace fs = std::filesystem;
using terminal::ClaudeProfileOption;

namespace {

// A middle dot (U+00B7) in UTF-8 with a space on each side; it joins alias, address and plan in a
// label.
const std::string kDot = " \xC2\xB7 ";

// Gives every test an empty home folder of its own, so the listing finds only the accounts that
// test signs in. Because the environment and the profile cache belong to the whole process, both
// are reset around each test.
class ClaudeProfiles : public ::testing::Test {
 protected:
  fs::path home;
  std::map<std::string, std::optional<std::string>> saved_env;

  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    home = ::mkdtemp(t);
    // An unset variable is kept as nullopt, distinct from an empty one, so that TearDown can unset
    // it again instead of setting it to "".
    for (const char* k : {"HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* v = ::getenv(k);
      saved_env[k] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("HOME", home.c_str(), 1);
    // No desktop keyring: sign-ins come from the folders' own files.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    // The cache outlives a fixture; without this a listing of an earlier test's home could be
    // served here.
    terminal::invalidate_profile_cache();
  }
  void TearDown() override {
    terminal::invalidate_profile_cache();
    for (auto& [k, v] : saved_env) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  static void write(const fs::path& p, const std::string& text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the mode is set and before the code under test reads it.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
  }
  fs::path folder(const std::string& name) { return home / name; }

  // Signs a folder in: its credentials file and its profile file.
  void sign_in(const std::string& name, const std::string& email, fw::Json account = fw::Json::object(),
               fw::Json oauth = {{"accessToken", "at"}, {"refreshToken", "rt"}}) {
    fs::path dir = folder(name);
    fs::create_directories(dir);
    write(dir / ".credentials.json", fw::Json{{"claudeAiOauth", oauth}}.dump(), 0600);
    account["emailAddress"] = email;
    // The default folder's profile lies beside it in the home folder, while a named folder holds
    // its own.
    fs::path profile = name == ".claude" ? home / ".claude.json" : dir / ".claude.json";
    write(profile, fw::Json{{"oauthAccount", account}}.dump());
  }
  void set_aliases(const fw::Json& aliases) { write(home / ".zeb-korvane" / "account-aliases.json", aliases.dump()); }
  // Writes a company worker token of the expected prefix plus twelve letters, readable by the
  // owner only. It does not create the company folder, which the option needs as well.
  void give_company_token() {
    write(home / ".zeb-korvane" / "credentials" / "qxw-erudshy-ghdyzj-luxec@company-worker",
          std::string(company_worker::kTokenPrefix) + "abcdefghijkl", 0600);
  }

  std::vector<ClaudeProfileOption> list(const std::set<std::string>& in_use = {}) {
    return terminal::claude_profiles(in_use);
  }
  static std::vector<std::string> labels(const std::vector<ClaudeProfileOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.label);
    return out;
  }
};

TEST_F(ClaudeProfiles, OnlyTheDefaultFolderSignedIn) {
  sign_in(".claude", "me@example.com", {{"organizationRateLimitTier", "default_claude_max_20x"}});
  auto options = list();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].config_dir, folder(".claude").string());
  EXPECT_EQ(options[0].alias, "기본");
  EXPECT_EQ(options[0].label, "기본" + kDot + "me@example.com" + kDot + "Max 20x");
  // Compared as text, so an additional key in the option's JSON would fail here.
  EXPECT_EQ(options[0].to_json().dump(),
            fw::Json({{"configDir", options[0].config_dir}, {"label", options[0].label}, {"alias", "기본"}}).dump());
}

// Each folder gets its plan from a different place: the rate limit tier ("Max 5x"), the
// organization type ("Pro"), the subscription type in the credentials ("Team"), or nowhere, in
// which case the label ends after the address. The expected order is by name and not the order of
// signing in.
TEST_F(ClaudeProfiles, NamedFolderWithTierAndPlanFallbacks) {
  sign_in(".claude-work", "w@example.com", {{"organizationRateLimitTier", "default_claude_max_5x"}});
  sign_in(".claude-pro", "p@example.com", {{"organizationType", "claude_pro"}});
  sign_in(".claude-kc", "k@example.com", fw::Json::object(),
          {{"accessToken", "a"}, {"refreshToken", "r"}, {"subscriptionType", "team"}});
  sign_in(".claude-bare", "b@example.com");
  EXPECT_EQ(labels(list()), (std::vector<std::string>{"bare" + kDot + "b@example.com",
                                                      "kc" + kDot + "k@example.com" + kDot + "Team",
                                                      "pro" + kDot + "p@example.com" + kDot + "Pro",
                                                      "work" + kDot + "w@example.com" + kDot + "Max 5x"}));
}

// What follows "default_claude_max_" is taken as it stands, so "20x" gives "max 20x" and an empty
// rest gives "max " with its space. A tier without that prefix falls through to the organization
// type, where claude_max and claude_pro name a plan and claude_team does not.
TEST_F(ClaudeProfiles, PlanFromProfileFile) {
  const std::pair<fw::Json, std::optional<std::string>> cases[] = {
      {{{"oauthAccount", {{"organizationRateLimitTier", "default_claude_max_20x"}}}}, "max 20x"},
      {{{"oauthAccount", {{"organizationRateLimitTier", "default_claude_max_"}}}}, "max "},
      {{{"oauthAccount", {{"organizationRateLimitTier", "default_claude_pro"}, {"organizationType", "claude_max"}}}},
       "max"},
      {{{"oauthAccount", {{"organizationType", "claude_pro"}}}}, "pro"},
      {{{"oauthAccount", {{"organizationType", "claude_team"}}}}, std::nullopt},
      {fw::Json::object(), std::nullopt},
  };
  for (const auto& [profile, plan] : cases) EXPECT_EQ(terminal::profile_plan(profile), plan) << profile.dump();
}

// One defect per folder: an empty refresh token, an empty address, and credentials that others can
// read. Only the folder named with the bare prefix has a complete sign-in, so exactly one option
// may remain.
TEST_F(ClaudeProfiles, IncompleteSignInsAndNonFoldersAreLeftOut) {
  sign_in(".claude-norefresh", "a@example.com", fw::Json::object(), {{"accessToken", "a"}, {"refreshToken", ""}});
  sign_in(".claude-noemail", "", fw::Json::object());
  sign_in(".claude-loose", "c@example.com");
  ::chmod((folder(".claude-loose") / ".credentials.json").c_str(), 0644);  // readable by others: not trusted
  // The name matches the prefix of account folders, but it is a plain file and must be passed
  // over.
  write(home / ".claude-file", "not a folder");
  sign_in(".claude-", "d@example.com");
  auto options = list();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].config_dir, folder(".claude-").string());
  EXPECT_EQ(options[0].alias, ".claude-") << "the bare prefix keeps its own name";
}

// The two addresses differ only in case and count as one account. With no tab open the named
// folder stands for it; when the default folder is in use, that one does.
TEST_F(ClaudeProfiles, OneOptionPerAddressPreferringOpenTabsThenNamedFolders) {
  sign_in(".claude", "Same@Example.com");
  sign_in(".claude-work", "same@example.com");
  auto options = list();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].config_dir, folder(".claude-work").string());

  // The cache is not dropped in between, so the choice between the two folders has to follow the
  // in-use set given to each call.
  options = list({folder(".claude").string()});
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].config_dir, folder(".claude").string());
}

// The first alias holds only spaces, control characters and an ideographic space (U+3000), so
// nothing is left and the folder's name is used. The second is trimmed to 50 characters and then
// cut to 40. In the third the control character goes, while the space inside stays.
TEST_F(ClaudeProfiles, AliasesAreCleanedAndFallBackToFolderNames) {
  sign_in(".claude-a", "a@example.com");
  sign_in(".claude-b", "b@example.com");
  sign_in(".claude-c", "c@example.com");
  std::string fifty(50, 'x');
  set_aliases({{folder(".claude-a").string(), " \x01\t\xE3\x80\x80 "},
               {folder(".claude-b").string(), "  " + fifty + "  "},
               {folder(".claude-c").string(), "  my\x07 work  "}});
  auto options = list();
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].alias, "a");
  EXPECT_EQ(options[1].alias, std::string(40, 'x'));
  EXPECT_EQ(options[2].alias, "my work");
  EXPECT_EQ(options[2].label, "my work" + kDot + "c@example.com");

  set_aliases(fw::Json::array({1, 2}));  // not an object: no aliases
  EXPECT_EQ(list()[2].alias, "c");
}

// The folders under /h are not created by the test: the name comes from the path's text alone. A
// trailing slash makes no difference, the default and company folders have fixed names, and an
// empty path gives an empty name.
TEST_F(ClaudeProfiles, AccountAliasFallbackNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/h/.claude", "기본"},  {"/h/.claude/", "기본"}, {"/h/.claude-company-worker", "회사"},
      {"/h/.claude-x", "x"},   {"/h/.claude-", ".claude-"}, {"/h/other", "other"}, {"", ""},
  };
  for (const auto& [dir, name] : cases) EXPECT_EQ(terminal::account_alias(dir, std::nullopt), name) << dir;
}

// The company option needs both its token file and its folder, and follows the signed-in accounts.
// Its label carries a fixed text where the others show an address. The cache is not dropped
// between the three listings, so a cached listing must not freeze whether the option is offered.
TEST_F(ClaudeProfiles, CompanyWorkerComesLastWhenItsTokenAndFolderExist) {
  sign_in(".claude-z", "z@example.com");
  give_company_token();
  EXPECT_EQ(list().size(), 1u) << "no company folder, no company option";

  fs::create_directories(company_worker::config_dir());
  auto options = list();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[1].config_dir, folder(".claude-company-worker").string());
  EXPECT_EQ(options[1].alias, "회사");
  EXPECT_EQ(options[1].label, "회사" + kDot + "회사 계정");

  fs::remove(home / ".zeb-korvane" / "credentials" / "qxw-erudshy-ghdyzj-luxec@company-worker");
  EXPECT_EQ(list().size(), 1u) << "without its token the company folder is not offered";
}

TEST_F(ClaudeProfiles, AListingIsCachedUntilInvalidated) {
  sign_in(".claude-a", "a@example.com");
  ASSERT_EQ(list().size(), 1u);
  // Signed out and a new folder signed in: the cached listing still stands,
  // while aliases apply at once.
  fs::remove(folder(".claude-a") / ".credentials.json");
  sign_in(".claude-b", "b@example.com");
  set_aliases({{folder(".claude-a").string(), "renamed"}});
  auto cached = list();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].label, "renamed" + kDot + "a@example.com");

  // After this the folders are read again: .claude-a has lost its credentials and drops out, and
  // .claude-b appears.
  terminal::invalidate_profile_cache();
  auto fresh = list();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].config_dir, folder(".claude-b").string());
}

TEST_F(ClaudeProfiles, LabelsFileIsWrittenPrivatelyOnlyWhenItsFolderExists) {
  sign_in(".claude-a", "a@example.com");
  give_company_token();
  fs::create_directories(company_worker::config_dir());
  // This removes the company token too, since it is stored below the same folder.
  fs::remove_all(home / ".zeb-korvane");
  (void)list();
  EXPECT_FALSE(fs::exists(home / ".zeb-korvane")) << "the labels file never creates its folder";

  // Writing the aliases creates the folder again, which allows the labels file to appear. The
  // token has to be put back as well: only with it is the company account offered, and only then
  // does its absence from the labels file prove anything.
  set_aliases({{folder(".claude-a").string(), "A"}});
  give_company_token();
  (void)list();
  fs::path labels = home / ".zeb-korvane" / "claude-account-labels.json";
  std::ifstream in(labels);
  fw::Json j = fw::Json::parse(in);
  EXPECT_EQ(j, fw::Json({{folder(".claude-a").string(), "A"}})) << "the company folder is not listed";
  struct stat st;
  ASSERT_EQ(::stat(labels.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

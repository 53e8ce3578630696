// mcp-list, skill-list, skill-create, git-status and usage against small
// fixture homes and real git repositories.
#include <cstdlib>

#include "daemon/tests/daemon_test_support.h"
#include "framework/fs.h"

namespace daemon_test {
namespace {

class InventoryTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Set after the base SetUp so that the base cannot replace it; the modes then get a fixed
    // search path instead of the one the tests were started with.
    env_.path = "/usr/local/bin:/usr/bin:/bin";
  }
};

// One server is placed in each scope, and the whole answer is compared at once, so the order of
// agents and scopes counts as well as the rows: Claude user, local and project, then Codex, then
// Gemini.
TEST_F(InventoryTest, McpServerInEveryScopeOfEveryAgent) {
  fs::path project = home_ / "proj";
  put(home_ / ".claude.json", Json{{"mcpServers", {{"u1", {{"command", "npx"}, {"args", {"-y", "srv"}}}}}},
                                   {"projects",
                                    {{project.string(), {{"mcpServers", {{"l1", {{"type", "http"}, {"url", "https://x/mcp"}}}}}}}}}}
                                  .dump());
  put(project / ".mcp.json", R"({"mcpServers":{"p1":{"command":"python3","args":["s.py"]}}})");
  // The TOML exercises an array over several lines with a comment inside it, a quoted table name
  // with a space and a single-quoted string. The c1.env subtable must not turn up as a server of
  // its own.
  put(home_ / ".codex/config.toml",
      "model = \"m\"\n[mcp_servers.c1]\ncommand = \"node\"\nargs = [\n  \"a.js\", # entry\n  \"--flag\"\n]\n"
      "[mcp_servers.c1.env]\nKEY = \"v\"\n[mcp_servers.\"c 2\"]\nurl = 'https://c2/mcp'\n");
  put(home_ / ".gemini/settings.json", R"({"mcpServers":{"g1":{"httpUrl":"https://g/mcp"}}})");
  Json servers = daemon_modes::mcp_list(env_)["servers"];
  // A stdio server's command is its program and arguments joined by spaces, npx with -y and srv
  // giving npx -y srv, while an http server shows its URL there. Rows of user scope carry no
  // project key, and an extra one would fail the comparison.
  Json want = Json::array({
      {{"name", "u1"}, {"type", "stdio"}, {"command", "npx -y srv"}, {"agent", "claude"}, {"scope", "user"}},
      {{"name", "l1"}, {"type", "http"}, {"command", "https://x/mcp"}, {"agent", "claude"}, {"scope", "local"}, {"project", project.string()}},
      {{"name", "p1"}, {"type", "stdio"}, {"command", "python3 s.py"}, {"agent", "claude"}, {"scope", "project"}, {"project", project.string()}},
      {{"name", "c1"}, {"type", "stdio"}, {"command", "node a.js --flag"}, {"agent", "codex"}, {"scope", "user"}},
      {{"name", "c 2"}, {"type", "http"}, {"command", "https://c2/mcp"}, {"agent", "codex"}, {"scope", "user"}},
      {{"name", "g1"}, {"type", "http"}, {"command", "https://g/mcp"}, {"agent", "gemini"}, {"scope", "user"}},
  });
  EXPECT_EQ(servers, want);
}

TEST_F(InventoryTest, McpListWithNothingConfiguredOrBrokenFilesIsEmpty) {
  EXPECT_EQ(daemon_modes::mcp_list(env_), (Json{{"servers", Json::array()}}));
  // One file does not parse and the other has an array where an object of servers belongs; both
  // must count as nothing configured instead of failing the whole list.
  put(home_ / ".claude.json", "{not json");
  put(home_ / ".gemini/settings.json", R"({"mcpServers":[1,2]})");
  EXPECT_EQ(daemon_modes::mcp_list(env_), (Json{{"servers", Json::array()}}));
}

TEST_F(InventoryTest, SkillsWithAndWithoutFrontMatter) {
  // The colon inside the quoted description must not cut the value short, and version stays the
  // string 1.2. With no title in the block, the title comes from the first heading of the body.
  put(home_ / ".claude/skills/review/SKILL.md",
      "---\nname: code-review\ndescription: \"Reviews a diff: carefully\"\nversion: 1.2\ntags:\n  - git\n  - review\n---\n\n# Review\nBody.\n");
  // Without front matter the folder gives the name, the heading the title and only the next line
  // of text the description, so More. is left out.
  put(home_ / ".claude/skills/plain/SKILL.md", "# Plain Skill\n\nDoes plain things.\nMore.\n");
  put(home_ / ".aikorvane/skills/mine/SKILL.md", "---\nname: mine\ntags: [a, 'b']\n---\nMine body\n");
  put(home_ / ".claude/skills/unclosed/SKILL.md", "---\nname: never\nno end\n");
  // A folder without SKILL.md is not a skill, which is why five folders give four rows.
  put(home_ / ".claude/skills/empty-folder/notes.txt", "not a skill");
  Json skills = daemon_modes::skill_list(env_)["skills"];
  ASSERT_EQ(skills.size(), 4u) << skills.dump(1);
  // Rows follow the folder, not the name: plain comes before review although review's skill is
  // called code-review, and the skills below .aikorvane follow those below .claude.
  EXPECT_EQ(skills[0], (Json{{"name", "plain"}, {"title", "Plain Skill"}, {"scope", "user"}, {"description", "Does plain things."},
                             {"tags", Json::array()}, {"path", (home_ / ".claude/skills/plain/SKILL.md").string()}}));
  EXPECT_EQ(skills[1], (Json{{"name", "code-review"}, {"title", "Review"}, {"scope", "user"}, {"version", "1.2"},
                             {"description", "Reviews a diff: carefully"}, {"tags", {"git", "review"}},
                             {"path", (home_ / ".claude/skills/review/SKILL.md").string()}}));
  EXPECT_EQ(skills[2]["name"], "unclosed");  // an unclosed block is not front matter
  EXPECT_EQ(skills[3]["name"], "mine");
  EXPECT_EQ(skills[3]["scope"], "korvane");
  EXPECT_EQ(skills[3]["tags"], (Json{"a", "b"}));
  EXPECT_EQ(skills[3]["description"], "Mine body");
}

TEST_F(InventoryTest, SkillCreateNewAndOverExistingKeepsBackup) {
  // The padding is trimmed and the rest lowered, with the space made a hyphen and the exclamation
  // mark dropped, so the folder is my-helper; the title keeps the trimmed original, My Helper!.
  Json r = daemon_modes::skill_create(env_, R"({"name":"  My Helper! ","description":"helps","body":"Do it."})");
  fs::path made = home_ / ".aikorvane/skills/my-helper/SKILL.md";
  EXPECT_EQ(r, (Json{{"ok", true}, {"path", made.string()}}));
  Json listed = daemon_modes::skill_list(env_)["skills"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "my-helper");
  EXPECT_EQ(listed[0]["title"], "My Helper!");
  EXPECT_EQ(listed[0]["description"], "helps");

  // Replacing a Claude skill in place: the old text is kept beside it.
  fs::path existing = home_ / ".claude/skills/review/SKILL.md";
  put(existing, "old text\n");
  // Review reduces to review, the name of a folder that already exists below .claude/skills, so
  // the answer must point at that file and not at a new one below .aikorvane.
  r = daemon_modes::skill_create(env_, R"({"name":"Review","description":"new","body":"New body\n"})");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], existing.string());
  ASSERT_TRUE(r.contains("backup_path"));
  fs::path backup = r["backup_path"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), existing.parent_path());
  EXPECT_EQ(backup.filename().string().rfind("SKILL.md.bak-", 0), 0u);
  EXPECT_EQ(fw::read_file(backup).value_or(""), "old text\n");
  // The name is written in its reduced form and the title as given, each value quoted, and the
  // body's own final newline is not doubled.
  EXPECT_EQ(fw::read_file(existing).value_or(""), "---\nname: \"review\"\ntitle: \"Review\"\ndescription: \"new\"\n---\n\nNew body\n");

  // A second replacement in the same second keeps both backups.
  Json again = daemon_modes::skill_create(env_, R"({"name":"review","description":"x","body":"y"})");
  ASSERT_EQ(again["ok"], true);
  EXPECT_NE(again["backup_path"], r["backup_path"]);
  EXPECT_EQ(fw::read_file(backup).value_or(""), "old text\n");
}

TEST_F(InventoryTest, SkillCreateRefusesBadPayloadsAndWritesNothing) {
  // In order: text that does not parse, an array, no name, a blank name, a name with no character
  // left to build a folder from, and a name that is not a string.
  const char* bad[] = {"not json", "[]", R"({"description":"d"})", R"({"name":"   "})", R"({"name":"!!!"})", R"({"name":7})"};
  for (const char* p : bad) {
    SCOPED_TRACE(p);
    Json r = daemon_modes::skill_create(env_, p);
    EXPECT_EQ(r["ok"], false);
    EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty());
  }
  EXPECT_FALSE(fs::exists(home_ / ".aikorvane/skills"));
}

// ---------------------------------------------------------------- git

class GitStatusTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    repo_ = home_ / "repo";
    fs::create_directories(repo_);
    git("init -q -b main");
    git("config user.email t@example.com");
    git("config user.name T");
  }
  void git(const std::string& args) {
    // args goes into the shell line unquoted, so callers quote names with spaces themselves, and
    // commit can chain a second git that still runs inside the cd.
    std::string cmd = "cd '" + repo_.string() + "' && HOME='" + home_.string() + "' git " + args + " >/dev/null 2>&1";
    // An ASSERT here leaves only this helper: the failure is recorded, but the calling test
    // carries on with its next line.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void commit(const std::string& msg) { git("add -A && git commit -q -m '" + msg + "'"); }
  Json status() { return daemon_modes::git_status(env_, repo_.string()); }
  fs::path repo_;
};

TEST_F(GitStatusTest, WorkingTreeStates) {
  put(repo_ / "a.txt", "1\n2\n3\n");
  put(repo_ / "old name.txt", "keep\nthese\nlines\nhere\n");
  put(repo_ / "gone.txt", "x\n");
  commit("first");

  Json clean = status();
  EXPECT_EQ(clean["ok"], true);
  EXPECT_EQ(clean["branch"], "main");
  EXPECT_EQ(clean["detached"], false);
  EXPECT_EQ(clean["working"], Json::array());
  ASSERT_EQ(clean["commits"].size(), 1u);
  EXPECT_EQ(clean["commits"][0]["subject"], "first");
  EXPECT_EQ(clean["commits"][0]["sha"].get<std::string>().size(), 40u);
  EXPECT_TRUE(clean["commits"][0]["ts"].is_number_integer());

  // Against 1, 2, 3 this replaces the second line and appends a fourth, which counts as two added
  // and one deleted.
  put(repo_ / "a.txt", "1\nTWO\n3\n4\n");
  // The rename is staged but the line added next is not; both must come out as one row, R with one
  // line added.
  git("mv 'old name.txt' 'new name.txt'");
  put(repo_ / "new name.txt", "keep\nthese\nlines\nhere\nplus\n");
  fs::remove(repo_ / "gone.txt");
  // The last line has no newline and still counts, giving two added; the row must name the file
  // itself, not just the new folder.
  put(repo_ / "dir/fresh.txt", "u1\nu2");
  put(repo_ / "staged.txt", "s\n");
  git("add staged.txt");
  Json s = status();
  ASSERT_EQ(s["ok"], true);
  std::map<std::string, Json> by_path;
  // A path missing from the answer reads as null through operator[] and fails its comparison
  // without a throw.
  for (const auto& w : s["working"]) by_path[w["path"].get<std::string>()] = w;
  EXPECT_EQ(by_path["a.txt"], (Json{{"status", "M"}, {"path", "a.txt"}, {"added", 2}, {"deleted", 1}}));
  EXPECT_EQ(by_path["new name.txt"], (Json{{"status", "R"}, {"path", "new name.txt"}, {"added", 1}, {"deleted", 0}}));
  EXPECT_EQ(by_path["gone.txt"], (Json{{"status", "D"}, {"path", "gone.txt"}, {"added", 0}, {"deleted", 1}}));
  EXPECT_EQ(by_path["dir/fresh.txt"], (Json{{"status", "??"}, {"path", "dir/fresh.txt"}, {"added", 2}, {"deleted", 0}}));
  EXPECT_EQ(by_path["staged.txt"], (Json{{"status", "A"}, {"path", "staged.txt"}, {"added", 1}, {"deleted", 0}}));
  // Counted on the array because the map would hide duplicates; a separate row for the old name of
  // the rename would show here.
  EXPECT_EQ(s["working"].size(), 5u) << s.dump(1);
}

TEST_F(GitStatusTest, AFolderBelowTheTopNamesPathsFromTheTop) {
  put(repo_ / "src/a.txt", "1\n");
  commit("first");
  put(repo_ / "src/a.txt", "1\n2\n");
  put(repo_ / "src/new.txt", "x\ny\nz\n");
  Json s = daemon_modes::git_status(env_, (repo_ / "src").string());
  ASSERT_EQ(s["ok"], true) << s.dump();
  EXPECT_EQ(fs::path(s["root"].get<std::string>()), fs::canonical(repo_));
  EXPECT_EQ(s["working"], (Json{{{"status", "M"}, {"path", "src/a.txt"}, {"added", 1}, {"deleted", 0}},
                                {{"status", "??"}, {"path", "src/new.txt"}, {"added", 3}, {"deleted", 0}}}))
      << s.dump(1);
}

TEST_F(GitStatusTest, DetachedHeadUnbornBranchAndNotARepo) {
  Json unborn = status();
  EXPECT_EQ(unborn["ok"], true);
  EXPECT_EQ(unborn["branch"], "main");
  EXPECT_EQ(unborn["head"], nullptr);
  EXPECT_EQ(unborn["commits"], Json::array());

  put(repo_ / "f", "1\n");
  commit("one");
  put(repo_ / "f", "2\n");
  commit("two");
  // Checking out a commit instead of a branch detaches HEAD at one, so two must not lead the list
  // of commits.
  git("checkout -q HEAD~1");
  Json d = status();
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["branch"], nullptr);
  EXPECT_EQ(d["detached"], true);
  EXPECT_EQ(d["head"], d["commits"][0]["sha"]);
  EXPECT_EQ(d["commits"][0]["subject"], "one");

  fs::create_directories(home_ / "plain");
  EXPECT_EQ(daemon_modes::git_status(env_, (home_ / "plain").string()),
            (Json{{"ok", false}, {"error", "not a git repository"}}));
  EXPECT_EQ(daemon_modes::git_status(env_, (home_ / "missing").string())["ok"], false);
  EXPECT_EQ(daemon_modes::git_status(env_, "")["ok"], false);
}

// ---------------------------------------------------------------- usage

TEST_F(InventoryTest, UsageFromNewestCodexRolloutAndClaudeAccountsWithoutRecords) {
  Json none = daemon_modes::usage(env_);
  EXPECT_EQ(none["agents"]["claude"]["accounts"], Json::array());
  EXPECT_EQ(none["agents"]["codex"]["source"], "none");
  EXPECT_EQ(none["agents"]["codex"]["windows"], Json::array());
  EXPECT_EQ(none["agents"]["agy"], (Json{{"accounts", Json::array()}}));

  put(home_ / ".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r"}})", 0600);
  put(home_ / ".claude.json", R"({"oauthAccount":{"emailAddress":"me@example.com"}})");
  // A refresh token alone is enough to list the account. The signed-out folder next to it matches
  // the .claude- prefix but holds no credentials, hence two accounts and not three.
  put(home_ / ".claude-work/.credentials.json", R"({"claudeAiOauth":{"refreshToken":"r"}})", 0600);
  put(home_ / ".claude-signed-out/settings.json", "{}");
  put(home_ / ".zeb-korvane/account-aliases.json", Json{{(home_ / ".claude-work").string(), "work"}}.dump());

  // An older rollout with numbers, and the newest with two records: the last counts.
  std::string old_line = R"({"timestamp":"2025-01-01T00:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":99.0,"window_minutes":300,"resets_in_seconds":60}}}})";
  put(home_ / ".codex/sessions/2025/01/01/rollout-a.jsonl", old_line + "\n");
  std::string first = R"({"timestamp":"2025-02-01T10:00:00.123Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":5.0,"window_minutes":300,"resets_in_seconds":100}}}})";
  std::string last = R"({"timestamp":"2025-02-01T12:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_in_seconds":3600},"secondary":{"used_percent":40.0,"window_minutes":10080,"resets_at":1738800000}}}})";
  fs::path newest = home_ / ".codex/sessions/2025/02/01/rollout-b.jsonl";
  put(newest, first + "\n" + last + "\n{\"type\":\"response_item\"}\n");
  // Age is judged by modification time, not by the date in the path, and both files were written
  // moments apart, so the older one is set back an hour.
  fs::last_write_time(home_ / ".codex/sessions/2025/01/01/rollout-a.jsonl",
                      fs::last_write_time(newest) - std::chrono::hours(1));

  Json u = daemon_modes::usage(env_);
  Json accounts = u["agents"]["claude"]["accounts"];
  ASSERT_EQ(accounts.size(), 2u) << accounts.dump(1);
  EXPECT_EQ(accounts[0]["label"], "me@example.com");
  EXPECT_EQ(accounts[0]["config_dir"], (home_ / ".claude").string());
  EXPECT_EQ(accounts[0]["source"], "none");
  EXPECT_EQ(accounts[0]["windows"], Json::array());
  // The alias, keyed by the folder's path, replaces the folder name that would be the label here
  // for want of an email.
  EXPECT_EQ(accounts[1]["label"], "work");
  EXPECT_EQ(accounts[1]["config_dir"], (home_ / ".claude-work").string());

  Json codex = u["agents"]["codex"];
  EXPECT_EQ(codex["source"], "rollout");
  EXPECT_EQ(codex["note"], "rate limits as of 2025-02-01T12:00:00Z");
  // The first reset is the record's time plus 3600 seconds, 12:00 to 13:00; the second is an
  // absolute time in epoch seconds and needs no timestamp.
  EXPECT_EQ(codex["windows"],
            (Json::array({{{"label", "5h"}, {"percent", 12.5}, {"resets_at", "2025-02-01T13:00:00Z"}, {"window_minutes", 300}},
                          {{"label", "weekly"}, {"percent", 40.0}, {"resets_at", "2025-02-06T00:00:00Z"}, {"window_minutes", 10080}}})));

  // A newest rollout without any record says so rather than reaching back.
  put(home_ / ".codex/sessions/2025/02/02/rollout-c.jsonl", "{\"type\":\"session_meta\"}\n");
  fs::last_write_time(home_ / ".codex/sessions/2025/02/02/rollout-c.jsonl", fs::last_write_time(newest) + std::chrono::hours(1));
  Json later = daemon_modes::usage(env_)["agents"]["codex"];
  EXPECT_EQ(later["source"], "none");
  EXPECT_EQ(later["windows"], Json::array());
}

}  // namespace
}  // namespace daemon_test

// The account folder commands through the zebk-ipc harness, in a temporary
// HOME with a default Claude folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "testing/ipc_client.h"

using namespace zk_test;
namespace fs = std::filesystem;

namespace {

// Gives "" for a file that can't be opened, so absence has to be checked separately.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& s, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the mode is set. The chmod is needed because the umask would otherwise shape the mode.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  // Does not follow links: for a link this is the mode of the link itself. A missing path gives 0.
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A dangling link counts as existing here, whereas plain fs::exists would follow it and say no.
bool exists_no_follow(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// What a signed-in account folder holds: the CLI's credentials and its
// account address.
void sign_in(const fs::path& folder) {
  write(folder / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r"}})", 0600);
  write(folder / ".claude.json", R"({"oauthAccount":{"emailAddress":"me@example.com"}})");
}

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    // Resolves any links in the temporary path, so that paths built from home_ can be compared as
    // plain text with those the backend answers.
    home_ = fs::canonical(::mkdtemp(tmpl));
    def_ = home_ / ".claude";
    // No sessions folder is made in the default folder; the first test expects account creation to
    // add it.
    fs::create_directories(def_ / "projects/p1");
    write(def_ / "projects/p1/s.jsonl", "{}\n");
    write(def_ / "CLAUDE.md", "# notes\n");
    write(def_ / "settings.json", "{}");
    write(def_ / "history.jsonl", "");
    fs::create_directories(def_ / "agents");
    fs::create_directories(def_ / "hooks");
    fs::create_directory_symlink("/nonexistent/plugins", def_ / "plugins");  // a dangling link is still linked
    IpcClient::Options o;
    // Keeps the backend's home and trash inside the temporary folder.
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"SHELL", "/bin/bash"}};
    // An inherited CLAUDE_CONFIG_DIR would point away from the default folder built above.
    o.unset_env = {"CLAUDE_CONFIG_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    ipc_.emplace(std::move(o));
  }
  void TearDown() override {
    // The client goes first, so it is no longer using the folder when that is deleted.
    ipc_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) { return ipc_->call(cmd, args); }
  // The error text, or "" when the call succeeded.
  std::string error_of(const Json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : ""; }
  std::string create(const std::string& name) {
    // Folds both outcomes into one text, the new folder's path or "ERR " and the message, so a
    // single comparison checks either.
    Json a = call("create_account_dir", {{"name", name}});
    return a.contains("ok") ? a["ok"].get<std::string>() : "ERR " + error_of(a);
  }
  std::vector<std::string> listed() {
    // Keeps the order of the answer, so comparing with a vector checks the sorting as well.
    Json a = call("list_account_dirs");
    std::vector<std::string> out;
    for (const auto& row : a["ok"]) out.push_back(row["configDir"].get<std::string>() + "=" + row["alias"].get<std::string>());
    return out;
  }
  std::string folder(const std::string& suffix) const { return (home_ / (".claude-" + suffix)).string(); }
  fs::path trash() const { return home_ / ".local/share/Trash"; }

  fs::path home_, def_;
  std::optional<IpcClient> ipc_;
};

}  // namespace

TEST_F(Accounts, CreateChecksTheNameAndLinksTheDefaultFolder) {
  // numStartups is there to be left behind: only the mcpServers part may reach a new account's
  // file.
  write(home_ / ".claude.json", R"({"numStartups":3,"mcpServers":{"zeb":{"command":"node","args":["x.js"]}}})");
  struct Case {
    std::string name;
    std::string error;  // "" when it succeeds
  };
  const std::string twenty(20, 'z');
  // The order matters: the last case is refused because an earlier one has already created "a".
  // Lengths 20 and 21 sit on either side of the limit.
  std::vector<Case> cases = {
      {"Work", "이름은 영소문자·숫자·-만 쓸 수 있습니다"},
      {"a_b", "이름은 영소문자·숫자·-만 쓸 수 있습니다"},
      {"é", "이름은 영소문자·숫자·-만 쓸 수 있습니다"},
      {"-x", "이름은 -로 시작하거나 끝날 수 없습니다"},
      {"x-", "이름은 -로 시작하거나 끝날 수 없습니다"},
      {"company-worker", "예약된 이름입니다"},
      {std::string(21, 'a'), "이름은 1~20자여야 합니다"},
      {"", "이름은 1~20자여야 합니다"},
      {"a", ""},
      {twenty, ""},
      {"a", "이미 있는 계정 폴더입니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = create(c.name);
    if (c.error.empty()) EXPECT_EQ(got, folder(c.name));
    else EXPECT_EQ(got, "ERR " + c.error);
  }
  // A refused name must not leave a folder behind.
  EXPECT_FALSE(exists_no_follow(folder("Work")));

  const fs::path made = folder("a");
  // Masks out the owner's bits: 0700 gives 0, while 0755 would give 055 and fail.
  EXPECT_EQ(mode_of(made) & 0077, 0u) << "only its owner may enter a new account folder";
  for (const char* shared : {"projects", "sessions"}) {
    EXPECT_TRUE(fs::is_symlink(made / shared)) << shared;
    // read_symlink gives the stored target without resolving it, so the link must hold the default
    // folder's full path.
    EXPECT_EQ(fs::read_symlink(made / shared), def_ / shared) << shared;
  }
  EXPECT_TRUE(fs::is_directory(def_ / "sessions")) << "the shared sessions folder is made when missing";
  // These all exist in the default folder from SetUp, as files, folders or the dangling plugins
  // link.
  for (const char* entry : {"CLAUDE.md", "settings.json", "agents", "hooks", "plugins", "history.jsonl"}) {
    EXPECT_TRUE(fs::is_symlink(made / entry)) << entry;
    EXPECT_EQ(fs::read_symlink(made / entry), def_ / entry) << entry;
  }
  for (const char* entry : {"settings.local.json", "commands", "skills", "file-history", "shell-snapshots", "tasks"})
    EXPECT_FALSE(exists_no_follow(made / entry)) << "missing in the default folder, so not linked: " << entry;
  // Compared byte for byte: two-space indentation, no final line feed, and no numStartups.
  EXPECT_EQ(read(made / ".claude.json"), "{\n  \"mcpServers\": {\n    \"zeb\": {\n      \"command\": \"node\",\n"
                                         "      \"args\": [\n        \"x.js\"\n      ]\n    }\n  }\n}");
  EXPECT_EQ(mode_of(made / ".claude.json"), 0600u);

  // No seed without a non-empty MCP server list.
  int n = 0;
  // Covers a missing key, an empty object, an array in place of an object, and text that is not
  // JSON.
  for (const std::string config : {R"({"numStartups":3})", R"({"mcpServers":{}})", R"({"mcpServers":[1]})", "not json"}) {
    SCOPED_TRACE(config);
    write(home_ / ".claude.json", config);
    // Each round needs a new name, since an existing folder would be refused before the seed
    // matters.
    std::string name = "seed" + std::to_string(++n);
    ASSERT_EQ(create(name), folder(name));
    EXPECT_FALSE(exists_no_follow(fs::path(folder(name)) / ".claude.json"));
  }
}

TEST_F(Accounts, OnlySharedFoldersNotSignedInAreListedAndRemovable) {
  EXPECT_TRUE(listed().empty());
  // Created in reverse order, so the listing below shows that the answer is sorted and does not
  // follow creation.
  ASSERT_EQ(create("b"), folder("b"));
  ASSERT_EQ(create("a"), folder("a"));
  // A folder of its own history, one that links elsewhere, a plain file, and
  // the company worker's folder.
  fs::create_directories(home_ / ".claude-plain/projects");
  fs::create_directories(home_ / ".claude-elsewhere");
  fs::create_directories(home_ / "other/projects");
  // Has a projects link like a real account folder, but its target is not the default folder's
  // projects.
  fs::create_directory_symlink(home_ / "other/projects", home_ / ".claude-elsewhere/projects");
  write(home_ / ".claude-file", "x");
  fs::create_directories(home_ / ".claude-company-worker");
  // Its link is the right one, so only its reserved name can keep it out of the list.
  fs::create_directory_symlink(def_ / "projects", home_ / ".claude-company-worker/projects");

  // Without a stored alias, the part of the folder name after ".claude-" is shown.
  EXPECT_EQ(listed(), (std::vector<std::string>{folder("a") + "=a", folder("b") + "=b"}));

  for (const char* name : {"plain", "elsewhere"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", folder(name)}})),
              "Claude 계정 폴더가 아닙니다(projects 공유 링크 없음)");
    // A refusal must leave the folder where it was.
    EXPECT_TRUE(fs::is_directory(folder(name)));
  }
  // The reserved folder and the default folder each have a message of their own, apart from the
  // missing-link one.
  EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", folder("company-worker")}})),
            "회사 계정 폴더는 여기서 삭제할 수 없습니다");
  EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", def_.string()}})), "기본 계정 폴더는 삭제할 수 없습니다");

  // Signed in: no longer listed once the cache is dropped, and not removable.
  sign_in(folder("a"));
  ASSERT_TRUE(call("invalidate_account_cache").contains("ok"));
  EXPECT_EQ(listed(), (std::vector<std::string>{folder("b") + "=b"}));
  EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", folder("a")}})),
            "아직 로그인된 계정입니다. 먼저 로그아웃하세요");
  EXPECT_TRUE(fs::is_directory(folder("a")));
}

TEST_F(Accounts, AliasesAreCheckedAndWrittenSortedWithoutAFinalLineFeed) {
  ASSERT_EQ(create("w"), folder("w"));
  const fs::path file = home_ / ".zeb-korvane/account-aliases.json";
  // Gives the error text, or "" when the alias was stored or removed.
  auto set = [&](const std::string& dir, const std::string& alias) {
    return error_of(call("set_account_alias", {{"configDir", dir}, {"alias", alias}}));
  };
  // Each of these syllables takes three bytes in UTF-8, so 72 bytes must pass: the limit counts
  // characters.
  const std::string a24 = "가나다라마바사아자차카타파하가나다라마바사아자차";  // 24 characters
  struct Case {
    std::string dir, alias, error;
  };
  // Outer spaces are trimmed, but a line feed at the end is refused, not trimmed away. The bytes
  // C2 85 are U+0085, a control character beyond ASCII; the literal is split there because the b
  // after it would be read as another hex digit.
  std::vector<Case> cases = {
      {folder("w"), "  일 ", ""},
      {folder("x"), a24, ""},  // the folder need not exist
      {folder("y"), a24 + "!", "별칭은 24자 이하여야 합니다"},
      {folder("y"), "a\tb", "별칭에 제어문자를 넣을 수 없습니다"},
      {folder("y"), "ab\n", "별칭에 제어문자를 넣을 수 없습니다"},
      {folder("y"), "a\xC2\x85" "b", "별칭에 제어문자를 넣을 수 없습니다"},
      {def_.string(), "main", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(set(c.dir, c.alias), c.error);
  }
  // The default folder was set last but comes first, so keys are sorted, not kept in order of
  // writing. The refused folder y has left no entry.
  EXPECT_EQ(read(file), "{\n  \"" + def_.string() + "\": \"main\",\n  \"" + folder("w") + "\": \"일\",\n  \"" +
                            folder("x") + "\": \"" + a24 + "\"\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  // Storing an alias does not make a folder listed: x does not exist, and the default folder is
  // not an account of this list.
  EXPECT_EQ(listed(), (std::vector<std::string>{folder("w") + "=일"}));

  // Blank removes the entry; removing an absent one is no error.
  EXPECT_EQ(set(folder("x"), "  "), "");
  EXPECT_EQ(set(folder("never"), ""), "");
  // Only x has gone; the other two entries stay as they were.
  EXPECT_EQ(read(file), "{\n  \"" + def_.string() + "\": \"main\",\n  \"" + folder("w") + "\": \"일\"\n}");

  // A file that is not a JSON object is never overwritten.
  for (const std::string bad : {"[1,2]", "{\"a\":", "", "\"text\""}) {
    SCOPED_TRACE(bad);
    write(file, bad, 0600);
    EXPECT_EQ(set(folder("w"), "new"), "account-aliases.json 형식이 올바르지 않아 덮어쓰지 않았습니다");
    // Removing an alias would also rewrite the file, so it is refused in the same way.
    EXPECT_EQ(set(folder("w"), ""), "account-aliases.json 형식이 올바르지 않아 덮어쓰지 않았습니다");
    EXPECT_EQ(read(file), bad);
    EXPECT_EQ(listed(), (std::vector<std::string>{folder("w") + "=w"})) << "an unreadable alias file gives no aliases";
  }
  // Looks through the whole folder after successful and refused writes alike.
  for (auto& e : fs::directory_iterator(home_ / ".zeb-korvane"))
    EXPECT_EQ(e.path().filename().string().find(".account-aliases.json.tmp"), std::string::npos)
        << "no temporary file is left behind";
}

TEST_F(Accounts, FolderPathsMustNameAnAccountFolderInTheHomeFolder) {
  // Three links to tell apart: one to a folder inside the home folder, one to a folder outside it,
  // and one whose target is missing.
  fs::create_directories(home_ / "inside");
  fs::create_directory_symlink(home_ / "inside", home_ / ".claude-in");
  fs::create_directory_symlink("/tmp", home_ / ".claude-out");
  fs::create_directory_symlink(home_ / "missing", home_ / ".claude-dangling");
  const std::string h = home_.string();
  struct Case {
    std::string dir;
    std::string error;  // "" when accepted
  };
  // The second path leads back into the home folder and is refused all the same, so ".." is not
  // resolved. Doubled slashes, "." and a trailing slash are accepted. A bare ".claude-" lacks a
  // name, and ".claudex" lacks the hyphen.
  std::vector<Case> cases = {
      {h + "/../x/.claude-x", "계정 폴더 경로가 올바르지 않습니다"},
      {h + "/../" + home_.filename().string() + "/.claude-x", "계정 폴더 경로가 올바르지 않습니다"},
      {h + "//./.claude-x/", ""},
      {h + "/.claude", ""},
      {h + "/.claude-in", ""},
      {h + "/.claude-out", "계정 폴더가 홈 밖을 가리키는 심링크입니다"},
      {h + "/.claude-dangling", "계정 폴더 경로가 올바르지 않습니다"},
      {h + "/.claude-", "계정 폴더 경로가 올바르지 않습니다"},
      {h + "/.claudex", "계정 폴더 경로가 올바르지 않습니다"},
      {h + "/sub/.claude-x", "계정 폴더 경로가 올바르지 않습니다"},
      {"/etc/.claude-x", "계정 폴더 경로가 올바르지 않습니다"},
      {".claude-x", "계정 폴더 경로가 올바르지 않습니다"},
      {"", "계정 폴더 경로가 올바르지 않습니다"},
      {"/", "계정 폴더 경로가 올바르지 않습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(error_of(call("set_account_alias", {{"configDir", c.dir}, {"alias", "n"}})), c.error);
  }
  // The path accepted as "//./.claude-x/" must be stored in its plain form, or one folder could
  // have several keys.
  Json aliases = Json::parse(read(home_ / ".zeb-korvane/account-aliases.json"));
  EXPECT_TRUE(aliases.contains(h + "/.claude-x")) << aliases.dump();
  // One entry for each accepted case: .claude-x, .claude and .claude-in.
  EXPECT_EQ(aliases.size(), 3u) << aliases.dump();
  // A NUL byte inside the text.
  Json nul = call("set_account_alias", {{"configDir", h + std::string("/.claude-\0x", 11)}, {"alias", "n"}});
  // The explicit length of 11 keeps the NUL and the x after it; built from a plain C string, the
  // path would end at "/.claude-".
  EXPECT_EQ(error_of(nul), "계정 폴더 경로가 올바르지 않습니다");
}

TEST_F(Accounts, RemovalRefusesFoldersInUseAndMovesTheRestToTheTrash) {
  ASSERT_EQ(create("x"), folder("x"));
  ASSERT_EQ(create("r"), folder("r"));
  fs::create_directory_symlink(folder("r"), folder("l"));  // .claude-l leads to .claude-r
  // Marks the folder, so that its content can be recognised in the trash.
  write(fs::path(folder("x")) / "own.txt", "mine");
  ASSERT_EQ(error_of(call("set_account_alias", {{"configDir", folder("x")}, {"alias", "일"}})), "");
  ASSERT_EQ(error_of(call("set_account_alias", {{"configDir", folder("r")}, {"alias", "keep"}})), "");

  const std::string in_use = "이 계정을 쓰는 터미널 탭이 열려 있습니다. 탭을 닫은 뒤 다시 시도하세요";
  // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this lambda, not
  // the test.
  auto open = [&](const std::string& id, const std::string& dir) {
    Json a = call("term_open", {{"id", id}, {"cwd", home_.string()}, {"cols", 80}, {"rows", 24}, {"restore", false},
                                {"claudeConfigDir", dir}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
  };
  open("t1", folder("x"));
  EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", folder("x")}})), in_use);
  // A tab on the folder a link leads to blocks the link's removal.
  open("t2", folder("r"));
  EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", folder("l")}})), in_use);
  // Both tabs have to be closed, since t1 blocks x and t2 blocks the link that leads to r.
  ASSERT_TRUE(call("term_close", {{"id", "t1"}}).contains("ok"));
  ASSERT_TRUE(call("term_close", {{"id", "t2"}}).contains("ok"));

  // Taken before the call, as a lower bound for the time in the trashed folder's name.
  const auto before = std::chrono::system_clock::now();
  Json a = call("remove_account_dir", {{"configDir", folder("x")}});
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  const fs::path trashed = a["ok"].get<std::string>();
  // SetUp points XDG_DATA_HOME into the temporary home, so the trash is found there.
  EXPECT_EQ(trashed.parent_path(), trash() / "files");
  std::smatch m;
  std::string name = trashed.filename().string();
  // The leading dot is dropped and a number added: .claude-x becomes claude-x-<milliseconds since
  // the epoch>.
  ASSERT_TRUE(std::regex_match(name, m, std::regex("claude-x-([0-9]+)"))) << name;
  auto ms = std::stoll(m[1]);
  // Allows the name's time to lie up to one second before the reading above.
  EXPECT_GE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count() - 1000);
  EXPECT_FALSE(exists_no_follow(folder("x")));
  EXPECT_EQ(read(trashed / "own.txt"), "mine");
  EXPECT_EQ(fs::read_symlink(trashed / "projects"), def_ / "projects") << "links move unchanged";
  // Removal must move the links themselves and never reach through them into the default folder.
  EXPECT_TRUE(fs::exists(def_ / "projects/p1/s.jsonl")) << "what the links pointed to stays";

  // The info file carries the trashed item's new name plus ".trashinfo", and its Path line holds
  // the place the folder came from.
  std::string info = read(trash() / "info" / (name + ".trashinfo"));
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + folder("x") +
                                                "\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
      << info;
  Json aliases = Json::parse(read(home_ / ".zeb-korvane/account-aliases.json"));
  EXPECT_FALSE(aliases.contains(folder("x"))) << "the removed folder's alias is dropped";
  // Dropping one alias must leave the others in the file.
  EXPECT_EQ(aliases[folder("r")], "keep");

  // Removing the link moves the link, not the folder it leads to.
  a = call("remove_account_dir", {{"configDir", folder("l")}});
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  // is_symlink looks at the trashed item itself, so a moved copy of the target folder would fail
  // here.
  EXPECT_TRUE(fs::is_symlink(a["ok"].get<std::string>()));
  EXPECT_TRUE(fs::is_directory(folder("r")));

  // A folder that does not exist gets the same message as one without the shared projects link.
  EXPECT_EQ(error_of(call("remove_account_dir", {{"configDir", folder("gone")}})),
            "Claude 계정 폴더가 아닙니다(projects 공유 링크 없음)");
}

TEST_F(Accounts, FailoverLogAnswersNullAndTheCacheCanBeDropped) {
  // A bare line feed, an empty text, an ordinary line and one of 300 characters all have to be
  // answered with null, not with an error.
  for (const std::string& line : std::vector<std::string>{"\n", "", "decide tab=1 -> work", std::string(300, 'x')}) {
    Json a = call("account_failover_log", {{"line", line}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_TRUE(a["ok"].is_null());
  }
  Json a = call("invalidate_account_cache");
  ASSERT_TRUE(a.contains("ok"));
  EXPECT_TRUE(a["ok"].is_null());
  // Another page's call is refused before anything is done.
  a = ipc_->call("create_account_dir", {{"name", "evil"}}, std::string("https://example.com/"));
  EXPECT_TRUE(a.contains("err"));
  EXPECT_FALSE(exists_no_follow(folder("evil")));
}

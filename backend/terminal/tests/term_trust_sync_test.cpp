/*
 * Checks how trust for a project folder, accepted in one account's JSON config, is carried into
 * the config of the account a tab uses. The fixture builds a throwaway home folder and points HOME
 * at it, because sync is handed an account folder and a working folder but no home. Tests write
 * config files with put, call sync, then compare its bool result with the bytes or parsed JSON
 * left on disk. HOME is shared by the whole process, so SetUp must run before a test body and
 * TearDown after it, and the table test repeats that pair between its rows.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "terminal/trust_sync.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened yields an empty string, the same as an empty file, so callers that
// care about the difference must also ask whether the file exists.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces each ${ROOT} marker (7 characters, hence the 7 in replace) with the temporary home. The
// search restarts at the beginning each time, so root must not itself contain the marker or the
// loop would not end. The check is an EXPECT because ASSERT macros can't be used in a function
// that returns a value.
std::string fixture(const std::string& name, const std::string& root) {
  std::string text = read(zk_test::source_path("backend/terminal/tests/fixtures/trust") / name);
  EXPECT_FALSE(text.empty()) << "missing fixture " << name;
  for (size_t at; (at = text.find("${ROOT}")) != std::string::npos;) text.replace(at, 7, root);
  return text;
}

// Both arguments are pasted in unescaped. That lets value be any JSON text, such as true or the
// quoted string "true", but folder must hold no quotes or backslashes.
std::string trusting(const std::string& folder, const std::string& value = "true") {
  return R"({"projects":{")" + folder + R"(":{"hasTrustDialogAccepted":)" + value + "}}}";
}

class TrustSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char t[] = "/tmp/zk.XXXXXX";
    // The canonical form matters where /tmp is itself a link: the tests expect resolved paths as
    // the written keys, and an unresolved home_ would not match them.
    home_ = fs::canonical(::mkdtemp(t)).string();
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes HOME.
    old_home_ = ::getenv("HOME") ? std::optional<std::string>(::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
    for (const char* d : {".claude", ".claude-work", ".claude-team", "proj/sub", "elsewhere"})
      fs::create_directories(fs::path(home_) / d);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    fs::remove_all(home_);
  }
  // The parent folder must already exist, since ofstream creates none. The temporary stream closes
  // at the end of the statement, so the text is on disk before the next call reads it.
  void put(const std::string& rel, const std::string& text) {
    std::ofstream(fs::path(home_) / rel, std::ios::binary) << text;
  }
  std::string get(const std::string& rel) { return read(fs::path(home_) / rel); }
  // Lists the direct children of dir whose name contains the temporary-file marker; an empty
  // result shows that sync left no half-finished file behind.
  std::vector<std::string> temp_leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(fs::path(home_) / dir))
      if (e.path().filename().string().find(".zeb-trust-") != std::string::npos) out.push_back(e.path());
    return out;
  }
  std::string home_;
  std::optional<std::string> old_home_;
};

}  // namespace

TEST_F(TrustSync, CopiesTrustIntoTheTabAccountKeepingEverythingElseSorted) {
  put(".claude.json", fixture("default.claude.json", home_));
  // Starts with a mode wider than the expected one, so the 0600 check below proves that the
  // rewrite narrowed it.
  put(".claude-work/.claude.json", fixture("work.claude.json", home_));
  ::chmod((home_ + "/.claude-work/.claude.json").c_str(), 0644);
  EXPECT_TRUE(trust_sync::sync(home_ + "/.claude-work", home_ + "/proj"));
  // A byte comparison, so member order and indentation count as well as the values.
  EXPECT_EQ(get(".claude-work/.claude.json"), fixture("work.expected.json", home_));
  struct stat st;
  ASSERT_EQ(::stat((home_ + "/.claude-work/.claude.json").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(temp_leftovers(".claude-work").empty());
  // The other account's file is only read.
  EXPECT_EQ(get(".claude.json"), fixture("default.claude.json", home_));
  // A second open finds the folder trusted and writes nothing.
  EXPECT_FALSE(trust_sync::sync(home_ + "/.claude-work", home_ + "/proj"));
}

// Runs each row in a fresh home: lay out the files, sync once, then check either that the
// account's own file is untouched or that exactly one project was added.
TEST_F(TrustSync, Cases) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // relative to HOME; "@link:target" makes a symbolic link
    std::string account;                       // relative to HOME
    std::string cwd;                           // "/" or relative to HOME
    std::string own;                           // the account's config file, relative to HOME
    std::optional<std::string> key;            // the member expected to be written; nothing: file unchanged
  };
  // The rows embed the home path, which changes with each SetUp, so they are built by a function
  // and not stored once.
  auto make_cases = [](const std::string& H) {
  return std::vector<Case>{
      {"a folder above is trusted elsewhere: the tab folder itself is written",
       {{".claude.json", trusting(H)}, {".claude-work/.claude.json", "{}"}},
       ".claude-work", "proj/sub", ".claude-work/.claude.json", H + "/proj/sub"},
      {"already trusted above for this account",
       {{".claude.json", trusting(H + "/proj/sub")}, {".claude-work/.claude.json", trusting(H)}},
       ".claude-work", "proj/sub", ".claude-work/.claude.json", std::nullopt},
      {"the account has no config file yet",
       {{".claude.json", trusting(H + "/proj")}},
       ".claude-work", "proj", ".claude-work/.claude.json", std::nullopt},
      {"a string \"true\" does not count",
       {{".claude.json", trusting(H + "/proj", "\"true\"")}, {".claude-work/.claude.json", "{}"}},
       ".claude-work", "proj", ".claude-work/.claude.json", std::nullopt},
      {"the root folder is never synced",
       {{".claude.json", R"({"projects":{"/":{"hasTrustDialogAccepted":true}}})"}, {".claude-work/.claude.json", "{}"}},
       ".claude-work", "/", ".claude-work/.claude.json", std::nullopt},
      {"~/.claude/.claude.json is another account's file for a non-default account",
       {{".claude/.claude.json", trusting(H + "/proj")}, {".claude-work/.claude.json", "{}"}},
       ".claude-work", "proj", ".claude-work/.claude.json", H + "/proj"},
      {"the default account is written in ~/.claude.json from a named account",
       {{".claude-team/.claude.json", trusting(H + "/proj")}, {".claude.json", R"({"userID":"u"})"}},
       ".claude", "proj", ".claude.json", H + "/proj"},
      {"~/.claude/.claude.json is read for the default account too",
       {{".claude/.claude.json", trusting(H + "/proj")}, {".claude.json", R"({"userID":"u"})"}},
       ".claude", "proj", ".claude.json", H + "/proj"},
      {"a link's own spelling is recognised; the canonical path is written",
       {{"via", "@link:" + H + "/proj"}, {".claude.json", trusting(H + "/via")}, {".claude-work/.claude.json", "{}"}},
       ".claude-work", "via", ".claude-work/.claude.json", H + "/proj"},
      {"projects that is not an object is left alone",
       {{".claude.json", trusting(H + "/proj")}, {".claude-work/.claude.json", R"({"projects":[]})"}},
       ".claude-work", "proj", ".claude-work/.claude.json", std::nullopt},
      {"a member that is not an object is left alone",
       {{".claude.json", trusting(H + "/proj")}, {".claude-work/.claude.json", R"({"projects":{")" + H + R"(/proj":7}})"}},
       ".claude-work", "proj", ".claude-work/.claude.json", std::nullopt},
      {"a config file that is not an object is never rewritten",
       {{".claude.json", trusting(H + "/proj")}, {".claude-work/.claude.json", "[1,2]"}},
       ".claude-work", "proj", ".claude-work/.claude.json", std::nullopt},
      {"malformed other files are skipped",
       {{".claude.json", "{not json"}, {".claude-team/.claude.json", trusting(H + "/proj")},
        {".claude-work/.claude.json", "{}"}},
       ".claude-work", "proj", ".claude-work/.claude.json", H + "/proj"},
      {"folders that merely look like accounts are not read",
       {{".claudex/.claude.json", trusting(H + "/proj")}, {".claude-work/.claude.json", "{}"}},
       ".claude-work", "proj", ".claude-work/.claude.json", std::nullopt},
  };
  };
  // This first build serves just to count the rows; the loop builds them again with the current
  // home.
  size_t n = make_cases(home_).size();
  for (size_t i = 0; i < n; ++i) {
    // Row 0 uses the home the framework already set up, and the framework's own TearDown removes
    // the last one. TearDown has to come before SetUp here, or old_home_ would record the
    // temporary HOME instead of the real one.
    if (i > 0) {
      TearDown();
      SetUp();
    }
    // Needed by the lookalike row, because put can't create the folder.
    fs::create_directories(home_ + "/.claudex");
    Case c = make_cases(home_)[i];
    SCOPED_TRACE(c.name);
    for (const auto& [rel, text] : c.files) {
      // rfind with position 0 is a starts-with test; substr(6) then drops the 6 characters of
      // "@link:" and leaves the link's target.
      if (text.rfind("@link:", 0) == 0) fs::create_directory_symlink(text.substr(6), fs::path(home_) / rel);
      else put(rel, text);
    }
    std::string before = get(c.own);
    // Kept apart from before, which is empty both for a missing file and for an empty one. The row
    // without a config file relies on this to show that sync doesn't create it.
    bool had_file = fs::exists(fs::path(home_) / c.own);
    std::string cwd = c.cwd == "/" ? "/" : home_ + "/" + c.cwd;
    bool wrote = trust_sync::sync(fs::path(home_) / c.account, cwd);
    EXPECT_EQ(wrote, c.key.has_value());
    if (!c.key) {
      EXPECT_EQ(fs::exists(fs::path(home_) / c.own), had_file);
      EXPECT_EQ(get(c.own), before);
      continue;
    }
    auto after = trust_sync::read_json(fs::path(home_) / c.own);
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE((*after)["projects"].contains(*c.key)) << get(c.own);
    EXPECT_EQ((*after)["projects"][*c.key]["hasTrustDialogAccepted"], true);
    // The target has no projects in any row that expects a write, so one entry means the tab's
    // folder alone was added, not the trusted parent as well.
    EXPECT_EQ((*after)["projects"].size(), 1u) << get(c.own);
    // Parsing the old text requires valid JSON, which holds because the rows expecting a write
    // start from an object.
    auto before_json = trust_sync::Json::parse(before);
    for (auto& [k, v] : before_json.items()) {
      if (k == "projects") continue;
      EXPECT_EQ((*after)[k], v) << "other members are kept";
    }
  }
}

// The callback changes the target in the middle of a sync. The sync must then give up, report
// false and remove its temporary file.
TEST_F(TrustSync, ConcurrentChangeByAnotherProgramWins) {
  put(".claude.json", trusting(home_ + "/proj"));
  put(".claude-work/.claude.json", R"({"numStartups":1})");
  const std::string cli_write = R"({"numStartups":2,"projects":{}})";
  bool hook_ran = false;
  bool wrote = trust_sync::sync(home_ + "/.claude-work", home_ + "/proj", [&] {
    hook_ran = true;
    // The CLI rewrites its file while ours is ready but not yet in place.
    put(".claude-work/.claude.json", cli_write);
  });
  EXPECT_TRUE(hook_ran);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(get(".claude-work/.claude.json"), cli_write) << "the other program's write must survive";
  EXPECT_TRUE(temp_leftovers(".claude-work").empty());

  // Without interference the same sync goes through.
  EXPECT_TRUE(trust_sync::sync(home_ + "/.claude-work", home_ + "/proj"));
  // Pins the exact output: two-space indentation, no final newline, and numStartups 2, which comes
  // from the other program's write and not from the 1 the test began with.
  EXPECT_EQ(get(".claude-work/.claude.json"),
            "{\n  \"numStartups\": 2,\n  \"projects\": {\n    \"" + home_ +
                "/proj\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
}

// With HOME reached through a link the tab's account folder arrives
// resolved; it is still the default account, whose file is ~/.claude.json.
TEST_F(TrustSync, AHomeThroughALinkWritesTheDefaultAccountsOwnFile) {
  // The link lies beside the home folder, not inside it, so TearDown would not delete it; the test
  // removes it at the end.
  const fs::path link = home_ + "-link";
  fs::create_directory_symlink(home_, link);
  ::setenv("HOME", link.c_str(), 1);
  // The two spellings of home must be seen as the same folder, and the result keeps the spelling
  // passed as home.
  EXPECT_EQ(trust_sync::config_file(link, fs::path(home_) / ".claude"), link / ".claude.json");
  put(".claude.json", "{\"numStartups\": 1}");
  put(".claude-work/.claude.json", trusting(home_ + "/proj"));
  EXPECT_TRUE(trust_sync::sync(fs::path(home_) / ".claude", home_ + "/proj"));
  EXPECT_NE(get(".claude.json").find("hasTrustDialogAccepted"), std::string::npos) << get(".claude.json");
  EXPECT_FALSE(fs::exists(fs::path(home_) / ".claude/.claude.json")) << "not a file of another account";
  fs::remove(link);
}

TEST_F(TrustSync, Helpers) {
  fs::path h = home_;
  EXPECT_EQ(trust_sync::config_file(h, h / ".claude"), h / ".claude.json");
  // A trailing slash must not turn the default account into a named one.
  EXPECT_EQ(trust_sync::config_file(h, h / ".claude/"), h / ".claude.json");
  EXPECT_EQ(trust_sync::config_file(h, h / ".claude-work"), h / ".claude-work/.claude.json");

  // A bare file name has no parent folder, so the write is refused with an error result.
  auto write = trust_sync::write_atomic("relative-without-parent", trust_sync::Json::object());
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), "부모 폴더 없음");

  fs::create_directory_symlink(h / "proj", h / "link");
  auto levels = terminal::cwd_aliases(home_ + "/link/sub/");
  // Three levels run from sub up to home, plus home's ancestors without the root. For a home like
  // /tmp/zk.abc with 2 slashes that is 3 + 2 - 1 = 4, the last being /tmp.
  ASSERT_EQ(levels.size(), 3u + std::count(home_.begin(), home_.end(), '/') - 1);
  // Each level lists the resolved path first and then the spelling as given, trailing slash
  // included. Where both agree, as for home_ below, the path appears once.
  EXPECT_EQ(levels[0], (std::vector<std::string>{home_ + "/proj/sub", home_ + "/link/sub/"}));
  EXPECT_EQ(levels[1], (std::vector<std::string>{home_ + "/proj", home_ + "/link"}));
  EXPECT_EQ(levels[2], (std::vector<std::string>{home_}));
  // A backslash adds a second spelling with forward slashes; the folder need not exist.
  auto back = terminal::cwd_aliases(home_ + "/a\\b");
  EXPECT_EQ(back[0], (std::vector<std::string>{home_ + "/a\\b", home_ + "/a/b"}));
  EXPECT_TRUE(terminal::cwd_aliases("/").empty());
}

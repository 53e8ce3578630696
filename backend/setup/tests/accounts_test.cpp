// The account folder helpers called directly, with the terminal workspace's
// real services, in a temporary HOME.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "setup/accounts.h"
#include "terminal/claude_profiles.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string instead of throwing, so a
// lost target shows up as a failed comparison with its expected text.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of its statement, so the text is on disk
// before the helper under test runs. Parent folders are made as needed, and an existing file is
// replaced.
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

class AccountHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal. The canonical form has no symlinks in it, which lets tests compare it with returned
    // paths as plain text.
    char t[] = "/tmp/zk.XXXXXX";
    home_ = fs::canonical(::mkdtemp(t));
    // Each value is saved before it is changed. An unset variable is kept as nullopt, so that
    // TearDown can unset it again rather than leave it set to an empty string.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* v = ::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    def_ = home_ / ".claude";
    fs::create_directories(def_ / "projects");
    // Taken after the environment is changed, so anything it reads from there already sees the
    // temporary home.
    s_ = terminal::account_services();
  }
  void TearDown() override {
    // The injected link failure lives outside the fixture and would carry over into the next test.
    // Resetting it here also covers a test that an ASSERT ended early.
    accounts::testing::fail_link_at("");
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(home_);
  }
  fs::path home_, def_;
  accounts::Services s_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// Undoing a half-made account folder must remove the links themselves and never follow them, so
// the contents behind every link are read again after each failure. Two entries are tried, one a
// file and one a folder.
TEST_F(AccountHelpers, AFailedLinkLeavesNoFolderAndTouchesNoTarget) {
  write(def_ / "CLAUDE.md", "notes");
  write(def_ / "agents/a.md", "agent");
  write(def_ / "hooks/h.sh", "hook");
  write(def_ / "projects/p/s.jsonl", "session");
  write(home_ / ".claude.json", R"({"mcpServers":{"x":{}}})");
  for (const char* entry : {"CLAUDE.md", "hooks"}) {
    SCOPED_TRACE(entry);
    accounts::testing::fail_link_at(entry);
    auto r = accounts::create_account_dir(s_, "work");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string(entry) + " 연결 실패: " + std::strerror(EIO));
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing and fail the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".claude-work")));
    EXPECT_EQ(read(def_ / "CLAUDE.md"), "notes");
    EXPECT_EQ(read(def_ / "agents/a.md"), "agent");
    EXPECT_EQ(read(def_ / "hooks/h.sh"), "hook");
    EXPECT_EQ(read(def_ / "projects/p/s.jsonl"), "session");
  }
  accounts::testing::fail_link_at("");
  // The same name works straight after two failures, which shows that nothing left behind blocks a
  // second try.
  auto r = accounts::create_account_dir(s_, "work");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (home_ / ".claude-work").string());
}

TEST_F(AccountHelpers, HistorySharingFailureIsPassedOnAndUndone) {
  // The shared sessions folder cannot be made: a file is in its place.
  write(def_ / "sessions", "not a folder");
  auto r = accounts::create_account_dir(s_, "work");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::strerror(ENOTDIR)) << "the system's words, unchanged";
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".claude-work")));
  EXPECT_EQ(read(def_ / "sessions"), "not a folder");
}

// All threads change one alias file, so a read and write back that were not held under one lock
// would drop entries. Each thread uses its own folder names, such as .claude-t3-7, so 8 * 12 = 96
// entries must remain.
TEST_F(AccountHelpers, ConcurrentAliasChangesLoseNone) {
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string dir = (home_ / (".claude-t" + std::to_string(t) + "-" + std::to_string(i))).string();
        if (!accounts::set_account_alias(s_, dir, "alias " + std::to_string(i)).ok()) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto aliases = accounts::read_alias_file(home_);
  ASSERT_TRUE(aliases);
  EXPECT_EQ(aliases->size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(AccountHelpers, PoisonedAliasLockRefusesChanges) {
  accounts::ALIAS_LOCK.lock_ignore_poison().poison();
  fw::Status st = accounts::set_account_alias(s_, (home_ / ".claude-x").string(), "x");
  // Cleared before the assertions, because the lock is shared by the whole process and a failing
  // ASSERT returns at once, which would leave it poisoned for later tests.
  accounts::ALIAS_LOCK.clear_poison();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "별칭 저장 잠금 실패");
  EXPECT_FALSE(fs::exists(accounts::alias_file(home_)));
}

TEST_F(AccountHelpers, AliasFolderThatCannotBeMadeIsReported) {
  write(home_ / ".zeb-korvane", "a file where the folder belongs");
  fw::Status st = accounts::set_account_alias(s_, (home_ / ".claude-x").string(), "x");
  ASSERT_FALSE(st.ok());
  // rfind with position 0 matches at the start only, so this is a prefix test; the system's reason
  // after it is left open.
  EXPECT_EQ(st.error().rfind("별칭 폴더 생성 실패: ", 0), 0u) << st.error();
}

TEST_F(AccountHelpers, AliasFileThatCannotBeReadIsReportedAndKept) {
  fs::create_directories(accounts::alias_file(home_));  // a folder where the file belongs
  fw::Status st = accounts::set_account_alias(s_, (home_ / ".claude-x").string(), "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), std::string("별칭 파일 읽기 실패: ") + std::strerror(EISDIR));
  // The folder must still be there: a failed read may not end in a fresh file written over what
  // could not be read.
  EXPECT_TRUE(fs::is_directory(accounts::alias_file(home_)));
}

TEST_F(AccountHelpers, NoAbsoluteHomeFolder) {
  ::setenv("HOME", "relative/home", 1);
  // The path given for removal is absolute, yet the answer is still the home folder error, so a
  // usable HOME is required whatever the argument.
  for (auto r : {accounts::create_account_dir(s_, "x"), accounts::remove_account_dir(s_, "/x/.claude-x", {})}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "홈 폴더를 확인할 수 없습니다");
  }
  EXPECT_EQ(accounts::list_account_dirs(s_).error(), "홈 폴더를 확인할 수 없습니다");
}

TEST_F(AccountHelpers, FailoverLogLine) {
  struct Case {
    std::string line;
    std::optional<std::string> record;
  };
  std::string korean;
  for (int i = 0; i < 250; ++i) korean += "가";
  // Control characters turn into spaces and the ends are trimmed; a line with nothing left gives
  // no record. U+0085 is two bytes but one character, so it becomes one space. The limit is 240
  // characters without the prefix: 250 Korean characters of 3 bytes each are cut to 720 bytes, not
  // to 240.
  std::vector<Case> cases = {
      {"\n", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n\x7f", std::nullopt},
      {"decide tab=1 -> work", "account-failover: decide tab=1 -> work"},
      {"a\tb\nc\x1b[0m", "account-failover: a b c [0m"},
      {"  x\xC2\x85y  ", "account-failover: x y"},
      {std::string(300, 'x'), "account-failover: " + std::string(240, 'x')},
      {korean, "account-failover: " + korean.substr(0, 240 * 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(accounts::failover_log_record(c.line), c.record);
  }
}

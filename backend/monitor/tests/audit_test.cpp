/*
 * Checks the audit widget in three layers: parse_audit on plain text, audit_widget on parsed
 * results with a chosen clock, and collect_audit on real files. The file tests share a fixture
 * that points HOME at a fresh temporary folder and puts the old value back afterwards. HOME
 * belongs to the whole process, so these tests must not run side by side in threads.
 */
#include "monitor/audit.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fcntl.h>

#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using monitor::Level;

// Returns the first fact with this key, or null. The pointer leads into the item, so the item has
// to outlive it.
const monitor::Fact* fact(const monitor::Item& item, const std::string& key) {
  for (const auto& f : item.facts)
    if (f.key == key) return &f;
  return nullptr;
}

TEST(AuditParse, MarksCountTrimmedLinesOnly) {
  // Marks are given as UTF-8 bytes: a cross for failures, a middle dot for infos, a tick for
  // passes. A cross with no message adds nothing, ticks and unmarked lines are not counted, and a
  // repeated failure is kept twice.
  auto r = monitor::parse_audit(
      "\xE2\x9C\x97 backup stale\n\xC2\xB7 disk ok\n\xC2\xB7 certs ok\n\xE2\x9C\x93 dns ok\n"
      "\xE2\x9C\x97\n   \xE2\x9C\x97  indented fail  \r\nplain text\n\xE2\x9C\x97 backup stale");
  ASSERT_EQ(r.failures, (std::vector<std::string>{"backup stale", "indented fail", "backup stale"}));
  EXPECT_EQ(r.infos, 2u);

  std::string long_message;
  // The letters run in a cycle, so a cut that starts or ends in the wrong place changes the text.
  // The cross is followed directly by the message here, so no space is required.
  for (int i = 0; i < 300; ++i) long_message += static_cast<char>('a' + i % 26);
  auto cut = monitor::parse_audit("\xE2\x9C\x97" + long_message);
  ASSERT_EQ(cut.failures.size(), 1u);
  EXPECT_EQ(cut.failures[0], long_message.substr(0, 120));
  // The cut counts characters, not bytes.
  std::string korean;
  // Each character takes three bytes, so 120 of the 130 must leave 360 bytes; a cut by bytes would
  // leave fewer.
  for (int i = 0; i < 130; ++i) korean += "\xEA\xB0\x80";  // 가
  auto wide = monitor::parse_audit("\xE2\x9C\x97 " + korean);
  EXPECT_EQ(wide.failures.at(0).size(), 120u * 3);
}

TEST(AuditWidget, SummaryThenOneItemPerFailure) {
  const uint64_t now = 1'800'000'000;
  auto w = monitor::audit_widget(monitor::parse_audit("\xE2\x9C\x97 backup stale\n\xC2\xB7 disk ok\n"
                                                      "\xC2\xB7 certs ok\n\xE2\x9C\x97 backup stale\n"),
                                 now - 5400, "2026-03-02.txt", now);
  EXPECT_EQ(w.id, "audit");
  EXPECT_EQ(w.state, "ok");
  EXPECT_EQ(w.level, Level::danger);
  // One summary plus two failures. The two equal messages are not merged.
  ASSERT_EQ(w.items.size(), 3u);
  const auto& s = w.items[0];
  EXPECT_EQ(s.id, "summary");
  ASSERT_EQ(s.facts.size(), 5u);
  std::vector<std::string> keys;
  for (const auto& f : s.facts) keys.push_back(f.key);
  // Compares the order of the facts too, not just which ones are present.
  EXPECT_EQ(keys, (std::vector<std::string>{"failures", "infos", "fileAge", "fileAt", "file"}));
  EXPECT_EQ(*fact(s, "failures")->value, 2);
  EXPECT_EQ(fact(s, "failures")->level, Level::danger);
  EXPECT_EQ(*fact(s, "infos")->value, 2);
  EXPECT_EQ(*fact(s, "fileAge")->value, 2);  // 1.5 h rounds away from zero
  EXPECT_EQ(fact(s, "fileAge")->unit, "h");
  EXPECT_EQ(*fact(s, "fileAt")->value, static_cast<double>(now - 5400));
  EXPECT_EQ(*fact(s, "file")->text, "2026-03-02.txt");
  for (size_t i = 1; i < 3; ++i) {
    // The id is built from the message, so equal failures share one id, and ids within this widget
    // are not unique.
    EXPECT_EQ(w.items[i].id, "fail:backup stale");
    EXPECT_EQ(w.items[i].label, "backup stale");
    EXPECT_EQ(w.items[i].level, Level::danger);
    ASSERT_EQ(w.items[i].facts.size(), 1u);
    EXPECT_EQ(*w.items[i].facts[0].text, "fail");
  }
}

TEST(AuditWidget, AgeLevels) {
  const uint64_t now = 1'800'000'000;
  // The limit is 36 hours exactly: at 36 the level is normal, and one second later it warns
  // although the shown age still rounds to 36. So the level must come from the exact age and not
  // from the rounded one.
  struct Case {
    uint64_t mtime;
    double age;
    Level level;
  } cases[] = {
      {now - 37 * 3600, 37, Level::warn},
      {now - 36 * 3600, 36, Level::normal},
      {now - 36 * 3600 - 1, 36, Level::warn},
      {now + 7200, 0, Level::normal},  // a clock ahead of ours
  };
  for (const auto& c : cases) {
    auto w = monitor::audit_widget({}, c.mtime, "2026-03-02.txt", now);
    const auto& s = w.items.at(0);
    EXPECT_EQ(*fact(s, "fileAge")->value, c.age) << c.mtime;
    EXPECT_EQ(fact(s, "fileAge")->level, c.level) << c.mtime;
    // With no failures parsed, the file's age alone sets the summary's level.
    EXPECT_EQ(s.level, c.level) << c.mtime;
    EXPECT_EQ(w.items.size(), 1u);
  }
}

// Members are public because the set-up functions in the problem table reach dir_ and write()
// through an AuditFolder reference.
class AuditFolder : public ::testing::Test {
 public:
  std::optional<std::string> saved_home_;
  fs::path home_, dir_;
  void SetUp() override {
    if (const char* h = getenv("HOME")) saved_home_ = h;
    char tmpl[] = "/tmp/zk.XXXXXX";
    // mkdtemp replaces the X letters in the array itself, which is why it is a writable array and
    // not a string literal.
    ASSERT_TRUE(mkdtemp(tmpl));
    home_ = tmpl;
    // Only the path is worked out here. The folder is not created, so a test can begin without
    // one.
    dir_ = home_ / ".zeb-korvane/infra-audit/status";
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // An unset HOME is restored as unset, not as an empty string.
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
    fs::remove_all(home_);
  }
  void write(const std::string& name, const std::string& body) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << body;
  }
};

// A machine without the folder has simply nothing to show: the state is empty and there is no
// error code.
TEST_F(AuditFolder, NoFolderIsAnEmptyWidget) {
  auto w = monitor::collect_audit(100);
  EXPECT_EQ(w.state, "empty");
  EXPECT_TRUE(w.items.empty());
  EXPECT_FALSE(w.code);
  // A plain file where the folder should be is the same as no folder.
  fs::create_directories(dir_.parent_path());
  std::ofstream(dir_) << "x";
  EXPECT_EQ(monitor::collect_audit(100).state, "empty");
}

TEST_F(AuditFolder, NewestNameIsRead) {
  write("2026-03-02.txt", "\xE2\x9C\x97 newest\n");
  write("2026-03-01.txt", "\xE2\x9C\x97 older\n");
  // This name and the next carry a later date than the good file, so a looser match on names would
  // pick them and fail the test.
  write("2026-3-3.txt", "\xE2\x9C\x97 bad name\n");
  write("2026-03-03.txt.bak", "\xE2\x9C\x97 bad name\n");
  write("notes.txt", "\xE2\x9C\x97 bad name\n");
  fs::create_directories(dir_ / "2026-03-04.tx");
  // The second entry is the modification time. Fixing it makes the age exactly one hour when the
  // clock passed in is 3600 seconds later.
  struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "2026-03-02.txt").c_str(), times, 0), 0);
  auto w = monitor::collect_audit(1'700'000'000 + 3600);
  EXPECT_EQ(w.state, "ok");
  ASSERT_EQ(w.items.size(), 2u);
  EXPECT_EQ(w.items[1].id, "fail:newest");
  EXPECT_EQ(*fact(w.items[0], "file")->text, "2026-03-02.txt");
  EXPECT_EQ(*fact(w.items[0], "fileAt")->value, 1'700'000'000.0);
  EXPECT_EQ(*fact(w.items[0], "fileAge")->value, 1.0);
}

// Where an older good report lies beside the bad one, it must not be used in its place: a problem
// with the newest name is reported, not hidden behind old results.
TEST_F(AuditFolder, ProblemsWithTheNewestReportAreNoFile) {
  struct Case {
    const char* what;
    std::function<void(AuditFolder&)> setup;
  } cases[] = {
      {"only other names",
       [](AuditFolder& f) {
         f.write("2026-3-2.txt", "x");
         f.write("notes.txt", "x");
         f.write("2026-03-02.txt.bak", "x");
       }},
      {"newest too large",
       [](AuditFolder& f) {
         f.write("2026-03-01.txt", "\xC2\xB7 ok\n");
         // 200 * 1024 is 204800 bytes, over the limit of 131072 that the end of this test reads
         // successfully.
         f.write("2026-03-02.txt", std::string(200 * 1024, 'a'));
       }},
      {"newest is a link",
       [](AuditFolder& f) {
         f.write("2026-03-01.txt", "\xC2\xB7 ok\n");
         // The link leads to a readable report in the same folder, so the refusal is for being a
         // link and not for its content.
         fs::create_symlink(f.dir_ / "2026-03-01.txt", f.dir_ / "2026-03-02.txt");
       }},
      {"newest is a folder",
       [](AuditFolder& f) {
         f.write("2026-03-01.txt", "\xC2\xB7 ok\n");
         fs::create_directories(f.dir_ / "2026-03-02.txt");
       }},
      {"not UTF-8", [](AuditFolder& f) { f.write("2026-03-02.txt", "\xC2\xB7 ok\n\xff\xfe\n"); }},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so each one starts without files.
    fs::remove_all(dir_);
    c.setup(*this);
    auto w = monitor::collect_audit(100);
    EXPECT_EQ(w.state, "unknown") << c.what;
    EXPECT_EQ(w.code, "no_file") << c.what;
    EXPECT_EQ(w.level, Level::unknown) << c.what;
    EXPECT_TRUE(w.items.empty()) << c.what;
  }
  // Exactly at the size limit is still read.
  fs::remove_all(dir_);
  // No line here carries a mark, yet the state is ok, because a report without failures still
  // yields a summary.
  write("2026-03-02.txt", std::string(131072, 'a'));
  EXPECT_EQ(monitor::collect_audit(100).state, "ok");
}

// Without a usable HOME the folder cannot even be named, which gives no_file, unlike a missing
// folder, which gives an empty widget. A relative HOME is treated as unusable too.
TEST_F(AuditFolder, NoHomeIsNoFile) {
  unsetenv("HOME");
  auto w = monitor::collect_audit(100);
  EXPECT_EQ(w.code, "no_file");
  setenv("HOME", "relative/home", 1);
  EXPECT_EQ(monitor::collect_audit(100).code, "no_file");
}

}  // namespace

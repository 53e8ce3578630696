// Dropped files: where they land and how, their names, the size limits, the
// refusals of an unsafe folder, and the pruning by age and total size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "terminal/drops.h"
#include "terminal/session_base64.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh folder for each test, so that dropped files, refusals and pruning never
// touch the real temporary folder.
class Drops : public ::testing::Test {
 protected:
  fs::path tmp;
  std::optional<std::string> saved_tmpdir;

  void SetUp() override {
    // An array and not a pointer to the literal, because mkdtemp writes the chosen name over the X
    // characters.
    char t[] = "/tmp/zk.XXXXXX";
    tmp = ::mkdtemp(t);
    if (const char* v = ::getenv("TMPDIR")) saved_tmpdir = v;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    saved_tmpdir ? (void)::setenv("TMPDIR", saved_tmpdir->c_str(), 1) : (void)::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }

  // Must match the path that save_drop picks, effective user id included; otherwise the tests that
  // prepare the folder beforehand would prepare the wrong one.
  fs::path folder() const { return tmp / ("zeb-korvane-drops-" + std::to_string(::geteuid())); }
  fw::Result<std::string> drop(const std::string& name, const std::string& bytes) {
    return drops::save_drop(name, terminal::base64_encode(bytes));
  }
  // Uses lstat, so a symbolic link would show its own mode and not its target's.
  static unsigned mode(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // A file of `size` bytes that takes no space, modified `age` ago.
  void sparse(const fs::path& p, uintmax_t size, std::chrono::seconds age) {
    std::ofstream(p).close();
    fs::resize_file(p, size);
    auto t = std::chrono::system_clock::now() - age;
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = std::chrono::system_clock::to_time_t(t);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    // Set last, because creating and resizing the file stamp it with the present time. A negative
    // age gives a time in the future.
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
  }
};

TEST_F(Drops, AFileIsStoredPrivatelyUnderATimeStampedName) {
  // The length is given because the data holds a zero byte; built from the bare literal, the
  // string would end after six bytes.
  std::string bytes("\x89PNG\r\n\0data", 11);
  auto saved = drop("shot.png", bytes);
  ASSERT_TRUE(saved.ok()) << saved.error();
  fs::path p = *saved;
  EXPECT_EQ(p.parent_path(), folder());
  std::string name = p.filename().string();
  // The first dash ends the time stamp; a dash in the file's own name would come later.
  auto dash = name.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(name.substr(dash + 1), "shot.png");
  EXPECT_GT(std::stoll(name.substr(0, dash)), 1'600'000'000'000LL) << "milliseconds since 1970";
  std::ifstream in(p, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(mode(p), 0600u);
  EXPECT_EQ(mode(folder()), 0700u);
}

// A backslash separates components just as a slash does, leading dots are dropped, and a name with
// nothing left becomes "file". The 100-character name exceeds 80, so its stem is cut to 60 and
// ".png" is kept. The last name is too long as well, but its 17-letter extension is dropped.
TEST_F(Drops, NamesAreCutToTheirLastComponentAndCleaned) {
  std::string hundred = std::string(96, 'a') + ".png";
  const std::pair<std::string, std::string> cases[] = {
      {"dir/sub\\file.txt", "file.txt"},
      {"...", "file"},
      {"", "file"},
      {"보고서 초안(최종).pdf", "보고서_초안_최종_.pdf"},
      {".hidden.txt", "hidden.txt"},
      {"a b&c;d", "a_b_c_d"},
      {hundred, std::string(60, 'a') + ".png"},
      {std::string(80, 'b'), std::string(80, 'b')},  // 80 characters stay whole
      {std::string(90, 'c') + ".verylongextension", std::string(60, 'c')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(drops::sanitize_name(in), out) << in;
}

TEST_F(Drops, SizeLimitsAndBadData) {
  auto exact = drop("big.bin", std::string(drops::kMaxBytes, 'x'));
  ASSERT_TRUE(exact.ok()) << exact.error();
  fs::remove(*exact);
  auto over = drop("big.bin", std::string(drops::kMaxBytes + 1, 'x'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "파일이 너무 큽니다(최대 64MB)");

  // Refused in turn for a length that is no multiple of four, padding before the end, missing
  // padding, and unused bits that are not zero: "a" encodes as "YQ==", and "YR==" differs only in
  // those bits.
  for (const std::string bad : {"abc", "ab=c", "YQ", "YR=="}) {
    auto r = drops::save_drop("x", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "잘못된 파일 데이터");
  }
}

TEST_F(Drops, AFolderThatIsALinkOrAFileIsRefused) {
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", folder());
  auto r = drop("a.txt", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "임시 폴더가 안전하지 않습니다");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

  // Removes the link itself and leaves its target, so a plain file can take the same path.
  fs::remove(folder());
  std::ofstream(folder()) << "x";
  r = drop("a.txt", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "임시 폴더가 안전하지 않습니다");
}

TEST_F(Drops, AFolderOfAnotherOwnerIsRefusedAndAWideOneIsNarrowed) {
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0777);
  ASSERT_TRUE(drop("a.txt", "x").ok());
  EXPECT_EQ(mode(folder()), 0700u);

  // Giving the folder away needs root; the group value of -1 leaves the group as it is.
  ASSERT_EQ(::chown(folder().c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0) << "tests run as root";
  auto r = drop("b.txt", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "임시 폴더 소유자가 다릅니다");
}

// The size limit is 1024 MiB. "oldest" and "older" make 700 + 324 = 1024 MiB, so the few bytes of
// the other files push the total over it. Removing "oldest" leaves about 324 MiB, and pruning
// stops there. "week-old" goes for its age of eight days, whatever the total; the subfolder is
// left alone.
TEST_F(Drops, OldFilesAndTheOldestBeyondOneGibibyteArePruned) {
  using namespace std::chrono_literals;
  fs::create_directories(folder());
  sparse(folder() / "week-old", 10, 8 * 24h);
  sparse(folder() / "future", 10, -24h);
  sparse(folder() / "oldest", 700ull << 20, 3 * 24h);
  sparse(folder() / "older", 324ull << 20, 2 * 24h);  // with "oldest": the whole gibibyte
  sparse(folder() / "recent", 10, 1h);
  fs::create_directory(folder() / "sub");
  ASSERT_TRUE(drop("new.txt", "0123456789").ok());
  EXPECT_FALSE(fs::exists(folder() / "week-old"));
  EXPECT_TRUE(fs::exists(folder() / "future")) << "a time in the future is never old";
  EXPECT_FALSE(fs::exists(folder() / "oldest")) << "removed to make room";
  EXPECT_TRUE(fs::exists(folder() / "older")) << "the rest fits again";
  EXPECT_TRUE(fs::exists(folder() / "recent"));
  EXPECT_TRUE(fs::exists(folder() / "sub"));
}

}  // namespace

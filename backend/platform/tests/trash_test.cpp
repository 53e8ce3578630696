/*
 * Runs the trash functions on real files in a fresh home under /tmp, with XDG_DATA_HOME cleared so
 * that the trash falls inside that home. A trashed item is a pair, the item under files and a text
 * of the same name under info, and the tests check that the pair appears together or not at all.
 * ensure has to come before move_in, which creates no folders itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/trash.h"

namespace fs = std::filesystem;
namespace trash = platform::trash;

namespace {

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    // Resolved so that later path comparisons hold even where /tmp is a link.
    home_ = fs::canonical(::mkdtemp(t));
    const char* v = ::getenv("XDG_DATA_HOME");
    // Keeps an unset variable apart from an empty one, so TearDown can restore either.
    saved_ = v ? std::optional<std::string>(v) : std::nullopt;
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home_);
  }
  fs::path home_;
  std::optional<std::string> saved_;
};

// lstat judges a link itself, not its target; the mask drops the file type and keeps the
// permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(Trash, HomeTrashFollowsXdgDataHome) {
  EXPECT_EQ(trash::home_trash(home_), home_ / ".local/share/Trash");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(trash::home_trash(home_), home_ / ".local/share/Trash") << "a relative XDG_DATA_HOME is ignored";
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  EXPECT_EQ(trash::home_trash(home_), home_ / "data/Trash");
}

TEST_F(Trash, InfoFileNamesThePathAndTheLocalDeletionTime) {
  EXPECT_EQ(trash::encode_path("/home/ana/.claude-a_b~1"), "/home/ana/.claude-a_b~1");
  // Encoding goes byte by byte, so the one Korean letter becomes three escapes, while "/" stays as
  // it is.
  EXPECT_EQ(trash::encode_path("/home/a b/%/일"), "/home/a%20b/%25/%EC%9D%BC");
  auto when = std::chrono::system_clock::from_time_t(1765573445);  // 2025-12-12 21:04:05 UTC
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // info_text writes local time, so the expected text holds only while TZ is UTC.
  std::string text = trash::info_text("/home/a b/.claude-x", when);
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(text, "[Trash Info]\nPath=/home/a%20b/.claude-x\nDeletionDate=2025-12-12T21:04:05\n");
}

TEST_F(Trash, TakenNamesGetTheNextNumber) {
  const fs::path bin = trash::home_trash(home_);
  ASSERT_TRUE(trash::ensure(bin).ok());
  // The empty name stands for the trash folder itself.
  for (const char* sub : {"", "files", "info"}) EXPECT_EQ(mode_of(bin / sub), 0700u) << sub;
  ASSERT_TRUE(trash::ensure(bin).ok()) << "an existing trash is fine";

  // "x-5" is taken by an item, "x-5-1" by an info file alone.
  fs::create_directories(bin / "files/x-5");
  std::ofstream(bin / "info/x-5-1.trashinfo") << "someone else's";
  fs::create_directories(home_ / ".claude-x/sub");
  std::ofstream(home_ / ".claude-x/sub/f") << "data";
  fs::create_directory_symlink("/nonexistent", home_ / ".claude-x/link");

  // Suffixes are tried in order: "x-5" fails on the item, "x-5-1" on the exclusive creation of its
  // info file, and "x-5-2" is free.
  auto moved = trash::move_in(bin, home_ / ".claude-x", "x-5", std::chrono::system_clock::now());
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, bin / "files/x-5-2");
  EXPECT_EQ(read(*moved / "sub/f"), "data");
  // The link dangles, so this also shows that it was moved as a link and not followed.
  EXPECT_EQ(fs::read_symlink(*moved / "link"), "/nonexistent");
  EXPECT_FALSE(fs::exists(home_ / ".claude-x"));
  EXPECT_EQ(read(bin / "info/x-5-1.trashinfo"), "someone else's");
  std::string info = read(bin / "info/x-5-2.trashinfo");
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + (home_ / ".claude-x").string() +
                                                "\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
      << info;
  EXPECT_EQ(mode_of(bin / "info/x-5-2.trashinfo"), 0600u);
}

TEST_F(Trash, FailedMoveLeavesNoInfoFile) {
  const fs::path bin = trash::home_trash(home_);
  ASSERT_TRUE(trash::ensure(bin).ok());
  // The info file is written before the rename, so a rename that fails with ENOENT has to take it
  // away again.
  auto moved = trash::move_in(bin, home_ / "missing", "m-1", std::chrono::system_clock::now());
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), std::strerror(ENOENT));
  EXPECT_TRUE(fs::is_empty(bin / "info"));
  EXPECT_TRUE(fs::is_empty(bin / "files"));
}

TEST_F(Trash, EnsureReportsAFileInThePlaceOfTheTrash) {
  fs::create_directories(home_ / ".local/share");
  std::ofstream(home_ / ".local/share/Trash") << "x";
  fw::Status st = trash::ensure(trash::home_trash(home_));
  ASSERT_FALSE(st.ok());
  // mkdir itself reports EEXIST here; ensure turns that into ENOTDIR when what exists is not a
  // folder.
  EXPECT_EQ(st.error(), std::strerror(ENOTDIR));
}

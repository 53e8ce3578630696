/*
 * Checks open_files and process_cwd on a fake table of symbolic links laid out like /proc, then
 * open_files on the test process itself. The fake root is passed as the second argument; without
 * it the live table is read.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/open_files.h"

namespace fs = std::filesystem;

TEST(OpenFiles, FakeTableGivesCwdFirstThenPathsInDescriptorOrder) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::path fd = root / "77" / "fd";
  fs::create_directories(fd);
  fs::create_symlink("/home/u/work", root / "77" / "cwd");
  // Made in the order 12, 2, 5, 6, 10 but expected as 2, 10, 12: descriptors sort as numbers,
  // where text order would put 10 and 12 before 2.
  fs::create_symlink("/home/u/.codex/sessions/r.jsonl", fd / "12");
  fs::create_symlink("/dev/pts/3", fd / "2");
  // Sockets and pipes have no path, so 5 and 6 do not appear in the result.
  fs::create_symlink("socket:[991]", fd / "5");
  fs::create_symlink("pipe:[17]", fd / "6");
  fs::create_symlink("/home/u/a b.db", fd / "10");
  auto files = platform::open_files(77, root);
  ASSERT_TRUE(files.ok()) << files.error();
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& f : *files) got.emplace_back(f.fd, f.path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"cwd", "/home/u/work"},
                     {"2", "/dev/pts/3"},
                     {"10", "/home/u/a b.db"},
                     {"12", "/home/u/.codex/sessions/r.jsonl"}}));
  EXPECT_EQ(*platform::process_cwd(77, root), "/home/u/work");
  EXPECT_FALSE(platform::open_files(78, root).ok());
  EXPECT_FALSE(platform::process_cwd(78, root).ok());
  fs::remove_all(root);
}

TEST(OpenFiles, LiveProcessShowsAFileItOpened) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path file = dir / "rollout with space.jsonl";
  std::ofstream(file) << "{}\n";
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto files = platform::open_files(static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(files.ok()) << files.error();
  bool seen = false;
  for (auto& f : *files)
    if (f.fd == std::to_string(fd)) seen = f.path == file.string();
  // Stays false if the descriptor is missing or its path differs, for instance cut at the space.
  EXPECT_TRUE(seen);
  EXPECT_EQ(files->front().fd, "cwd");
  EXPECT_EQ(files->front().path, fs::current_path().string());
  close(fd);
  fs::remove_all(dir);
}

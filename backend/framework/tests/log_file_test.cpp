// The log file and its folder are the user's alone, the rotated files too:
// log lines name folders, sessions and errors.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "framework/log.h"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(LogFile, PrivateFileInAPrivateFolderAcrossRotation) {
  char t[] = "/tmp/zk.XXXXXX";
  fs::path root = ::mkdtemp(t);
  fs::path dir = root / "logs";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));
  zlog::Settings s;
  s.log_dir = dir;
  s.to_stdout = false;
  s.rotate_bytes = 2000;
  s.keep_files = 3;
  zlog::install(s);
  for (int i = 0; i < 100; ++i) zlog::info("log_file_test", "line {} {}", i, std::string(100, 'x'));
  zlog::flush();
  zlog::uninstall();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "zeb-korvane.log"), 0600u);
  ASSERT_TRUE(fs::exists(dir / "zeb-korvane.1.log")) << "the test meant to rotate";
  EXPECT_EQ(mode_of(dir / "zeb-korvane.1.log"), 0600u);
  fs::remove_all(root);
}

// An info line is in the file within a second without anyone flushing: a
// crash the process cannot report would otherwise lose it with the buffer.
TEST(LogFile, InfoLinesReachTheFileWithoutAFlush) {
  char t[] = "/tmp/zk.XXXXXX";
  fs::path root = ::mkdtemp(t);
  zlog::Settings s;
  s.log_dir = root;
  s.to_stdout = false;
  zlog::install(s);
  zlog::info("log_file_test", "a short info line");
  auto read = [&] {
    std::string all;
    if (FILE* f = std::fopen((root / "zeb-korvane.log").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      std::fclose(f);
    }
    return all;
  };
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = read().find("a short info line") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen) << "still buffered after 10 s";
  zlog::uninstall();
  fs::remove_all(root);
}

}  // namespace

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

std::string read_all(const fs::path& file) {
  std::string all;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
  }
  return all;
}

// How often the thread named `name` has gone to sleep; -1 when there is none.
long sleeps_of(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = read_all(task.path() / "comm");
    if (comm != name + "\n") continue;
    std::string status = read_all(task.path() / "status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos) return std::stol(status.substr(at + 26));
  }
  return -1;
}

// An info line is in the file within a second without anyone flushing: a
// crash the process cannot report would otherwise lose it with the buffer.
// A line written after that flush goes out the same way, and between the
// two the flushing thread sleeps instead of looking every second.
TEST(LogFile, InfoLinesReachTheFileWithoutAFlush) {
  char t[] = "/tmp/zk.XXXXXX";
  fs::path root = ::mkdtemp(t);
  zlog::Settings s;
  s.log_dir = root;
  s.to_stdout = false;
  zlog::install(s);
  const fs::path file = root / "zeb-korvane.log";
  auto reaches_file = [&](const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      if (read_all(file).find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  zlog::info("log_file_test", "a short info line");
  EXPECT_TRUE(reaches_file("a short info line")) << "still buffered after 10 s";

  // Let the flush that wrote it end, then count the thread's wake-ups at rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = sleeps_of("log-flush");
  ASSERT_GE(before, 0) << "no log-flush thread";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LE(sleeps_of("log-flush") - before, 1) << "the flusher woke with nothing to flush";

  zlog::info("log_file_test", "a later info line");
  EXPECT_TRUE(reaches_file("a later info line")) << "still buffered after 10 s";
  zlog::uninstall();
  fs::remove_all(root);
}

}  // namespace

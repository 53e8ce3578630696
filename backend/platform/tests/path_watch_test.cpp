/*
 * Runs PathWatch against real changes to files, folders and links. A table holds the cases: the
 * paths to watch, a setup that runs before the watch is opened, and steps that run while it is
 * open, each with the Wake that the next wait() must return. The steps of a case share one folder
 * and one watch, so each builds on what the earlier ones left behind and their order matters. The
 * remaining tests look at the counters at rest, at interrupt() and at a burst of changes.
 */
#include "platform/linux/path_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/write_file.h"

namespace fs = std::filesystem;
using platform::PathWatch;
using Wake = PathWatch::Wake;

namespace {

// Events are queued by the kernel before the call that causes them returns,
// so a wait after the step either finds them or there are none: a short wait
// that times out means the step was not reported.
constexpr auto kGenerous = std::chrono::seconds(20);
// A step that expects TimedOut sits through this in full, while kGenerous is only an upper bound
// for a change to be reported.
constexpr auto kNothing = std::chrono::milliseconds(300);

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/zk.XXXXXX";
    dir_ = fs::canonical(::mkdtemp(t));
  }
  ~TempDir() {
    // With the error code, remove_all reports a failed removal instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Overwrites from offset 0 without O_CREAT or O_TRUNC: the file must exist, keeps its inode, and
// keeps any bytes past the new ones. Writing "abcd" over "abcd" therefore leaves size and content
// as they were, and only the write itself can be noticed.
void rewrite_in_place(const fs::path& p, const std::string& bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

struct Step {
  const char* what;
  std::function<void(const fs::path& root)> act;
  // Also picks the time limit: the test waits kGenerous for Changed and kNothing for anything
  // else.
  Wake expect;
};

struct Case {
  const char* name;
  std::vector<std::string> paths;  // relative to the temporary folder
  // Runs before the watch is opened, so what it does must not count as a change; null where the
  // case starts from an empty folder.
  std::function<void(const fs::path& root)> before;
  std::vector<Step> steps;
};

const std::vector<Case>& cases() {
  using zk_test::write_file;
  static const std::vector<Case> table = {
      {"a file replaced by a rename",
       {"d/token"},
       [](const fs::path& r) { write_file(r / "d/token", "old"); },
       {{"a sibling written", [](const fs::path& r) { write_file(r / "d/token.tmp", "new"); }, Wake::TimedOut},
        {"renamed over the file", [](const fs::path& r) { fs::rename(r / "d/token.tmp", r / "d/token"); },
         Wake::Changed}}},
      {"a file rewritten in place with the same size",
       {"d/f"},
       [](const fs::path& r) { write_file(r / "d/f", "abcd"); },
       {{"rewritten", [](const fs::path& r) { rewrite_in_place(r / "d/f", "abcd"); }, Wake::Changed}}},
      {"a file made where its folders did not exist, one level at a time",
       {"a/b/c/f"},
       nullptr,
       {{"a made", [](const fs::path& r) { fs::create_directory(r / "a"); }, Wake::Changed},
        {"a/b made", [](const fs::path& r) { fs::create_directory(r / "a/b"); }, Wake::Changed},
        {"a/b/c made", [](const fs::path& r) { fs::create_directory(r / "a/b/c"); }, Wake::Changed},
        {"the file written", [](const fs::path& r) { write_file(r / "a/b/c/f", "x"); }, Wake::Changed},
        {"another file beside it", [](const fs::path& r) { write_file(r / "a/b/c/g", "x"); }, Wake::TimedOut}}},
      {"a file removed",
       {"d/f"},
       [](const fs::path& r) { write_file(r / "d/f", "x"); },
       {{"removed", [](const fs::path& r) { fs::remove(r / "d/f"); }, Wake::Changed}}},
      {"a folder removed and made again",
       {"d/f"},
       [](const fs::path& r) { write_file(r / "d/f", "x"); },
       {{"folder removed", [](const fs::path& r) { fs::remove_all(r / "d"); }, Wake::Changed},
        {"folder made", [](const fs::path& r) { fs::create_directory(r / "d"); }, Wake::Changed},
        {"file written", [](const fs::path& r) { write_file(r / "d/f", "y"); }, Wake::Changed}}},
      {"a folder renamed away",
       {"d/f"},
       [](const fs::path& r) { write_file(r / "d/f", "x"); },
       {{"renamed away", [](const fs::path& r) { fs::rename(r / "d", r / "d.old"); }, Wake::Changed},
        {"the old folder written", [](const fs::path& r) { write_file(r / "d.old/f", "y"); }, Wake::TimedOut},
        {"a new folder made", [](const fs::path& r) { fs::create_directory(r / "d"); }, Wake::Changed},
        {"its file written", [](const fs::path& r) { write_file(r / "d/f", "z"); }, Wake::Changed}}},
      // A folder's stat tells its entries and its own attributes, not what
      // its files hold.
      {"a folder path",
       {"bin"},
       [](const fs::path& r) { write_file(r / "bin/old", "x"); },
       {{"an entry added", [](const fs::path& r) { write_file(r / "bin/tool", "#!/bin/sh\n"); }, Wake::Changed},
        {"an entry's mode", [](const fs::path& r) { ::chmod((r / "bin/tool").c_str(), 0755); }, Wake::TimedOut},
        {"an entry rewritten", [](const fs::path& r) { rewrite_in_place(r / "bin/tool", "#!/bin/bash"); },
         Wake::TimedOut},
        {"the folder's mode", [](const fs::path& r) { ::chmod((r / "bin").c_str(), 0700); }, Wake::Changed},
        {"an entry renamed", [](const fs::path& r) { fs::rename(r / "bin/old", r / "bin/older"); }, Wake::Changed},
        {"the folder removed", [](const fs::path& r) { fs::remove_all(r / "bin"); }, Wake::Changed},
        {"the folder made", [](const fs::path& r) { fs::create_directory(r / "bin"); }, Wake::Changed},
        {"an entry added again", [](const fs::path& r) { write_file(r / "bin/tool", "x"); }, Wake::Changed}}},
      {"a folder path whose folders did not exist",
       {"n/node/bin"},
       nullptr,
       {{"n made", [](const fs::path& r) { fs::create_directory(r / "n"); }, Wake::Changed},
        {"n/node made", [](const fs::path& r) { fs::create_directory(r / "n/node"); }, Wake::Changed},
        {"n/node/bin made", [](const fs::path& r) { fs::create_directory(r / "n/node/bin"); }, Wake::Changed},
        {"an entry added", [](const fs::path& r) { write_file(r / "n/node/bin/node", "x"); }, Wake::Changed}}},
      {"a link to a file elsewhere",
       {"d/f"},
       [](const fs::path& r) {
         write_file(r / "real/f", "abcd");
         write_file(r / "other/g", "abcd");
         fs::create_directory(r / "d");
         // A relative target is read from the folder that holds the link, so from d this leads to
         // real/f in the temporary folder.
         fs::create_symlink("../real/f", r / "d/f");
       },
       {{"the target rewritten", [](const fs::path& r) { rewrite_in_place(r / "real/f", "abcd"); }, Wake::Changed},
        {"the link pointed elsewhere",
         [](const fs::path& r) {
           // The rename replaces the link itself and not the file it leads to, so d/f goes from
           // one target to the other without a moment when it is missing. Both targets hold
           // "abcd", so size and content cannot give the switch away.
           fs::create_symlink(r / "other/g", r / "d/f.new");
           fs::rename(r / "d/f.new", r / "d/f");
         },
         Wake::Changed},
        {"the old target rewritten", [](const fs::path& r) { rewrite_in_place(r / "real/f", "abcd"); },
         Wake::TimedOut},
        {"the new target rewritten", [](const fs::path& r) { rewrite_in_place(r / "other/g", "abcd"); },
         Wake::Changed}}},
      {"a linked folder on the way",
       {"cfg/f"},
       [](const fs::path& r) {
         // real starts empty: cfg/f can be reached through the link but does not exist yet when
         // the watch opens. Removing cfg later leaves real in place, so the last step writes a
         // file that the watched path no longer leads to.
         fs::create_directory(r / "real");
         fs::create_directory_symlink("real", r / "cfg");
       },
       {{"the file written through the link's target", [](const fs::path& r) { write_file(r / "real/f", "x"); },
         Wake::Changed},
        {"the link removed", [](const fs::path& r) { fs::remove(r / "cfg"); }, Wake::Changed},
        {"the old target written", [](const fs::path& r) { write_file(r / "real/f", "y"); }, Wake::TimedOut}}},
  };
  return table;
}

const char* wake_name(Wake w) {
  switch (w) {
    case Wake::Changed: return "Changed";
    case Wake::TimedOut: return "TimedOut";
    case Wake::Interrupted: return "Interrupted";
  }
  return "?";
}

}  // namespace

TEST(PathWatch, EachChangeWakesTheWaiterAndNothingElseDoes) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (c.before) c.before(tmp.dir());
    std::vector<fs::path> paths;
    for (const auto& p : c.paths) paths.push_back(tmp.dir() / p);
    auto watch = PathWatch::open(paths);
    ASSERT_TRUE(watch) << watch.error();
    EXPECT_TRUE((*watch)->complete());
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.what);
      step.act(tmp.dir());
      const auto got = (*watch)->wait(step.expect == Wake::Changed ? kGenerous : kNothing);
      EXPECT_STREQ(wake_name(got), wake_name(step.expect));
    }
  }
}

// At rest the waiting thread is not woken at all, not merely told nothing.
TEST(PathWatch, NothingChangingWakesNothing) {
  TempDir tmp;
  zk_test::write_file(tmp.dir() / "d/f", "x");
  auto watch = PathWatch::open({tmp.dir() / "d/f", tmp.dir() / "missing/deeper/f", tmp.dir() / "d"});
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ((*watch)->wait(std::chrono::seconds(1)), Wake::TimedOut);
  // A TimedOut result could still hide wakes that wait() handled inside and did not report; the
  // zero here excludes them.
  EXPECT_EQ((*watch)->counts().wakes, 0u);
  EXPECT_EQ((*watch)->counts().changes, 0u);
}

TEST(PathWatch, InterruptEndsTheWait) {
  TempDir tmp;
  auto watch = PathWatch::open({tmp.dir() / "f"});
  ASSERT_TRUE(watch) << watch.error();
  std::thread other([&] { (*watch)->interrupt(); });
  // Joining first means that interrupt() has returned before wait() starts, so the request must be
  // kept for a waiter that comes later.
  other.join();
  EXPECT_EQ((*watch)->wait(kGenerous), Wake::Interrupted);
  // Spent: the next wait is not interrupted by the same call.
  EXPECT_EQ((*watch)->wait(kNothing), Wake::TimedOut);
}

// A burst (a tree made at once, a file written in pieces) is one wake, and
// what it made last is watched when the wait returns.
TEST(PathWatch, ABurstIsOneWakeAndItsFoldersAreWatchedAfterIt) {
  TempDir tmp;
  auto watch = PathWatch::open({tmp.dir() / "a/b/c/f"});
  ASSERT_TRUE(watch) << watch.error();
  // Three folders and a file are made before the first wait, so the whole way from a down to f
  // already exists when it starts.
  fs::create_directories(tmp.dir() / "a/b/c");
  zk_test::write_file(tmp.dir() / "a/b/c/f", "x");
  EXPECT_EQ((*watch)->wait(kGenerous), Wake::Changed);
  EXPECT_EQ((*watch)->wait(kNothing), Wake::TimedOut);
  // Four creations, yet one change: the first wait must take the whole burst, leaving nothing for
  // the second to report.
  EXPECT_EQ((*watch)->counts().changes, 1u);
  // a/b/c did not exist when the watch was opened, so a wake here shows that the watch has
  // followed the path down to the file.
  rewrite_in_place(tmp.dir() / "a/b/c/f", "y");
  EXPECT_EQ((*watch)->wait(kGenerous), Wake::Changed);
}

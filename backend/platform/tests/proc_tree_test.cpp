#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/proc_table.h"
#include "platform/proc_tree.h"

namespace fs = std::filesystem;

namespace {

struct FakeProc {
  fs::path root;
  FakeProc() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~FakeProc() { fs::remove_all(root); }
  void set(uint32_t pid, uint32_t ppid, const std::string& comm) {
    fs::create_directories(root / std::to_string(pid));
    std::ofstream(root / std::to_string(pid) / "stat", std::ios::trunc)
        << pid << " (" << comm << ") S " << ppid << " 0 0 0";
  }
  void end(uint32_t pid) { fs::remove_all(root / std::to_string(pid)); }
};

}  // namespace

TEST(ProcessTracker, SnapshotsMatchTheFullTableAndFollowChanges) {
  FakeProc p;
  p.set(1, 0, "init");
  p.set(10, 1, "bash");       // the tab's shell
  p.set(20, 10, "bash");      // a fork about to exec
  p.set(30, 1, "sshd");
  p.set(31, 30, "worker");
  platform::ProcessTracker t(p.root);

  auto first = t.snapshot_around(10);
  ASSERT_TRUE(first.ok()) << first.error();
  auto full = platform::read_process_table(p.root);
  EXPECT_EQ(first->parent, full->parent);
  EXPECT_EQ(first->name, full->name);

  // The fork execs claude; a new child appears; an unrelated process ends.
  p.set(20, 10, "claude");
  p.set(21, 20, "node");
  p.end(31);
  auto second = t.snapshot_around(10);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->name.at(20), "claude");
  EXPECT_EQ(second->parent.at(21), 20u);
  EXPECT_FALSE(second->parent.count(31));
  // Only the new process, the shell and its ancestor, and the exec'd child were read.
  EXPECT_EQ(t.last_reads(), 1u + 2u + 1u);

  // A parent ends: its child is re-parented and read again, even far from root.
  p.set(40, 30, "job");
  ASSERT_TRUE(t.snapshot_around(10).ok());
  p.end(30);
  p.set(40, 1, "job");
  auto third = t.snapshot_around(10);
  EXPECT_EQ(third->parent.at(40), 1u);
  EXPECT_FALSE(third->parent.count(30));

  // Moved under the shell by a fresh parent read (a subreaper adopting it).
  p.end(20);
  p.set(21, 10, "node");
  auto fourth = t.snapshot_around(10);
  EXPECT_EQ(fourth->parent.at(21), 10u);

  auto missing = t.snapshot_around(99);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->parent.count(99));
}

TEST(ProcessTracker, SeveralRootsAreEachFollowedInOnePass) {
  FakeProc p;
  p.set(1, 0, "init");
  p.set(10, 1, "bash");   // tab A's shell
  p.set(11, 10, "bash");  // tab B's shell, started from tab A
  p.set(12, 10, "sh");    // tab A's other child
  p.set(50, 1, "bash");   // tab C's shell
  p.set(51, 50, "sh");
  p.set(90, 1, "cron");
  platform::ProcessTracker t(p.root);
  // B comes first and names A as its ancestor; A's own subtree must still be walked.
  std::vector<uint32_t> roots{11, 10, 50, 10};
  ASSERT_TRUE(t.snapshot_around(roots).ok());

  p.set(11, 10, "claude");
  p.set(12, 10, "codex");
  p.set(51, 50, "gemini");
  p.set(90, 1, "renamed");  // outside every root: kept as read before
  auto next = t.snapshot_around(roots);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->name.at(11), "claude");
  EXPECT_EQ(next->name.at(12), "codex");
  EXPECT_EQ(next->name.at(51), "gemini");
  EXPECT_EQ(next->name.at(90), "cron");
  // Shells, their children and init, each read once.
  EXPECT_EQ(t.last_reads(), 6u);
}

TEST(ProcessTracker, Failures) {
  platform::ProcessTracker gone("/nonexistent/proc");
  EXPECT_EQ(gone.snapshot_around(1).error(), "process query unavailable");
  FakeProc p;
  platform::ProcessTracker empty(p.root);
  EXPECT_EQ(empty.snapshot_around(1).error(), "empty process query");
}

TEST(ProcessTracker, LiveSnapshotSeesThisProcessUnderItsParent) {
  auto t = platform::process_tracker().snapshot_around(static_cast<uint32_t>(getppid()));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->parent.at(static_cast<uint32_t>(getpid())), static_cast<uint32_t>(getppid()));
}

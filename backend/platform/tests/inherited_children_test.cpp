#include "platform/inherited_children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

bool in_process_table(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Children nobody in this program waits for: one that has already ended (a
// zombie) and one that ends a little later. Both are reaped; a child started
// afterwards is left to whoever started it.
TEST(InheritedChildren, EndedAndLaterEndingChildrenAreReapedAndNewOnesLeftAlone) {
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  pid_t later = fork();
  if (later == 0) {
    usleep(300 * 1000);
    _exit(0);
  }
  ASSERT_TRUE(eventually([&] {
    auto kids = platform::children_of(getpid());
    return std::count(kids.begin(), kids.end(), ended) == 1 && std::count(kids.begin(), kids.end(), later) == 1;
  }));

  platform::reap_inherited_children();
  pid_t own = fork();
  if (own == 0) _exit(7);

  EXPECT_TRUE(eventually([&] { return !in_process_table(ended) && !in_process_table(later); }));
  int status = 0;
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// 10 is the parent of 11 and 12 (one per thread of it), 13 belongs to
// someone else. Where the kernel keeps the threads' lists they alone answer
// (the children have no entry of their own here); otherwise the parent
// fields of the process table do.
TEST(InheritedChildren, ChildrenFromTheThreadListsOrFromTheProcessTable) {
  for (bool thread_lists : {true, false}) {
    SCOPED_TRACE(thread_lists ? "thread lists" : "process table");
    char tmpl[] = "/tmp/zk.XXXXXX";
    std::filesystem::path root = mkdtemp(tmpl);
    auto stat = [&](int pid, int ppid) {
      std::filesystem::create_directories(root / std::to_string(pid));
      std::ofstream(root / std::to_string(pid) / "stat") << pid << " (p) S " << ppid << " 1 1";
    };
    stat(10, 1);
    stat(13, 1);
    if (!thread_lists) {
      stat(11, 10);
      stat(12, 10);
    } else {
      for (auto [tid, kids] : {std::pair{10, "11 "}, std::pair{14, "12 "}}) {
        auto dir = root / "10" / "task" / std::to_string(tid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "children") << kids;
      }
    }
    auto kids = platform::children_of(10, root);
    std::sort(kids.begin(), kids.end());
    EXPECT_EQ(kids, (std::vector<pid_t>{11, 12}));
    std::filesystem::remove_all(root);
  }
}

}  // namespace

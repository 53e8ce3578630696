#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/proc_cmdline.h"
#include "platform/proc_table.h"

namespace fs = std::filesystem;

namespace {

struct FakeProc {
  fs::path root;
  FakeProc() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~FakeProc() { fs::remove_all(root); }
  void add(uint32_t pid, const std::string& stat, const std::string& exe = "", const std::string& cmdline = "") {
    fs::path d = root / std::to_string(pid);
    fs::create_directories(d);
    std::ofstream(d / "stat") << stat;
    if (!exe.empty()) fs::create_symlink(exe, d / "exe");
    std::ofstream(d / "cmdline", std::ios::binary) << cmdline;
  }
};

}  // namespace

TEST(ProcStat, ReadsParentAndNameAfterTheLastParenthesis) {
  struct Case {
    std::string stat;
    bool ok;
    uint32_t ppid;
    std::string comm;
    std::string error;
  } cases[] = {
      {"42 (bash) S 7 42 42 0 -1", true, 7, "bash", ""},
      // A name holding ") S 99 (" must not be taken for the fields.
      {"42 (a) S 99 (b) R 12 1 1", true, 12, "a) S 99 (b", ""},
      {"42 (two words) S 1 0", true, 1, "two words", ""},
      {"42 () S 1 0", true, 1, "", ""},
      {"42 bash S 7", false, 0, "", "incomplete process query"},
      {"42 (bash) S", false, 0, "", "incomplete process query"},
      {"42 (bash) S x7 1", false, 0, "", "invalid process query"},
      {"42 (bash) S +7 1", true, 7, "bash", ""},
  };
  for (const auto& c : cases) {
    auto r = platform::parse_proc_stat(c.stat);
    ASSERT_EQ(r.ok(), c.ok) << c.stat;
    if (c.ok) {
      EXPECT_EQ(r->first, c.ppid) << c.stat;
      EXPECT_EQ(r->second, c.comm) << c.stat;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.stat;
    }
  }
}

TEST(ProcTable, NamesAreExecutableFolderPlusComm) {
  FakeProc p;
  p.add(1, "1 (init) S 0 1 1", "/sbin/init");
  p.add(20, "20 (claude) S 1 20 20", "/usr/bin/dash");  // a script named claude
  p.add(21, "21 (kworker/0:1) I 2 0 0");                // no readable executable
  p.add(22, "22 (bad\xff name) S 1 0 0");
  fs::create_directories(p.root / "self");              // not a process id
  fs::create_directories(p.root / "+5");
  auto t = platform::read_process_table(p.root);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->parent.size(), 4u);
  EXPECT_EQ(t->name.size(), 4u);
  EXPECT_EQ(t->name.at(1), "/sbin/init");
  EXPECT_EQ(t->name.at(20), "/usr/bin/claude");
  EXPECT_EQ(t->parent.at(20), 1u);
  EXPECT_EQ(t->name.at(21), "kworker/0:1");
  EXPECT_EQ(t->name.at(22), "bad\xEF\xBF\xBD name");
}

TEST(ProcTable, Failures) {
  EXPECT_EQ(platform::read_process_table("/nonexistent/proc").error(), "process query unavailable");
  FakeProc empty;
  EXPECT_EQ(platform::read_process_table(empty.root).error(), "empty process query");
  FakeProc broken;
  broken.add(3, "3 (x) S zz");
  EXPECT_EQ(platform::read_process_table(broken.root).error(), "invalid process query");
}

TEST(ProcTable, LiveTableHoldsThisProcessAndItsParent) {
  auto t = platform::read_process_table();
  ASSERT_TRUE(t.ok()) << t.error();
  uint32_t self = static_cast<uint32_t>(getpid());
  ASSERT_TRUE(t->parent.count(self));
  EXPECT_EQ(t->parent.at(self), static_cast<uint32_t>(getppid()));
  std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(t->name.at(self).rfind(exe + "/", 0), 0u) << t->name.at(self);
}

TEST(ProcCmdline, ArgumentsComeBackExactly) {
  // A live child whose arguments hold spaces, a semicolon and an empty string.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    close(ready[0]);
    dup2(ready[1], 3);
    execl("/bin/sh", "sh", "-c", "echo >&3; exec 3>&-; sleep 30; :", "x", "--model", "opus 4; rm -rf", "", nullptr);
    _exit(127);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  auto args = platform::read_cmdline(static_cast<uint32_t>(child));
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, (std::vector<std::string>{"sh", "-c", "echo >&3; exec 3>&-; sleep 30; :", "x", "--model", "opus 4; rm -rf", ""}));

  FakeProc p;
  static const char kArgs[] = "claude\0--model\0opus 4; x\0\0--effort\0";
  p.add(9, "9 (x) S 1", "", std::string(kArgs, sizeof kArgs - 1));
  p.add(10, "10 (k) S 2");
  p.add(11, "11 (t) S 1", "", "node renamed title");
  EXPECT_EQ(*platform::read_cmdline(9, p.root), (std::vector<std::string>{"claude", "--model", "opus 4; x", "", "--effort"}));
  EXPECT_EQ(*platform::read_cmdline(10, p.root), std::vector<std::string>{});
  EXPECT_EQ(*platform::read_cmdline(11, p.root), std::vector<std::string>{"node renamed title"});
  EXPECT_FALSE(platform::read_cmdline(12, p.root).has_value());
}

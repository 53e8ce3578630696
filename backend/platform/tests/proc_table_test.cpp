/*
 * Tests the readers of process data: names and parents, argument lists, single environment
 * variables, and full rows with age and memory. Many cases build a fake process folder out of
 * plain files and pass its root to the reader, which allows broken stat lines, odd names and fixed
 * times. The live tests read the test process or a forked child, which is first waited for until
 * its exec is done and is killed and reaped afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/proc_cmdline.h"
#include "platform/proc_rows.h"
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
  // Leaves out the exe link when none is given but always writes cmdline, even empty, so a process
  // without arguments differs from one that is gone.
  void add(uint32_t pid, const std::string& stat, const std::string& exe = "", const std::string& cmdline = "") {
    fs::path d = root / std::to_string(pid);
    fs::create_directories(d);
    std::ofstream(d / "stat") << stat;
    if (!exe.empty()) fs::create_symlink(exe, d / "exe");
    std::ofstream(d / "cmdline", std::ios::binary) << cmdline;
  }
};

// A stat line with the given name, parent, group, start and resident pages
// in the fields the kernel puts them.
std::string stat_line(uint32_t pid, const std::string& comm, uint32_t ppid, uint32_t pgid, uint64_t start,
                      uint64_t rss) {
  // Counting from 1, start lands in field 22 and rss in field 24, with 1234567 between them as
  // field 23.
  return std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " " + std::to_string(pgid) +
         " 1 0 -1 4194560 100 0 0 0 3 1 0 0 20 0 1 0 " + std::to_string(start) + " 1234567 " +
         std::to_string(rss) + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

}  // namespace

// Too few fields give "incomplete process query", while a parent that is not a number gives
// "invalid process query"; a leading plus sign is accepted, so "+7" reads as 7.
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

// The folder comes from the exe link and the last part from the stat line: /usr/bin/dash with the
// name claude gives /usr/bin/claude. Without an exe link the bare name is used.
TEST(ProcTable, NamesAreExecutableFolderPlusComm) {
  FakeProc p;
  p.add(1, "1 (init) S 0 1 1", "/sbin/init");
  p.add(20, "20 (claude) S 1 20 20", "/usr/bin/dash");  // a script named claude
  p.add(21, "21 (kworker/0:1) I 2 0 0");                // no readable executable
  // The byte FF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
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
  // One bad stat line fails the whole table here, whereas read_process_rows leaves out a broken
  // line and keeps the rest.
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
  // A prefix check: the name must start with the executable's folder. The rest is not compared, as
  // the kernel cuts the process name to 15 bytes.
  EXPECT_EQ(t->name.at(self).rfind(exe + "/", 0), 0u) << t->name.at(self);
}

TEST(ProcCmdline, ArgumentsComeBackExactly) {
  // A live child whose arguments hold spaces, a semicolon and an empty string.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Its own group lets kill(-child) below reach the sleep as well as the shell that started it.
    setpgid(0, 0);
    close(ready[0]);
    dup2(ready[1], 3);
    // The echo tells the parent that exec is done, so the arguments read are the shell's and not
    // those of the forked test. The : after sleep keeps the shell itself running, since a shell
    // may replace itself with its last command.
    execl("/bin/sh", "sh", "-c", "echo >&3; exec 3>&-; sleep 30; :", "x", "--model", "opus 4; rm -rf", "", nullptr);
    _exit(127);
  }
  // With this end closed, a child that dies early gives the read below an end of file instead of a
  // wait without end.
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
  // sizeof counts the NUL the compiler adds, so the minus 1 below leaves the one written after
  // --effort as the last byte. The two NULs in a row enclose an empty argument, which must be
  // kept.
  static const char kArgs[] = "claude\0--model\0opus 4; x\0\0--effort\0";
  p.add(9, "9 (x) S 1", "", std::string(kArgs, sizeof kArgs - 1));
  p.add(10, "10 (k) S 2");
  // With no NUL in it, the whole text is one argument, spaces included.
  p.add(11, "11 (t) S 1", "", "node renamed title");
  EXPECT_EQ(*platform::read_cmdline(9, p.root), (std::vector<std::string>{"claude", "--model", "opus 4; x", "", "--effort"}));
  EXPECT_EQ(*platform::read_cmdline(10, p.root), std::vector<std::string>{});
  EXPECT_EQ(*platform::read_cmdline(11, p.root), std::vector<std::string>{"node renamed title"});
  EXPECT_FALSE(platform::read_cmdline(12, p.root).has_value());
}

TEST(ProcCmdline, OneVariableOfTheStartingEnvironment) {
  FakeProc p;
  p.add(9, "9 (x) S 1");
  static const char kEnv[] = "HOMEX=/no\0HOME=/home/a b\0PATH=/bin\0EMPTY=\0HOME=/second\0";
  std::ofstream(p.root / "9" / "environ", std::ios::binary) << std::string(kEnv, sizeof kEnv - 1);
  p.add(10, "10 (y) S 1");
  std::ofstream(p.root / "10" / "environ", std::ios::binary) << "PATH=/bin";  // no final NUL
  struct Case {
    uint32_t pid;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {9, "HOME", "/home/a b"},  // the first setting, not one whose name only starts alike
      {9, "EMPTY", ""},
      {9, "HOM", std::nullopt},
      {9, "USER", std::nullopt},
      {10, "PATH", "/bin"},
      {11, "HOME", std::nullopt},  // gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pid) + " " + c.name);
    // Comparing the optional tells a variable set to nothing, as EMPTY is, from one that is not
    // set.
    EXPECT_EQ(platform::read_environ_var(c.pid, c.name, p.root), c.want);
  }
}

TEST(ProcRows, StatFieldsAreReadAfterTheLastParenthesis) {
  struct Case {
    std::string stat;
    bool ok;
    std::string comm;
    uint32_t ppid, pgid;
    uint64_t start, rss;
  } cases[] = {
      {stat_line(7, "bash", 1, 7, 4200, 900), true, "bash", 1, 7, 4200, 900},
      // A name may hold spaces and parentheses of its own.
      {stat_line(8, "a) (b c", 2, 3, 5, 6), true, "a) (b c", 2, 3, 5, 6},
      {"9 (cut) S 1 2 3", false, "", 0, 0, 0, 0},
      {"no parenthesis at all", false, "", 0, 0, 0, 0},
      {"11 (x) S 1 notanumber 1 0 -1 4194560 100 0 0 0 3 1 0 0 20 0 1 0 5 1234567 6 0", false, "", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    auto f = platform::parse_stat_fields(c.stat);
    ASSERT_EQ(f.ok(), c.ok) << (f.ok() ? "" : f.error());
    if (!c.ok) continue;
    EXPECT_EQ(f->comm, c.comm);
    EXPECT_EQ(f->ppid, c.ppid);
    EXPECT_EQ(f->pgid, c.pgid);
    EXPECT_EQ(f->start_ticks, c.start);
    EXPECT_EQ(f->rss_pages, c.rss);
  }
}

TEST(ProcRows, AFakeTableGivesCommandsAgesAndSkipsWhatCannotBeRead) {
  FakeProc proc;
  const long hz = sysconf(_SC_CLK_TCK);
  // Pages of 4096 bytes give 4, so the 250 pages of process 42 are expected as 1000 KiB.
  const uint64_t page_kib = static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
  // At 100 ticks a second process 42 starts at tick 40050; 1000.75 - 400.5 = 600.25 is cut to 600.
  std::ofstream(proc.root / "uptime") << "1000.75 8000.00\n";
  // Started 400.5 s after boot: 600 whole seconds old.
  proc.add(42, stat_line(42, "node", 1, 42, static_cast<uint64_t>(400.5 * hz), 250),
           "", std::string("node\0/srv/mcp server.js\0--port\0", 31));
  proc.add(2, stat_line(2, "kthreadd", 0, 0, 0, 0));  // a kernel thread: no arguments
  proc.add(50, "50 (broken", "", "x");  // a stat line cut short
  // Starts at 2000 s, past the uptime of 1000.75 s; the age must be 0 and not wrap below zero.
  proc.add(60, stat_line(60, "late", 1, 60, static_cast<uint64_t>(2000 * hz), 1), "", "late");  // after "now"
  fs::create_directories(proc.root / "self");  // not a process id
  auto rows = platform::read_process_rows(proc.root);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  std::map<uint32_t, platform::ProcessRow> by_pid;
  for (const auto& r : *rows) by_pid[r.pid] = r;
  const auto& node = by_pid.at(42);
  EXPECT_EQ(node.command, "node /srv/mcp server.js --port");
  EXPECT_EQ(node.ppid, 1u);
  EXPECT_EQ(node.pgid, 42u);
  EXPECT_EQ(node.age_secs, 600u);
  EXPECT_EQ(node.rss_kib, 250 * page_kib);
  EXPECT_EQ(by_pid.at(2).command, "[kthreadd]");
  EXPECT_EQ(by_pid.at(60).age_secs, 0u);

  FakeProc empty;  // no uptime: the table cannot be dated
  EXPECT_FALSE(platform::read_process_rows(empty.root).ok());
  EXPECT_FALSE(platform::read_process_rows("/nonexistent/proc").ok());
}

// A real child read back agrees with what ps prints for it.
TEST(ProcRows, ARealChildMatchesPs) {
  pid_t child = fork();
  if (child == 0) {
    // Makes the group id equal the child's pid, which the expected ps line relies on.
    setpgid(0, 0);
    // A first argument holding a space, as ps prints it.
    execl("/bin/sleep", "zk sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  std::string ps_line;
  platform::ProcessRow mine;
  // Wait until the child has become sleep (exec done) and the kernel counts
  // its pages: the resident count is published in batches, and right after
  // exec it can still read 0 while the loader maps the libraries.
  for (int i = 0; i < 6000; ++i) {
    auto rows = platform::read_process_rows();
    ASSERT_TRUE(rows.ok()) << rows.error();
    for (const auto& r : *rows)
      if (r.pid == static_cast<uint32_t>(child)) mine = r;
    // Until exec is done the row still shows the test's own command line, so the name is checked
    // as well as the pages. The loop gives up after 6000 turns of 10 ms, about a minute.
    if (mine.command.rfind("zk sleep", 0) == 0 && mine.rss_kib > 0) break;
    usleep(10000);
  }
  std::array<char, 512> buf{};
  // An = after each column name drops the header, and -ww keeps the command from being cut to a
  // line width.
  std::string cmd = "/bin/ps -ww -o pid=,ppid=,pgid=,uid=,command= -p " + std::to_string(child);
  FILE* ps = popen(cmd.c_str(), "r");
  ASSERT_NE(ps, nullptr);
  while (fgets(buf.data(), buf.size(), ps)) ps_line += buf.data();
  pclose(ps);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  while (!ps_line.empty() && (ps_line.back() == '\n' || ps_line.back() == ' ')) ps_line.pop_back();
  const std::string expected = std::to_string(child) + " " + std::to_string(getpid()) + " " + std::to_string(child) +
                               " " + std::to_string(getuid()) + " " + "zk sleep 300";
  // ps pads its columns; compare with single spaces.
  std::string squeezed;
  // Drops leading spaces and all but the first of a run, so "  12   34" becomes "12 34".
  for (char c : ps_line)
    if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
  EXPECT_EQ(squeezed, expected);
  EXPECT_EQ(mine.command, "zk sleep 300");
  EXPECT_EQ(mine.ppid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(mine.pgid, static_cast<uint32_t>(child));
  EXPECT_EQ(mine.uid, getuid());
  EXPECT_GT(mine.rss_kib, 0u);
  EXPECT_LT(mine.age_secs, 300u);
}

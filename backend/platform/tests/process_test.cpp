#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "framework/log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Command;
using platform::Environment;
using platform::RunOptions;

namespace {

std::mutex g_log_mu;
std::vector<std::string> g_log;

void capture_log(zlog::Level level, std::string_view target, std::string_view message) {
  if (level != zlog::Level::Warn || target != "zeb_korvane_desktop_lib::process") return;
  std::lock_guard lock(g_log_mu);
  g_log.emplace_back(message);
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    zlog::Settings s;
    s.to_stdout = false;
    zlog::install(s);
    zlog::set_test_sink(&capture_log);
    std::lock_guard lock(g_log_mu);
    g_log.clear();
  }
  void TearDown() override {
    zlog::set_test_sink(nullptr);
    zlog::uninstall();
  }
  static std::vector<std::string> log_lines() {
    std::lock_guard lock(g_log_mu);
    return g_log;
  }
};

Command cmd(std::string program, std::vector<std::string> args = {}) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

Command sh(std::string script) { return cmd("/bin/sh", {"-c", std::move(script)}); }

template <class F>
Command with(Command c, F&& change) {
  change(c);
  return c;
}

platform::SpawnOptions stdio(platform::Stdio in, platform::Stdio out, platform::Stdio err, std::string kind = "") {
  platform::SpawnOptions o;
  o.in = in;
  o.out = out;
  o.err = err;
  o.kind = std::move(kind);
  return o;
}

constexpr auto kNull = platform::Stdio::Null;
constexpr auto kPipe = platform::Stdio::Pipe;

platform::RunResult run_ok(const Command& cmd, RunOptions opts = {}) {
  auto r = platform::run(cmd, opts);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : platform::RunResult{};
}

// A process is gone once it has no /proc entry or is a zombie nobody reaped
// yet (orphans go to PID 1, which may not reap here). Waits for it generously:
// a kill is asynchronous.
bool gone(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return true;
    std::string line;
    std::getline(f, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_script(const fs::path& p, const std::string& body, mode_t mode = 0755) {
  std::ofstream(p) << body;
  ::chmod(p.c_str(), mode);
}

}  // namespace

TEST_F(Process, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
  } cases[] = {
      {"exit 0", 0, {}},
      {"exit 1", 1, {}},
      {"exit 42", 42, {}},
      {"kill -TERM $$", {}, SIGTERM},
      {"kill -KILL $$", {}, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_ok(sh(c.script));
    EXPECT_EQ(r.status.code, c.code);
    EXPECT_EQ(r.status.signal, c.signal);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.success(), c.code == 0);
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Process, CapturesBothStreamsSeparately) {
  auto r = run_ok(sh("printf out; printf err >&2; printf more"));
  EXPECT_EQ(r.out, "outmore");
  EXPECT_EQ(r.err, "err");
  EXPECT_FALSE(r.out_truncated);
  EXPECT_FALSE(r.err_truncated);
}

TEST_F(Process, ChattyChildIsDrainedPastTheCapAndFinishes) {
  // 10 MB on each stream while a 64 KiB cap applies: the child only finishes
  // if the pipes keep being read after the cap is reached, and only exits 3
  // if every write succeeded (a closed pipe would fail them).
  RunOptions o;
  o.out.cap = o.err.cap = 64 * 1024;
  auto r = run_ok(sh("head -c 10485760 /dev/zero && head -c 10485760 /dev/zero >&2 && exit 3"), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status.code, 3);
  EXPECT_EQ(r.out.size(), 64u * 1024);
  EXPECT_EQ(r.err.size(), 64u * 1024);
  EXPECT_TRUE(r.out_truncated);
  EXPECT_TRUE(r.err_truncated);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Process, TailCapKeepsTheLastBytes) {
  RunOptions o;
  o.out.cap = 16;
  o.out.keep_tail = true;
  auto r = run_ok(sh("head -c 3000000 /dev/zero; printf '0123456789abcdef-THE-END'"), o);
  EXPECT_EQ(r.out, "89abcdef-THE-END");
  EXPECT_TRUE(r.out_truncated);

  o.out.cap = 1000;
  r = run_ok(sh("printf short"), o);
  EXPECT_EQ(r.out, "short");
  EXPECT_FALSE(r.out_truncated);
}

TEST_F(Process, DiscardedStreamsAreNotCaptured) {
  RunOptions o;
  o.out.capture = false;
  o.err.capture = false;
  auto r = run_ok(sh("head -c 1000000 /dev/zero; echo x >&2"), o);
  EXPECT_TRUE(r.success());
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
  EXPECT_FALSE(r.out_truncated);
}

TEST_F(Process, DeadlineKillsTheWholeProcessGroup) {
  RunOptions o;
  o.deadline = 1s;  // long enough for the script to report its pids
  // The grandchild stays in the child's group and holds the output pipe.
  auto r = run_ok(sh("sleep 1000 & echo $!; wait"), o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.status.signal, SIGTERM);
  pid_t grandchild = std::stoi(r.out);
  EXPECT_TRUE(gone(grandchild));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("SIGTERM"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("/bin/sh"), std::string::npos) << lines[0];
}

TEST_F(Process, SigkillFollowsTheGracePeriod) {
  RunOptions o;
  o.deadline = 1s;  // long enough for the script to report its pids
  o.grace = 200ms;
  o.kind = "stubborn probe";
  // An ignored signal stays ignored across exec: the whole group ignores SIGTERM.
  auto r = run_ok(sh("trap '' TERM; sleep 1000 & echo $!; wait"), o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status.signal, SIGKILL);
  EXPECT_TRUE(gone(std::stoi(r.out)));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("stubborn probe"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("SIGTERM"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("SIGKILL"), std::string::npos) << lines[1];
}

TEST_F(Process, GrandchildHoldingTheOutputIsCutOffAtTheDeadline) {
  RunOptions o;
  o.deadline = 1s;  // long enough for the script to report its pids
  // The child exits at once; its background grandchild keeps stdout open.
  auto r = run_ok(sh("sleep 1000 & echo $!"), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_FALSE(r.out_truncated);  // the stream ended with the group: nothing was lost
  EXPECT_TRUE(gone(std::stoi(r.out)));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("left its output open"), std::string::npos) << lines[0];
}

TEST_F(Process, PipeHolderOutsideTheGroupDoesNotHangTheRun) {
  RunOptions o;
  o.deadline = 1s;  // long enough for the script to report its pids
  o.grace = 200ms;
  // setsid moves the grandchild out of reach of the group kill.
  auto r = run_ok(sh("setsid sleep 1000 & echo $!"), o);
  pid_t outsider = std::stoi(r.out);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status.code, 0);
  EXPECT_TRUE(r.out_truncated);  // reading was stopped, not finished
  EXPECT_EQ(log_lines().size(), 2u);
  ::kill(outsider, SIGKILL);
}

TEST_F(Process, EnvironmentReplacementAndOverrides) {
  ::setenv("ZK_T_KEEP", "kept", 1);
  ::setenv("ZK_T_DROP", "dropped", 1);
  ::setenv("ZK_T_PREFIX_A", "a", 1);
  ::setenv("ZK_T_OVER", "old", 1);

  auto env_of = [](Environment e) {
    auto r = run_ok(with(cmd("env"), [&](Command& c) { c.env = std::move(e); }));
    std::set<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.insert(l);
    return lines;
  };

  // Replacement: exactly the given variables, and the program is still found
  // without a PATH of the child's own.
  EXPECT_EQ(env_of(Environment::only({{"A", "1"}, {"B", "two words"}})),
            (std::set<std::string>{"A=1", "B=two words"}));

  Environment e;
  e.remove = {"ZK_T_DROP"};
  e.remove_if = [](std::string_view n) { return n.starts_with("ZK_T_PREFIX_"); };
  e.set = {{"ZK_T_NEW", "new"}, {"ZK_T_OVER", "new"}};
  auto inherited = env_of(e);
  EXPECT_TRUE(inherited.count("ZK_T_KEEP=kept"));
  EXPECT_TRUE(inherited.count("ZK_T_NEW=new"));
  EXPECT_TRUE(inherited.count("ZK_T_OVER=new"));
  EXPECT_FALSE(inherited.count("ZK_T_OVER=old"));
  EXPECT_FALSE(inherited.count("ZK_T_DROP=dropped"));
  EXPECT_FALSE(inherited.count("ZK_T_PREFIX_A=a"));

  Environment kept;
  kept.inherit = false;
  kept.keep = {"ZK_T_KEEP", "ZK_T_NOT_SET_ANYWHERE"};
  kept.set = {{"X", "y"}};
  EXPECT_EQ(env_of(kept), (std::set<std::string>{"ZK_T_KEEP=kept", "X=y"}));

  for (auto v : {"ZK_T_KEEP", "ZK_T_DROP", "ZK_T_PREFIX_A", "ZK_T_OVER"}) ::unsetenv(v);
}

TEST_F(Process, ProgramIsLookedUpOnTheGivenPath) {
  TempDir dir;
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  write_script(dir.path / "a" / "zk-tool", "#!/bin/sh\necho not-executable\n", 0644);
  write_script(dir.path / "b" / "zk-tool", "#!/bin/sh\necho from-b\n");

  std::string path = ":" + (dir.path / "a").string() + ":" + (dir.path / "b").string();
  auto r = run_ok(with(cmd("zk-tool"), [&](Command& c) { c.search_path = path; }));
  EXPECT_EQ(r.out, "from-b\n");

  // Default: the child's own PATH.
  r = run_ok(with(cmd("zk-tool"), [&](Command& c) { c.env = Environment::only({{"PATH", (dir.path / "b").string()}}); }));
  EXPECT_EQ(r.out, "from-b\n");

  EXPECT_EQ(platform::find_program("zk-tool", path), dir.path / "b" / "zk-tool");
  EXPECT_FALSE(platform::find_program("zk-tool", (dir.path / "a").string()));
}

TEST_F(Process, StdinBytesReachTheChild) {
  RunOptions o;
  std::string big(3 * 1024 * 1024, 'x');
  big += "end";
  o.stdin_bytes = big;
  o.out.cap = big.size() + 1;
  auto r = run_ok(cmd("cat"), o);
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_TRUE(r.out == big);

  // Empty input and the null device both give end of input at once.
  o.stdin_bytes = "";
  EXPECT_EQ(run_ok(cmd("cat"), o).out, "");
  EXPECT_EQ(run_ok(cmd("cat")).out, "");

  // A child that never reads its input: the write fails with EPIPE, and the
  // SIGPIPE that comes with it must not end this process.
  o.stdin_bytes = std::string(8 * 1024 * 1024, 'y');
  auto quick = run_ok(sh("exit 5"), o);
  EXPECT_EQ(quick.status.code, 5);
}

TEST_F(Process, WorkingFolder) {
  TempDir dir;
  auto r = run_ok(with(cmd("pwd"), [&](Command& c) { c.cwd = dir.path; }));
  EXPECT_EQ(r.out, dir.path.string() + "\n");
  // A relative program with a "/" is found from the working folder.
  write_script(dir.path / "local.sh", "#!/bin/sh\necho local\n");
  r = run_ok(with(cmd("./local.sh"), [&](Command& c) { c.cwd = dir.path; }));
  EXPECT_EQ(r.out, "local\n");
}

TEST_F(Process, StartFailuresAreErrors) {
  TempDir dir;
  write_script(dir.path / "plain", "#!/bin/sh\n", 0644);
  struct Case {
    Command cmd;
    std::string error_part;
  } cases[] = {
      {cmd("zk-no-such-program-anywhere"), "No such file or directory"},
      {cmd(dir.path / "missing"), "No such file or directory"},
      // Root may execute anything, but not a file without any execute bit.
      {cmd(dir.path / "plain"), "Permission denied"},
      {with(cmd("true"), [&](Command& c) { c.cwd = dir.path / "nowhere"; }), "working folder"},
      {with(cmd("true"), [](Command& c) { c.env = Environment::only({{"A=B", "x"}}); }), "invalid environment variable"},
      {cmd("true", {std::string("a\0b", 3)}), "NUL"},
      {cmd(""), "empty program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd.program);
    auto r = platform::run(c.cmd, {});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    auto s = platform::spawn(c.cmd);
    ASSERT_FALSE(s.ok());
  }
}

TEST_F(Process, ChildrenInheritNoDescriptorOfOthers) {
  auto a = platform::spawn(cmd("cat"), stdio(kPipe, kPipe, kPipe));
  ASSERT_TRUE(a.ok()) << a.error();
  std::vector<int> ours = {a->in().get(), a->out().get(), a->err().get()};
  // The shell lists its own descriptors; none of the other child's pipes may be there.
  auto r = run_ok(sh("ls /proc/$$/fd"));
  std::set<int> listed;
  std::istringstream in(r.out);
  for (int fd; in >> fd;) listed.insert(fd);
  EXPECT_TRUE(listed.count(1));
  for (int fd : ours) EXPECT_FALSE(listed.count(fd)) << fd;
  a->in().reset();
  auto st = a->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 0);
}

TEST_F(Process, SpawnedChildIsHandedBack) {
  auto c = platform::spawn(cmd("cat"), stdio(kPipe, kPipe, kPipe));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(::getpgid(c->pid()), c->pid());
  ASSERT_EQ(::write(c->in().get(), "hello", 5), 5);
  c->in().reset();
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(c->out().get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, "hello");
  auto st = c->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
  // Once reaped, waiting again gives the same status and signals do nothing.
  EXPECT_EQ(c->wait()->code, 0);
  EXPECT_TRUE(c->signal_group(SIGKILL).ok());
}

TEST_F(Process, SpawnedChildIsTerminatedWithItsGroup) {
  auto c = platform::spawn(sh("sleep 1000 & echo $!; wait"), stdio(kNull, kPipe, kPipe, "keeper"));
  ASSERT_TRUE(c.ok()) << c.error();
  std::string line;
  char ch;
  while (::read(c->out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
  pid_t grandchild = std::stoi(line);

  auto still = c->try_wait();
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->has_value());
  auto waited = c->wait_for(50ms);
  ASSERT_TRUE(waited.ok());
  EXPECT_FALSE(waited->has_value());

  auto st = c->terminate("stopping for a test");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_TRUE(gone(grandchild));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("keeper"), std::string::npos);
  EXPECT_NE(lines[0].find("stopping for a test"), std::string::npos);
}

TEST_F(Process, WaitAndSignalFromDifferentThreads) {
  auto c = platform::spawn(cmd("sleep", {"1000"}), stdio(kNull, kNull, kNull));
  ASSERT_TRUE(c.ok()) << c.error();
  fw::Result<platform::ExitStatus> st = fw::err("not waited");
  std::thread waiter([&] { st = c->wait(); });
  ASSERT_TRUE(c->signal_group(SIGTERM).ok());
  waiter.join();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->signal, SIGTERM);
}

TEST_F(Process, ChildInheritsNoDescriptorBeyondItsStandardStreams) {
  // Descriptors opened the way libraries open them: without close-on-exec.
  int file = ::open("/dev/urandom", O_RDONLY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_GE(file, 0);
  for (auto io : {stdio(kNull, kNull, kNull), stdio(kPipe, kPipe, kPipe)}) {
    auto c = platform::spawn(cmd("sleep", {"1000"}), io);
    ASSERT_TRUE(c.ok()) << c.error();
    // The child's dynamic loader may still hold a library open for a
    // moment after exec; an inherited descriptor would stay for good, so the
    // table must settle at the standard streams.
    std::set<std::string> fds;
    bool settled = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !settled && std::chrono::steady_clock::now() < until;) {
      fds.clear();
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(c->pid()) + "/fd"))
        fds.insert(e.path().filename().string());
      settled = fds == std::set<std::string>{"0", "1", "2"};
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(settled) << "still open: " << testing::PrintToString(fds);
    (void)c->terminate("test over");
  }
  ::close(file);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(Process, AbandonedChildIsReaped) {
  pid_t pid;
  {
    auto c = platform::spawn(cmd("true"));
    ASSERT_TRUE(c.ok());
    pid = c->pid();
  }
  // Reaped children leave no /proc entry at all (a zombie would).
  bool vanished = false;
  for (int i = 0; i < 2000 && !vanished; ++i) {
    vanished = !fs::exists("/proc/" + std::to_string(pid));
    if (!vanished) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(vanished);
}

TEST_F(Process, NewSessionLeadsItsOwnSession) {
  auto c = platform::spawn(with(cmd("sleep", {"1000"}), [](Command& c) { c.new_session = true; }));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(::getsid(c->pid()), c->pid());
  EXPECT_EQ(::getpgid(c->pid()), c->pid());
  auto st = c->terminate("test over", 5s);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, SIGTERM);
}

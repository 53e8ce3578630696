/*
 * Runs real shell scripts on pseudo-terminals and checks what comes back through the master side,
 * how each program ends and what it inherits. Tests open a pair, take a reader and sometimes a
 * writer, then spawn one program on the slave. Output is usually drained until the terminal closes
 * before the child is waited for; programs that would sleep on are ended by a signal instead.
 * Where timing matters, the script prints R first and the test reads that byte before going on.
 */
#include "platform/pty.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::pty;

namespace {

// A fixed environment keeps results independent of the caller's. PATH is needed because the
// scripts run tools such as stty, head and od by bare name.
std::vector<std::string> base_env() { return {"PATH=/usr/bin:/bin", "LANG=C"}; }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
Child spawn_sh(Pair& pair, const std::string& script, std::vector<std::string> env = base_env(),
               fs::path cwd = {}) {
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.env = std::move(env);
  spec.cwd = std::move(cwd);
  auto child = pair.spawn(spec);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return std::move(*child);
}

// Everything the terminal delivers until its end.
std::string drain(Reader& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    size_t n = 0;
    auto res = r.read(buf, sizeof buf, n);
    EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error());
    // A read error ends the loop as well, after the EXPECT above has recorded it, so a broken
    // terminal cannot make this spin.
    if (!res.ok() || *res == ReadEnd::Closed) return out;
    out.append(buf, n);
  }
}

// Keeps the three parts alive together. Members are destroyed in reverse order: the child first,
// then the reader, then the pair.
struct Running {
  Pair pair;
  Reader reader;
  Child child;
};

Running start(const std::string& script, std::vector<std::string> env = base_env(), fs::path cwd = {},
              Size size = {24, 80}) {
  auto pair = Pair::open(size);
  EXPECT_TRUE(pair.ok());
  auto reader = pair->reader();
  EXPECT_TRUE(reader.ok());
  Child child = spawn_sh(*pair, script, std::move(env), std::move(cwd));
  return Running{std::move(*pair), std::move(*reader), std::move(child)};
}

}  // namespace

TEST(Pty, OutputThenExitCodeAndEndOfTerminal) {
  auto r = start("printf 'hello'; exit 3");
  EXPECT_FALSE(r.pair.slave_open()) << "the parent's slave must be closed right after the spawn";
  // The end arrives only because no copy of the slave stays open here.
  EXPECT_EQ(drain(r.reader), "hello");
  auto st = r.child.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 3);
  EXPECT_EQ(st->exit_code(), 3u);
}

TEST(Pty, ArgumentsWorkingFolderAndEnvironmentReachTheProgram) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // pwd may print the resolved path, so symlinks in the temporary path are resolved before
  // comparing.
  fs::path dir = fs::canonical(tmpl);
  auto env = base_env();
  env.push_back("ZK_GREETING=two  spaces");
  // With -c and no further arguments, $0 is the shell's own argv[0], which shows that the program
  // path was passed as the first argument.
  auto r = start("pwd; printf '[%s]' \"$ZK_GREETING\"; printf '[%s]' \"$0\"", env, dir);
  std::string out = drain(r.reader);
  // The terminal's output processing turns each newline into a carriage return and a newline.
  EXPECT_NE(out.find(dir.string() + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[two  spaces]"), std::string::npos) << out;
  EXPECT_NE(out.find("[/bin/sh]"), std::string::npos) << out;
  (void)r.child.wait();
  fs::remove_all(dir);
}

TEST(Pty, ProgramLeadsANewSessionWithTheTerminalAsControllingTerminal) {
  auto r = start("cat /proc/$$/stat; printf ' '; echo $$; tty");
  std::string out = drain(r.reader);
  (void)r.child.wait();
  // /proc/<pid>/stat: pid (comm) state ppid pgrp session tty_nr tpgid ...
  auto close_paren = out.rfind(')');
  ASSERT_NE(close_paren, std::string::npos) << out;
  // Skips the parenthesis and the space after it, so parsing starts at the state field. The name
  // may itself contain spaces or parentheses, hence the search from the right.
  std::istringstream in(out.substr(close_paren + 2));
  std::string state;
  long ppid, pgrp, session, tty_nr, tpgid;
  in >> state >> ppid >> pgrp >> session >> tty_nr >> tpgid;
  // A session leader's session id equals its own pid, and so does its process group id.
  EXPECT_EQ(session, r.child.pid());
  EXPECT_EQ(pgrp, r.child.pid());
  EXPECT_NE(tty_nr, 0) << "no controlling terminal";
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
}

TEST(Pty, TerminalDescriptorsDoNotLeakIntoChildren) {
  // A second pair open in this process must not show up in the child.
  auto other = Pair::open({24, 80});
  ASSERT_TRUE(other.ok());
  // exec replaces the shell, so /proc/self lists the descriptors that were handed to the spawned
  // process itself.
  auto r = start("exec ls /proc/self/fd");
  std::string out = drain(r.reader);
  (void)r.child.wait();
  std::istringstream in(out);
  std::vector<std::string> fds;
  for (std::string f; in >> f;) fds.push_back(f);
  // 0, 1 and 2, plus the folder ls reads itself.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"})) << out;
}

TEST(Pty, SizeIsSetAtOpenRaisedFromZeroAndFollowsResize) {
  auto pair = Pair::open({0, 0});
  ASSERT_TRUE(pair.ok());
  Master m = pair->take_master();
  auto s = m.size();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->rows, 1);
  EXPECT_EQ(s->cols, 1);
  ASSERT_TRUE(m.resize({30, 100}).ok());
  s = m.size();
  EXPECT_EQ(s->rows, 30);
  EXPECT_EQ(s->cols, 100);
  ASSERT_TRUE(m.resize({0, 0}).ok());
  EXPECT_EQ(m.size()->rows, 1);

  // stty prints rows before columns, so swapped fields would show up as "101 33".
  auto r = start("stty size", base_env(), {}, {33, 101});
  EXPECT_EQ(drain(r.reader), "33 101\r\n");
  (void)r.child.wait();
}

TEST(Pty, WriterReachesTheProgramUnchanged) {
  auto pair = Pair::open({24, 80});
  ASSERT_TRUE(pair.ok());
  auto reader = pair->reader();
  auto writer = pair->writer();
  ASSERT_TRUE(reader.ok() && writer.ok());
  // The program reports the bytes it got as hex, so nothing is lost to echo.
  Child child = spawn_sh(*pair, "stty raw -echo; printf R; head -c 4 | od -An -tx1");
  // Reading R proves that raw mode is already on. Before that, the terminal would turn the byte 03
  // into an interrupt instead of delivering it.
  char c;
  size_t n = 0;
  ASSERT_TRUE(reader->read(&c, 1, n).ok());
  ASSERT_EQ(c, 'R');
  ASSERT_TRUE(writer->write_all(std::string("\x1b[A\x03", 4)).ok());
  std::string out = drain(*reader);
  EXPECT_NE(out.find("1b 5b 41 03"), std::string::npos) << out;
  (void)child.wait();
}

TEST(Pty, WaitingWriteIsWokenUpWhileTheProgramDoesNotRead) {
  auto pair = Pair::open({24, 80});
  ASSERT_TRUE(pair.ok());
  auto reader = pair->reader();
  auto writer = pair->writer();
  Child child = spawn_sh(*pair, "stty raw -echo; printf R; exec sleep 100");
  char c;
  size_t n = 0;
  ASSERT_TRUE(reader->read(&c, 1, n).ok());
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // 1 MiB is far more than a terminal queues for a program that does not read, so the writer has
  // to end up waiting.
  std::string block(1 << 20, 'x');
  size_t total = 0;
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  });
  // Each round offers the whole block again, since only the number of accepted bytes matters, not
  // their content.
  for (;;) {
    auto w = writer->write_some(block.data(), block.size(), wake);
    ASSERT_TRUE(w.ok()) << w.error();
    if (*w == 0) break;  // woken: the terminal was full
    total += *w;
  }
  waker.join();
  EXPECT_GT(total, 0u);
  // Staying below one block shows that the wake-up ended the writing, not the end of the data.
  EXPECT_LT(total, block.size());
  ASSERT_TRUE(child.killer().hangup().ok());
  auto st = child.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, SIGHUP);
  EXPECT_EQ(st->exit_code(), 1u) << "a program ended by a signal reports 1";
  ::close(wake);
}

TEST(Pty, ReadTakesWhatIsThereAndNeverWaitsToFillTheBuffer) {
  // A program that writes more than one read of the terminal gives (a few
  // KiB), then stays: every byte arrives, in order, and a read with room to
  // spare returns what is there instead of waiting for the program to end.
  auto r = start("i=0; while [ $i -lt 500 ]; do printf '%05d:%s' $i abcdefghijklmnopqrstuvwxyz; i=$((i+1)); done; "
                 "printf END; exec sleep 1000");
  // Each record is 6 + 26 = 32 bytes, so 500 records plus END make 16003 bytes.
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%05d:abcdefghijklmnopqrstuvwxyz", i);
    expected += line;
  }
  expected += "END";
  std::string got;
  // 64 KiB exceeds the entire output, so a read that waited for a full buffer would hang on the
  // sleeping program.
  std::vector<char> buf(1 << 16);
  // Stops on the byte count because the terminal stays open while the program sleeps.
  while (got.size() < expected.size()) {
    size_t n = 0;
    auto res = r.reader.read(buf.data(), buf.size(), n);
    ASSERT_TRUE(res.ok()) << res.error();
    ASSERT_EQ(*res, ReadEnd::Data) << "the program is still running";
    ASSERT_GT(n, 0u);
    got.append(buf.data(), n);
  }
  EXPECT_EQ(got, expected);
  ASSERT_TRUE(r.child.killer().hangup().ok());
  (void)r.child.wait();
}

TEST(Pty, KillerAfterTheEndSignalsNothing) {
  auto r = start("exit 0");
  // Taken before the wait, so this handle has to notice a reaping that happens after it was
  // created.
  Killer k = r.child.killer();
  (void)drain(r.reader);
  ASSERT_TRUE(r.child.wait().ok());
  // The pid is free now and may belong to anyone: no signal may go out.
  EXPECT_TRUE(k.hangup().ok());
}

TEST(Pty, SignalsIgnoredHereAreDefaultInTheChild) {
  // An ignored signal stays ignored across fork and exec unless the spawn resets it. The old
  // handler is restored once the child has started.
  auto old = ::signal(SIGINT, SIG_IGN);
  auto r = start("printf R; exec sleep 100");
  ::signal(SIGINT, old);
  char c;
  size_t n = 0;
  ASSERT_TRUE(r.reader.read(&c, 1, n).ok());
  ASSERT_TRUE(r.child.killer().signal(SIGINT).ok());
  auto st = r.child.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->signal, SIGINT);
}

TEST(Pty, SpawnFailuresAreReportedAndCloseTheSlave) {
  auto pair = Pair::open({24, 80});
  ASSERT_TRUE(pair.ok());
  SpawnSpec spec;
  spec.program = "/nonexistent/shell";
  spec.env = base_env();
  auto child = pair->spawn(spec);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory");
  EXPECT_FALSE(pair->slave_open());
  spec.program = "/bin/sh";
  // The program is valid this time, so the refusal comes from the pair having been used up by the
  // failed attempt.
  EXPECT_FALSE(pair->spawn(spec).ok()) << "a pair serves one program";

  auto p2 = Pair::open({24, 80});
  // The program is /bin/sh by now, which leaves the missing folder as the only reason to fail.
  spec.cwd = "/nonexistent-folder";
  EXPECT_FALSE(p2->spawn(spec).ok());
}

TEST(Pty, ProgramNameIsLookedUpOnTheChildPath) {
  auto pair = Pair::open({24, 80});
  auto reader = pair->reader();
  SpawnSpec spec;
  // Without a slash, the name has to be found through the PATH in spec.env.
  spec.program = "sh";
  spec.args = {"-c", "printf ok"};
  spec.env = base_env();
  auto child = pair->spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(drain(*reader), "ok");
  (void)child->wait();
}

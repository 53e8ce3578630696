// The setup runner: scrubbed environment, output tails, deadlines with a
// group kill, the registry of running children and the text helpers.
#include "setup/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/login_path.h"
#include "setup/login_pids.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder of its own for each test; the destructor removes the whole tree, so files a script
// leaves behind do not reach the next test.
struct TempDir {
  fs::path dir;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "zk-runner-XXXXXX").string();
    // mkdtemp fills in the six X's inside the buffer it is given and returns that buffer, so it
    // needs writable storage and not a literal; assigning to dir copies the name before t goes out
    // of scope.
    dir = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // The error-code form of remove_all is needed because an exception leaving a destructor would
    // end the test process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Starts from setup_command, the same builder the environment test checks, and passes the script
// as one argument after -c, so pipes, loops and redirections are parsed by the shell.
platform::Command sh(const std::string& script) {
  auto c = setup::setup_command("/bin/sh");
  c.args = {"-c", script};
  return c;
}

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline, so a condition that came true during the last 20 ms sleep
  // still counts.
  return pred();
}

// A member of the group that has not ended. Killed members stay in the
// process table as zombies until their new parent reaps them, and a signal
// to the group still reaches zombies, so the group's own answer to kill(2)
// can say "alive" long after everything in it was killed.
bool group_alive(pid_t pgid) {
  // With an error code given, a /proc that cannot be opened yields an empty range and the answer
  // is false.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only all-digit names are processes; entries such as "self" are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then treated as gone.
    if (!std::getline(in, line)) continue;
    // After the command name in parentheses: state, ppid, pgrp.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // The command name may hold spaces and parentheses, so parsing starts after the last ')'. For
    // "41 (my (x) sh) S 1 40" the rest is " S 1 40", which gives state S, parent 1 and group 40.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z') return true;
  }
  return false;
}

// LOGIN_PIDS is shared by the whole process, so it is emptied on both sides of each test; the
// checks for an empty registry depend on that.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override { setup::LOGIN_PIDS.lock_ignore_poison()->clear(); }
  void TearDown() override { setup::LOGIN_PIDS.lock_ignore_poison()->clear(); }
};

TEST_F(Runner, AChildExitingAtOnceGivesTwoNewlinesAndLeavesNoEntry) {
  auto r = setup::run_with_deadline(sh("exit 0"), 30);
  ASSERT_TRUE(r) << r.error();
  // The text is the stdout tail, a newline, the stderr tail, a newline; with both streams empty
  // the two newlines remain.
  EXPECT_EQ(r->text, "\n\n");
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(setup::LOGIN_PIDS.lock_ignore_poison()->empty());

  auto failed = setup::run_with_deadline(sh("echo out; echo err >&2; exit 3"), 30);
  // A non-zero exit is still a result and not an error; only success tells it apart. The streams
  // "out\n" and "err\n" each gain one newline, hence the blank lines.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "out\n\nerr\n\n");
  EXPECT_FALSE(failed->success);
}

TEST_F(Runner, OnlyTheLastBytesOfEachStreamAreKept) {
  auto r = setup::run_with_deadline(sh("yes 0123456789 | head -c 100000; printf 'e\\377' >&2"), 30);
  ASSERT_TRUE(r) << r.error();
  std::string all;
  while (all.size() < 100000) all += "0123456789\n";
  // A line is 11 bytes, so the loop stops at 9091 lines, 100001 bytes, and the cut drops the last
  // newline. head -c ends its output at the same byte.
  all.resize(100000);
  // Octal 377 is the byte FF, which never occurs in UTF-8; it comes back as U+FFFD, the three
  // bytes EF BF BD.
  EXPECT_EQ(r->text, all.substr(100000 - setup::kTailBytes) + "\n" + "e\xEF\xBF\xBD" + "\n");
}

TEST_F(Runner, AStartFailureIsACodedError) {
  auto r = setup::run_with_deadline(setup::setup_command("/nonexistent/tool"), 30);
  ASSERT_FALSE(r);
  // The code stands before the bar and the message after it, ending in the system's own text for a
  // missing file. No child started, so the registry must stay empty too.
  EXPECT_EQ(r.error(), "E_FAILED|실행하지 못했어요: No such file or directory");
  EXPECT_TRUE(setup::LOGIN_PIDS.lock_ignore_poison()->empty());
}

TEST_F(Runner, AChildIgnoringSigtermIsKilledAfterTheGrace) {
  TempDir t;
  fs::path marks = t.dir / "marks";
  // The trap keeps the shell alive through SIGTERM; only SIGKILL ends it.
  std::string script = "trap 'echo term >> " + marks.string() + "' TERM; echo up >> " + marks.string() +
                       "; while :; do sleep 0.05; done";
  setup::RunOutput out;
  std::thread run([&] {
    auto r = setup::run_with_deadline(sh(script), 1, "stubborn");
    ASSERT_TRUE(r) << r.error();
    out = *r;
  });
  // The pid has to be read while the run is still going, because its entry is gone once the run
  // ends, as the last check of this test requires.
  ASSERT_TRUE(wait_for([] { return setup::registered("stubborn").has_value(); }));
  pid_t pgid = *setup::registered("stubborn");
  // Joining comes before out is read: the other thread writes it, and the join is what makes that
  // write visible here.
  run.join();
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.success);
  std::ifstream f(marks);
  std::stringstream s;
  s << f.rdbuf();
  // Only the trap writes "term", so finding it shows that SIGTERM reached the shell before the
  // kill; SIGKILL cannot be trapped.
  EXPECT_NE(s.str().find("term"), std::string::npos) << s.str();
  EXPECT_TRUE(wait_for([&] { return !group_alive(pgid); }));
  EXPECT_FALSE(setup::registered("stubborn"));
}

TEST_F(Runner, TheChildSeesOnlyAllowedVariablesAndTheLoginPath) {
  struct Var {
    const char* name;
    const char* value;
    bool passes;
  } vars[] = {
      {"LANG", "ko_KR.UTF-8", true},
      {"SSL_CERT_FILE", "/tmp/test-ca.pem", true},
      {"DISPLAY", ":7", true},
      {"ZK_ACCESS_TOKEN", "secret-1", false},
      {"GITHUB_TOKEN", "secret-2", false},
      {"AWS_SECRET_ACCESS_KEY", "secret-3", false},
      {"NODE_OPTIONS", "--require=/tmp/evil.js", false},
  };
  std::string old_path = ::getenv("PATH");
  // The variables go into the test's own environment, the one a child would inherit if nothing
  // were filtered. The values are distinctive so the output can be searched for them.
  for (auto& v : vars) ::setenv(v.name, v.value, 1);
  ::setenv("PATH", "/not/the/login/path", 1);
  auto r = setup::run_with_deadline(setup::setup_command("/usr/bin/env"), 30);
  ::setenv("PATH", old_path.c_str(), 1);
  for (auto& v : vars) ::unsetenv(v.name);
  // The checks wait until the variables are removed and PATH is back, since a failing ASSERT
  // returns at once and would leave the changed environment to later tests.
  ASSERT_TRUE(r) << r.error();
  for (auto& v : vars) {
    // env prints one NAME=value per line; the closing newline keeps a longer value from passing as
    // a match.
    bool seen = r->text.find(std::string(v.name) + "=" + v.value + "\n") != std::string::npos;
    EXPECT_EQ(seen, v.passes) << v.name;
  }
  EXPECT_NE(r->text.find("PATH=" + env_path::user_path() + "\n"), std::string::npos) << r->text;
  EXPECT_EQ(r->text.find("/not/the/login/path"), std::string::npos);
}

TEST_F(Runner, FindInPathSkipsEmptyEntriesAndNonExecutables) {
  TempDir t;
  fs::path a = t.dir / "a", b = t.dir / "b", c = t.dir / "c";
  for (auto& d : {a, b, c}) fs::create_directories(d);
  std::ofstream(a / "tool") << "#!/bin/sh\n";
  fs::permissions(a / "tool", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(b / "tool") << "#!/bin/sh\n";
  fs::permissions(b / "tool", fs::perms::owner_all);
  // The link's target is executable, and the lookup is expected to return the link's own path, not
  // the path it resolves to.
  fs::create_symlink(b / "tool", c / "linked");
  // A folder normally carries execute bits as well, so a test of permissions alone would accept
  // it.
  fs::create_directories(a / "dir");

  // The double colon makes an empty entry, which a shell would read as the current folder; here it
  // must be skipped and the search go on to b.
  std::string list = a.string() + "::" + b.string();
  EXPECT_EQ(setup::find_in_path("tool", list), b / "tool");
  EXPECT_EQ(setup::find_in_path("tool", a.string()), std::nullopt);
  EXPECT_EQ(setup::find_in_path("linked", ":" + c.string() + ":"), c / "linked");
  EXPECT_EQ(setup::find_in_path("dir", a.string()), std::nullopt);
  EXPECT_EQ(setup::find_in_path("missing", list), std::nullopt);
}

TEST(SetupText, TailLinesAndTheDownloadHint) {
  // Blank lines do not count towards the limit, and spaces and the carriage return are trimmed, so
  // the last two lines are "b" and "c".
  EXPECT_EQ(setup::tail_lines("a\n\n   b  \r\nc\n", 2), "b\nc");
  EXPECT_EQ(setup::tail_lines("x\ny", 5), "x\ny");
  EXPECT_EQ(setup::tail_lines("", 3), "");
  std::string long_line;
  for (int i = 0; i < 1000; ++i) long_line += static_cast<char>('a' + i % 26);
  // The text is also held to its last 600 characters: 1000 minus 600 leaves the part from index
  // 400.
  EXPECT_EQ(setup::tail_lines(long_line, 4), long_line.substr(400));
  std::string korean;
  for (int i = 0; i < 700; ++i) korean += "가";
  std::string want;
  for (int i = 0; i < 600; ++i) want += "가";
  // The limit counts characters and not bytes: each of these takes three bytes, so 600 of them are
  // 1800 bytes and none is cut in half.
  EXPECT_EQ(setup::tail_lines(korean, 1), want);

  std::string d = setup::download_failure_detail("1\n2\n3\n4\n5\n");
  ASSERT_TRUE(d.starts_with("2\n3\n4\n5\n※ 회사 프록시"));
  // Four of the five lines are kept; the 234 bytes are the hint together with the newline before
  // it.
  EXPECT_EQ(d.size() - std::string("2\n3\n4\n5").size(), 234u);
  EXPECT_EQ(setup::err("E_TIMEOUT", "a|b"), "E_TIMEOUT|a|b");
}

TEST(SetupText, HomeWithoutHomeIsACodedError) {
  std::string old = ::getenv("HOME");
  ::unsetenv("HOME");
  auto h = setup::home();
  ::setenv("HOME", "", 1);
  auto empty = setup::home();
  ::setenv("HOME", old.c_str(), 1);
  // An unset HOME is an error, while an empty one is passed through as an empty path. Both answers
  // were taken before HOME was restored.
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "E_FAILED|HOME 을 찾지 못했어요");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, fs::path(""));
}

// A second run under an agent's name takes the name over; the first stays
// recorded under its pid, so the exit sweep still reaches it, and its end
// does not take the newer run's entry away.
TEST_F(Runner, TwoRunsUnderOneKeyKeepBothRegistered) {
  TempDir t;
  fs::path stop1 = t.dir / "stop1", stop2 = t.dir / "stop2";
  auto waiter = [](const fs::path& stop) { return sh("while [ ! -e " + stop.string() + " ]; do sleep 0.05; done"); };
  std::thread first([&] { (void)setup::run_with_deadline(waiter(stop1), 120, "codex"); });
  ASSERT_TRUE(wait_for([] { return setup::registered("codex").has_value(); }));
  pid_t p1 = *setup::registered("codex");
  std::thread second([&] { (void)setup::run_with_deadline(waiter(stop2), 120, "codex"); });
  // value_or(p1) makes a moment without an entry look like no change, so the wait ends only when
  // another pid holds the name.
  ASSERT_TRUE(wait_for([&] { return setup::registered("codex").value_or(p1) != p1; }));
  pid_t p2 = *setup::registered("codex");
  // The displaced run is kept under "#" and its pid, so pid 4321 would be found as "#4321".
  EXPECT_EQ(setup::registered("#" + std::to_string(p1)), p1);

  // Opening the stream creates the file, and that alone ends the first script's loop; the second
  // keeps waiting for its own file.
  std::ofstream(stop1) << "";
  first.join();
  EXPECT_EQ(setup::registered("codex"), p2);
  EXPECT_FALSE(setup::registered("#" + std::to_string(p1)));

  std::ofstream(stop2) << "";
  second.join();
  EXPECT_TRUE(setup::LOGIN_PIDS.lock_ignore_poison()->empty());
}

TEST_F(Runner, APoisonedRegistryIsSkipped) {
  { setup::LOGIN_PIDS.lock_ignore_poison().poison(); }
  auto r = setup::run_with_deadline(sh("exit 0"), 30, "claude");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success);
  // The registry outlives this test, so the mark is taken off here; otherwise later tests in this
  // process would meet a poisoned lock.
  setup::LOGIN_PIDS.clear_poison();
  EXPECT_TRUE(setup::LOGIN_PIDS.lock_ignore_poison()->empty());
}

}  // namespace

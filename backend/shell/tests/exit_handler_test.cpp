// The exit sequence: the daemon stops, terminal tabs are saved and end, CLI
// sign-ins end and keep-awake stops on the exit request and on the exit
// itself; other run events touch nothing; a poisoned lock skips its own step
// only; the second run finds nothing to do.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "setup/daemon_state.h"
#include "setup/login_pids.h"
#include "shell/exit_handler.h"
#include "shell/keep_awake.h"
#include "shell/run.h"
#include "shell/tests/processes.h"
#include "shell/window_state.h"
#include "terminal/saved_sessions.h"
#include "terminal/session_base64.h"
#include "terminal/terminal_state.h"
#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

using shell_test::running;
using shell_test::wait_until;

class ExitHandlerTest : public ::testing::Test {
 protected:
  TempHome home;
  // Declared after home, so the temporary home exists before the application is built and is
  // removed only after the application is gone.
  std::unique_ptr<TestApp> app = TestApp::make<terminal::TerminalState, window_state::WindowStateTracker, daemon_sv::DaemonState>();

  void SetUp() override {
    fsys::create_directories(home.dir() / ".claude");  // a tab opens with the default Claude account
    // A plain program takes the place of the real inhibitor, so the tests can follow its pid
    // without touching the machine's power settings.
    keep_awake::set_command_for_tests(std::vector<std::string>{"/bin/cat"});
  }
  void TearDown() override {
    // The sign-in table and the keep-awake slot are global and outlive the application, so what a
    // test leaves in them would leak into the next one. The locks are taken regardless of poison
    // because a failed test may not have cleared it.
    setup::LOGIN_PIDS.lock_ignore_poison()->clear();
    auto slot = keep_awake::SLOT.lock_ignore_poison();
    (void)keep_awake::apply(*slot, false);
    // Comes after the running child has been stopped, including the one that the poisoned-lock
    // test leaves behind.
    keep_awake::set_command_for_tests(std::nullopt);
  }

  // Opens a terminal tab and gives its shell's pid.
  pid_t open_tab(const std::string& id) {
    auto a = app->call("term_open", fw::Json{{"id", id}, {"cwd", home.dir().string()}, {"cols", 80}, {"rows", 24}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    auto [pid, _] = app->app().state<terminal::TerminalState>().shell_and_config(id).value();
    EXPECT_TRUE(pid.has_value());
    // EXPECT_TRUE does not leave the function, so the missing pid is handled here; callers can
    // recognise -1 as not greater than 0.
    if (!pid) return -1;
    // An interactive shell may miss a hang-up that arrives while its line
    // editor installs its signal handlers, and the tab's output reader keeps
    // the terminal open while this process lives; a plain program dies of it.
    auto w = app->call("term_write", fw::Json{{"id", id}, {"data", terminal::base64_encode("exec sleep 600\n")}});
    EXPECT_TRUE(w.ok) << w.value.dump();
    // exec keeps the pid and replaces the program, so the name under this pid turns from the
    // shell's into "sleep" once the typed line has taken effect. Returning earlier would hand out
    // a shell that may still miss the hang-up.
    EXPECT_TRUE(wait_until([&] { return comm(static_cast<pid_t>(*pid)) == "sleep"; }));
    return static_cast<pid_t>(*pid);
  }
  // Reads the kernel's name for the process. If the process is gone the file cannot be opened and
  // the result is empty, which simply compares unequal.
  static std::string comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }
  pid_t keep_awake_pid() {
    EXPECT_TRUE(app->call("keep_awake_set", fw::Json{{"on", true}}).ok);
    auto slot = keep_awake::SLOT.lock_ignore_poison();
    return slot->has_value() ? (*slot)->pid() : -1;
  }
  // A child in a process group of its own that ignores SIGTERM; it has
  // written `ready` once the signal is ignored.
  platform::Child stubborn_child() {
    // The counter gives each child a marker of its own; a file left by an earlier child would
    // otherwise end the wait too soon.
    fsys::path ready = home.dir() / ("ready-" + std::to_string(++children_));
    platform::Command cmd;
    cmd.program = "/bin/sh";
    // With sh -c the first argument after the script becomes $0, here the path of the marker. The
    // trap comes before the file is created, so the file's existence proves that SIGTERM is
    // already ignored. The sleep started in the loop inherits that.
    cmd.args = {"-c", "trap '' TERM; : > \"$0\"; while :; do sleep 1; done", ready.string()};
    platform::SpawnOptions opts;
    opts.out = opts.err = platform::Stdio::Null;
    auto child = platform::spawn(cmd, opts);
    EXPECT_TRUE(child.ok()) << child.error();
    EXPECT_TRUE(wait_until([&] { return fsys::exists(ready); }));
    // Ownership passes to the caller, who keeps the child or moves it into the state under test.
    return std::move(*child);
  }
  fsys::path saved() const { return home.data_dir() / "terminal-sessions"; }
  int children_ = 0;

  size_t tabs() { return app->app().state<terminal::TerminalState>().sessions.lock_ignore_poison()->size(); }
  void deliver(fw::RunEvent::Kind kind) {
    fw::RunEvent ev;
    ev.kind = kind;
    run::on_run_event(app->app(), ev);
    EXPECT_FALSE(ev.prevent_exit) << "the exit handler never holds the exit back";
  }
};

TEST_F(ExitHandlerTest, BothExitEventsEndTabsAndKeepAwakeAndOtherEventsDoNot) {
  // Both rounds use the same application and the same tab id, so the second round also shows that
  // a tab can be opened again after an exit sequence has run.
  for (auto kind : {fw::RunEvent::Kind::ExitRequested, fw::RunEvent::Kind::Exit}) {
    pid_t shell = open_tab("tab-a");
    pid_t inhibitor = keep_awake_pid();
    ASSERT_GT(shell, 0);
    ASSERT_GT(inhibitor, 0);

    // The control case: an event that is not an exit must leave the tab, its shell and the
    // inhibitor as they are.
    deliver(fw::RunEvent::Kind::Ready);
    EXPECT_EQ(tabs(), 1u);
    EXPECT_TRUE(running(shell));
    EXPECT_TRUE(running(inhibitor));

    deliver(kind);
    EXPECT_EQ(tabs(), 0u);
    EXPECT_FALSE(keep_awake::SLOT.lock_ignore_poison()->has_value());
    EXPECT_FALSE(running(inhibitor)) << "stopped and reaped before the handler returns";
    // Polled, unlike the inhibitor, because the shell may need a moment after the handler returns.
    EXPECT_TRUE(wait_until([&] { return !running(shell); })) << "the tab's shell outlived the exit";

    deliver(kind);  // the second delivery finds nothing to do
    EXPECT_EQ(tabs(), 0u);
  }
}

TEST_F(ExitHandlerTest, APoisonedLockSkipsOnlyItsOwnStep) {
  pid_t shell = open_tab("tab-b");
  pid_t inhibitor = keep_awake_pid();
  auto& sessions = app->app().state<terminal::TerminalState>().sessions;
  // The guard is a temporary that is released at the end of this statement. The handler therefore
  // meets a poisoned lock and not a held one, which would block it.
  sessions.lock_ignore_poison().poison();
  deliver(fw::RunEvent::Kind::ExitRequested);
  EXPECT_TRUE(running(shell)) << "tabs are left alone under a poisoned lock";
  EXPECT_FALSE(running(inhibitor)) << "keep-awake still stops";
  // Makes the tab reachable again, so the same shell serves for the second half, where it has to
  // end.
  sessions.clear_poison();

  // The first inhibitor was stopped by the delivery above, so the second half needs a new one.
  inhibitor = keep_awake_pid();
  keep_awake::SLOT.lock_ignore_poison().poison();
  deliver(fw::RunEvent::Kind::Exit);
  EXPECT_EQ(tabs(), 0u) << "tabs still end";
  EXPECT_TRUE(wait_until([&] { return !running(shell); }));
  EXPECT_TRUE(running(inhibitor)) << "keep-awake is left alone under a poisoned lock";
  keep_awake::SLOT.clear_poison();
}

}  // namespace

namespace {

TEST_F(ExitHandlerTest, ADaemonIgnoringTermIsKilledAndTheSecondRunFindsNone) {
  auto& daemon = app->app().state<daemon_sv::DaemonState>();
  platform::Child child = stubborn_child();
  // Taken before the child is moved into the slot; afterwards the local object no longer owns the
  // process.
  pid_t pid = child.pid();
  daemon.slot.lock_ignore_poison()->child = std::move(child);
  // The starting value for the check below: stopping the daemon must advance the generation by
  // exactly one.
  uint64_t generation = daemon.slot.lock_ignore_poison()->generation;

  zk_test::LogCapture log;
  deliver(fw::RunEvent::Kind::ExitRequested);
  EXPECT_FALSE(running(pid)) << "killed and reaped before the handler returns";
  {
    // The inner block releases the guard before the next delivery, which needs this lock.
    auto s = daemon.slot.lock_ignore_poison();
    EXPECT_FALSE(s->child.has_value());
    EXPECT_EQ(s->phase, daemon_sv::Phase::Stopped);
    EXPECT_EQ(s->generation, generation + 1);
  }
  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "korvane-daemon terminated (SIGTERM)"), 1);
  deliver(fw::RunEvent::Kind::Exit);
  lines = log.lines();
  // Still one line: the second run found an empty slot and logged no further stop.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "korvane-daemon terminated (SIGTERM)"), 1);
}

TEST_F(ExitHandlerTest, ASignInGroupThatIgnoresTermIsKilled) {
  platform::Child child = stubborn_child();
  pid_t pid = child.pid();
  setup::LOGIN_PIDS.lock_ignore_poison()->emplace("claude", pid);  // it leads its own group
  deliver(fw::RunEvent::Kind::Exit);
  // The run empties the table, so a later run has no pids to signal that the system may have given
  // to other processes by then.
  EXPECT_TRUE(setup::LOGIN_PIDS.lock_ignore_poison()->empty());
  EXPECT_TRUE(wait_until([&] { return !running(pid); })) << "the sign-in outlived the exit";
}

TEST(ExitSignIns, TermThenKillAndNoSignalForGroupsBelowTwo) {
  std::vector<std::pair<pid_t, int>> sent;
  // The signal function is passed in, so no real process is touched. The low values matter because
  // a group is signalled by negating its number: 0 would hit the caller's own group, and 1 would
  // become -1, which addresses every process the caller may signal.
  exit_handler::end_sign_in_groups({0, 1, -7, 4242, 4243}, [&](pid_t g, int sig) {
    sent.emplace_back(g, sig);
    return 0;
  });
  // The order counts: both groups get SIGTERM before the first of them gets SIGKILL.
  EXPECT_EQ(sent, (std::vector<std::pair<pid_t, int>>{{4242, SIGTERM}, {4243, SIGTERM}, {4242, SIGKILL}, {4243, SIGKILL}}));
  sent.clear();
  exit_handler::end_sign_in_groups({}, [&](pid_t g, int sig) {
    sent.emplace_back(g, sig);
    return 0;
  });
  EXPECT_TRUE(sent.empty());
}

TEST_F(ExitHandlerTest, TabsAreSavedOnceAndTheSecondRunKeepsTheSnapshots) {
  pid_t shell = open_tab("term:s1");
  ASSERT_GT(shell, 0);
  deliver(fw::RunEvent::Kind::ExitRequested);
  // The colon of the tab id term:s1 becomes an underscore in the file names.
  EXPECT_TRUE(fsys::exists(saved() / "term_s1.bin"));
  EXPECT_EQ(zk_test::slurp(saved() / "term_s1.json"), R"({"agent":null})");
  EXPECT_EQ(tabs(), 0u);
  EXPECT_TRUE(wait_until([&] { return !running(shell); }));

  // No tabs are left at this point, and an empty list must not be taken as a reason to clear the
  // snapshots just written.
  deliver(fw::RunEvent::Kind::Exit);
  EXPECT_TRUE(fsys::exists(saved() / "term_s1.bin")) << "the second run deletes nothing";
  EXPECT_TRUE(fsys::exists(saved() / "term_s1.json"));
}

}  // namespace

// The supervisor in-process: with the stand-in daemon for crashes and their
// back-off, the restart limit, rejected tokens, manual restarts racing a
// back-off and recovery; with the real daemon for the end at exit.
#include "setup/daemon_supervisor.h"

#include "daemon_fixture.h"
#include "platform/daemon_bin.h"
#include "setup/daemon_gate.h"
#include "shell/exit_handler.h"

namespace daemon_test {
namespace {

using daemon_sv::DaemonState;

// Drives the supervisor in the test process and checks it through recorded events, captured log
// lines and the snapshot of the shared state_. A test plans what the daemon's runs do, then calls
// launch or restart, which hand state_, a locator and an event sink to the supervisor; the outcome
// arrives from background watchers, so tests wait for events before they read counts. Plans have
// to be written before the launch they apply to. TearDown takes the child and lets the watchers
// finish before the log sink goes. The tests at the end call the back-off, marker and orphan rules
// directly, without the fixture.
class Supervision : public DaemonHome {
 protected:
  void SetUp() override {
    DaemonHome::SetUp();
    Recorder::get().install_logger();
    Recorder::get().clear();
    install_daemon();  // stand-in: most cases here script crashes and rejected tokens
  }
  void TearDown() override {
    // Taking the child out of the state tells its monitor that the coming end is wanted, so
    // stopping it here starts no back-off. The result is empty when a test has already taken the
    // child or none was running.
    if (auto child = state_->take_child()) exit_handler::stop_daemon(std::move(*child));
    // Watchers log and emit through the Recorder, so they must be gone before the sink is removed
    // and the home is torn down. This has to follow the stop above, since a live daemon keeps its
    // watcher waiting.
    EXPECT_TRUE(wait_until([&] { return state_->watchers.load() == 0; }));
    zlog::set_test_sink(nullptr);
    DaemonHome::TearDown();
  }
  daemon_sv::Locator locate() {
    // missing_ is read when the supervisor calls the locator, not when it is made, so a test sets
    // it before launching.
    return [this]() -> fw::Result<fs::path> {
      if (missing_) return fw::err("daemon not bundled at " + daemon_exe().string());
      return daemon_exe();
    };
  }
  daemon_sv::Emit emit() {
    // Captures nothing from the fixture: the events go to the process-wide Recorder, whichever
    // thread emits them.
    return [](const std::string& e, const fw::Json& p) { Recorder::get().add_event(e, p); };
  }
  void launch() { daemon_sv::spawn_managed_daemon(state_, locate(), emit()); }
  daemon_sv::DaemonStatus restart() { return daemon_sv::restart_daemon(state_, locate(), emit()); }
  std::string status_json() { return daemon_sv::to_json(state_->snapshot()).dump(); }

  // One state serves all launches and restarts of a test, so the generation, the crash counts and
  // the child carry over between them.
  std::shared_ptr<DaemonState> state_ = std::make_shared<DaemonState>();
  bool missing_ = false;
  Recorder& rec = Recorder::get();
};

TEST_F(Supervision, CrashesBackOffThenStopAtTheLimit) {
  // Plan 0 holds for every run, while a plan with a number holds for that run alone. Here each
  // launch lives 0.1 s and exits with 7.
  plan_run(0, "LIFE=0.1 EXIT=7");
  launch();
  // The back-offs of 500, 1000 and 2000 ms and four lives of 0.1 s add up to about 3.9 s before
  // the fourth crash, hence the long limit.
  auto crashed = rec.wait_events("daemon-crashed", 4, 30s);
  ASSERT_EQ(crashed.size(), 4u);
  EXPECT_EQ(crashed[0].dump(),
            R"({"crashes":1,"total_crashes":1,"restart_exhausted":false,"next_retry_ms":500,"reason":"exit-7"})");
  EXPECT_EQ(crashed[1]["next_retry_ms"], 1000);
  EXPECT_EQ(crashed[2]["next_retry_ms"], 2000);
  // The fourth crash is past the limit of 3 restarts, so the event has no next_retry_ms at all.
  EXPECT_EQ(crashed[3].dump(), R"({"crashes":4,"total_crashes":4,"restart_exhausted":true,"reason":"exit-7"})");
  auto recovered = rec.wait_events("daemon-recovered", 3);
  ASSERT_EQ(recovered.size(), 3u);
  // Each relaunch reports a recovery, even one that crashes 0.1 s later. The third comes before
  // the fourth crash, so its total is 3.
  EXPECT_EQ(recovered[2].dump(), R"({"total_crashes":3})");
  EXPECT_TRUE(rec.wait_log("korvane-daemon exceeded restart limit (3); giving up until manual restart"));
  EXPECT_TRUE(rec.has_log("korvane-daemon crash #2; restarting in 1000ms (backoff)"));
  EXPECT_TRUE(rec.has_log("korvane-daemon exited: code=Some(7) (gen=1)"));
  // No launch after the fourth crash.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(starts(), 4u);
  EXPECT_EQ(status_json(),
            R"({"is_running":false,"is_healthy":false,"crashes":4,"total_crashes":4,"uptime_ms":0,)"
            R"("restart_exhausted":true,"auth_failed":false,"last_error":"exit-7"})");

  // A manual restart starts counting again.
  plan_run(0, "");
  // The restart clears the run of crashes and the last error, but total_crashes keeps its 4.
  auto s = restart();
  EXPECT_TRUE(s.is_running);
  EXPECT_EQ(s.crashes, 0u);
  EXPECT_EQ(s.total_crashes, 4u);
  EXPECT_FALSE(s.last_error);
}

TEST_F(Supervision, ADaemonKilledByASignalCrashedAsKilled) {
  plan_run(1, "LIFE=0.1 SIGNAL=KILL");
  launch();
  auto crashed = rec.wait_events("daemon-crashed", 1);
  ASSERT_EQ(crashed.size(), 1u);
  EXPECT_EQ(crashed[0]["reason"], "killed");
  // A signal leaves no exit code, so the log says None and the reason is "killed" instead of
  // "exit-N".
  EXPECT_TRUE(rec.has_log("korvane-daemon exited: code=None (gen=1)"));
  // The relaunch (run 2 runs on) counts as recovered and clears the error.
  ASSERT_EQ(rec.wait_events("daemon-recovered", 1).size(), 1u);
  EXPECT_TRUE(state_->snapshot().is_running);
  EXPECT_FALSE(state_->snapshot().last_error);
}

TEST_F(Supervision, ARejectedTokenIsNotRestarted) {
  struct Case {
    const char* plan;
    const char* event;
  };
  // Three ways to a rejected token: the marker on stderr, the marker on stdout, or exit code 3
  // without a marker. With the marker, the code does not matter (9 here), and a death by signal
  // leaves exit_code out of the event.
  const Case cases[] = {
      {R"(ERR="  DAEMON_AUTH_FAILED" LIFE=0.3 EXIT=9)", R"({"reason":"auth-failed","exit_code":9,"marker_seen":true})"},
      {R"(OUT="DAEMON_AUTH_FAILED	" LIFE=0.2 SIGNAL=TERM)", R"({"reason":"auth-failed","marker_seen":true})"},
      {"LIFE=0.1 EXIT=3", R"({"reason":"auth-failed","exit_code":3,"marker_seen":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    rec.clear();
    // Starts are counted from this file, so removing it lets each case expect exactly one. On the
    // first round there may be nothing to remove, which is no error.
    fs::remove(plan_ / "starts");
    plan_run(0, c.plan);
    // A restart, not a launch: the state still carries auth_failed from the case before, and a
    // manual restart must get past it.
    restart();
    auto ev = rec.wait_events("daemon-auth-failed", 1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].dump(), c.event);
    // Longer than the first back-off of 500 ms, so a relaunch by mistake would show up in
    // starts().
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(rec.event_names() == std::vector<std::string>{"daemon-auth-failed"});
    auto s = state_->snapshot();
    EXPECT_TRUE(s.auth_failed);
    EXPECT_FALSE(s.is_running);
    EXPECT_EQ(s.last_error, "auth-failed");
  }
}

TEST_F(Supervision, OutputLinesAreLoggedAtTheirLevels) {
  plan_run(1, R"(OUT="hello  \nworld" ERR="2026 INFO ready\nboom")");
  launch();
  // The two streams can be logged in either order, so the last line of each is waited for before
  // the levels are looked up.
  ASSERT_TRUE(rec.wait_log("[daemon] boom"));
  EXPECT_TRUE(rec.wait_log("[daemon] world"));
  EXPECT_EQ(rec.level_of("[daemon] hello"), zlog::Level::Info);
  // A stderr line is a warning unless it names its own level, as this one does with INFO.
  EXPECT_EQ(rec.level_of("[daemon] 2026 INFO ready"), zlog::Level::Info);
  EXPECT_EQ(rec.level_of("[daemon] boom"), zlog::Level::Warn);
}

TEST_F(Supervision, AManualRestartDuringTheBackOffWins) {
  plan_run(1, "LIFE=0.1 EXIT=7");
  launch();
  ASSERT_EQ(rec.wait_events("daemon-crashed", 1).size(), 1u);
  // Falls within the 500 ms after the first crash, while the relaunch for generation 1 is still
  // pending. The pending one must notice the newer generation when it wakes.
  auto s = restart();
  EXPECT_TRUE(s.is_running);
  ASSERT_TRUE(rec.wait_log("restart for gen=1 superseded during backoff; aborting"));
  // The first launch and the manual restart; a third start would be the aborted relaunch.
  EXPECT_EQ(starts(), 2u);
  // Waited for: the new daemon's detached timer is, for a moment after its
  // fork, a copy of the daemon whose parent has already gone; a second
  // daemon the aborted restart had started would stay.
  EXPECT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).size() == 1u; }, 10s))
      << daemons_of(daemon_exe()).size();
  EXPECT_TRUE(rec.wait_events("daemon-recovered", 1, 300ms).empty());
}

TEST_F(Supervision, ADaemonThatRanPastTheRecoveryTimeStartsCountingAgain) {
  ::setenv("ZK_TEST_DAEMON_RECOVERY_MS", "400", 1);
  plan_run(1, "LIFE=0.1 EXIT=7");
  // With the recovery time at 400 ms, this run clears the count about 0.8 s before it crashes,
  // which leaves time to see the zero.
  plan_run(2, "LIFE=1.2 EXIT=7");
  launch();
  ASSERT_EQ(rec.wait_events("daemon-recovered", 1).size(), 1u);
  // Running past the recovery time clears the count while it runs.
  EXPECT_TRUE(wait_until([&] { return state_->snapshot().crashes == 0; }, 5s));
  auto crashed = rec.wait_events("daemon-crashed", 2);
  ASSERT_EQ(crashed.size(), 2u);
  // The count starts again at 1 and with it the shortest delay, while the total goes on to 2.
  EXPECT_EQ(crashed[1].dump(),
            R"({"crashes":1,"total_crashes":2,"restart_exhausted":false,"next_retry_ms":500,"reason":"exit-7"})");
}

TEST_F(Supervision, TheExitStopsTheDaemonWithoutARestart) {
  install_real_daemon();
  launch();
  auto pid = state_->snapshot().pid;
  ASSERT_TRUE(pid);
  ASSERT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).size() == 1; }));
  auto child = state_->take_child();
  ASSERT_TRUE(child);
  // The child is taken first and stopped second. In the other order the monitor could take the end
  // for a crash and schedule a relaunch.
  exit_handler::stop_daemon(std::move(*child));
  EXPECT_FALSE(running(static_cast<pid_t>(*pid)));
  ASSERT_TRUE(rec.wait_log("korvane-daemon monitor gen=1 superseded; no restart"));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(rec.event_names().empty());
  EXPECT_TRUE(daemons_of(daemon_exe()).empty());
}

TEST_F(Supervision, ALaunchThatFindsTheApplicationStoppingEndsItsDaemon) {
  install_real_daemon();
  (void)state_->take_child();  // the exit handler ran before the launch finished
  // Taking the child, even from an empty state, marks the state as stopping, so this launch must
  // end the daemon it starts and not record it as running.
  launch();
  EXPECT_FALSE(state_->snapshot().is_running);
  EXPECT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).empty(); }));
}

TEST_F(Supervision, NoExecutableLeavesTheDaemonIdle) {
  missing_ = true;
  launch();
  EXPECT_EQ(status_json(),
            R"({"is_running":false,"is_healthy":false,"crashes":0,"total_crashes":0,"uptime_ms":0,)"
            R"("restart_exhausted":false,"auth_failed":false,"last_error":"sidecar-not-bundled"})");
  // The locator's error ends in a path that differs from run to run, so only the text before it is
  // checked.
  EXPECT_TRUE(rec.has_log("daemon not found: daemon not bundled at "));
  EXPECT_EQ(restart().last_error, "sidecar-not-bundled");
}

TEST(DaemonRules, BackOffAndMarker) {
  using daemon_sv::backoff_delay;
  EXPECT_EQ(backoff_delay(1), 500ms);
  EXPECT_EQ(backoff_delay(2), 1000ms);
  EXPECT_EQ(backoff_delay(3), 2000ms);
  EXPECT_EQ(backoff_delay(4), 4000ms);
  // The delay doubles from 500 ms: the fifth would be 8000 ms and is cut to 5000. Crash 40 checks
  // that a large count stays at the cap and does not overflow.
  EXPECT_EQ(backoff_delay(5), 5000ms);
  EXPECT_EQ(backoff_delay(40), 5000ms);
  for (const char* yes : {"DAEMON_AUTH_FAILED", "  DAEMON_AUTH_FAILED\r", "\tDAEMON_AUTH_FAILED \n"})
    EXPECT_TRUE(daemon_sv::line_has_auth_marker(yes)) << yes;
  // The marker must be the whole line once surrounding blanks are removed, in exactly this case.
  for (const char* no : {"", "DAEMON_AUTH_FAILED!", "x DAEMON_AUTH_FAILED", "daemon_auth_failed"})
    EXPECT_FALSE(daemon_sv::line_has_auth_marker(no)) << no;
}


// Which leftover daemons the start-up sweep counts: only this user's, not
// held by a running instance, and only those of this home.
TEST(OrphanSweep, OnlyDaemonsOfThisHomeAreCounted) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  const fs::path proc = mkdtemp(tmpl);
  const std::string daemon = "/opt/z/lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon";
  const auto env = [&](uint32_t pid, const std::string& vars) {
    fs::create_directories(proc / std::to_string(pid));
    std::ofstream(proc / std::to_string(pid) / "environ", std::ios::binary) << vars;
  };
  using namespace std::string_literals;
  // Daemons 104 and 106 each have a child process, 105 and 107, which makes them busy; the others
  // are idle. Row 108 belongs to user 502.
  std::vector<monitor::memory::ProcRow> rows = {
      {100, 1, 100, 501, 0, 0, daemon},
      {101, 1, 101, 501, 0, 0, daemon},
      {102, 1, 102, 501, 0, 0, daemon},
      {103, 1, 103, 501, 0, 0, daemon},
      {104, 1, 104, 501, 0, 0, daemon},
      {105, 104, 104, 501, 0, 0, "sleep 60"},
      {106, 1, 106, 501, 0, 0, daemon},
      {107, 106, 106, 501, 0, 0, "sleep 60"},
      {108, 1, 108, 502, 0, 0, daemon},
  };
  // The s suffix keeps the NUL bytes that separate the variables; a plain literal would end at the
  // first one.
  env(100, "PATH=/bin\0HOME=/home/me\0"s);
  env(101, "HOME=/home/other\0"s);  // another home: not ours, idle or busy
  env(102, "HOME=/home/me/\0"s);
  // 103: no environment to read (gone, or hidden): counted, as before homes were told apart.
  env(104, "HOME=/home/other\0"s);
  env(106, "HOME=/home/me\0"s);
  env(108, "HOME=/home/me\0"s);  // another user's
  // 100 and 102 match the home, the latter despite its trailing slash. 101 and 104 drop out by
  // home and 108 by user, which leaves 106 as the one busy daemon.
  auto o = daemon_sv::find_orphans(rows, 501, 999, "/home/me", proc);
  EXPECT_EQ(o.idle, (std::vector<uint32_t>{100, 102, 103}));
  EXPECT_EQ(o.busy, 1u);
  // Without a known home, every daemon of this user counts.
  o = daemon_sv::find_orphans(rows, 501, 999, "", proc);
  // With no home to compare, 101 joins the idle ones and 104 the busy ones; 108 stays out because
  // of its user.
  EXPECT_EQ(o.idle, (std::vector<uint32_t>{100, 101, 102, 103}));
  EXPECT_EQ(o.busy, 2u);
  fs::remove_all(proc);
}

}  // namespace
}  // namespace daemon_test

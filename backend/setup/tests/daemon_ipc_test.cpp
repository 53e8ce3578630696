// The daemon's commands and start-up gate end to end through the zebk-ipc
// harness, with the daemon where the Linux install keeps it: the real one,
// or the stand-in where a case needs daemons it can script.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <set>

#include "daemon_fixture.h"
#include "platform/process.h"
#include "testing/ipc_client.h"

namespace daemon_test {
namespace {

using zk_test::IpcClient;
using Json = zk_test::Json;

constexpr const char* kReadyAnswer =
    R"({"token_present":true,"token_expired":false,"any_agent_ready":true,"ready":true,"agents":{)"
    R"("claude":{"installed":true,"authenticated":true},"codex":{"installed":false,"authenticated":false},)"
    R"("gemini":{"installed":false,"authenticated":false}}})";

class DaemonIpc : public DaemonHome {
 protected:
  // The place the application's own daemon has in the Linux install folder,
  // where the sweep looks for leftovers.
  void SetUp() override {
    DaemonHome::SetUp();
    res_ = root_ / "lib/zeb-korvane";
  }
  std::string log() { return slurp(home_ / ".local/share/com.zeb-works.korvane/logs/zeb-korvane.log"); }
  bool wait_log(const std::string& needle) {
    return wait_until([&] { return log().find(needle) != std::string::npos; });
  }
  static bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }
};

TEST_F(DaemonIpc, NothingSignedInGatesTheLaunch) {
  install_real_daemon();
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  auto status = ipc.events_named("cli-auth-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["ready"], false);
  EXPECT_FALSE(status[0].contains("error"));
  EXPECT_EQ(ipc.call("get_daemon_status")["ok"].dump(),
            R"({"is_running":false,"is_healthy":false,"crashes":0,"total_crashes":0,"uptime_ms":0,)"
            R"("restart_exhausted":false,"auth_failed":false})");
  ASSERT_TRUE(wait_log("no ~/.aikorvane/token — daemon launch gated. Web UI will show onboarding."));
  EXPECT_FALSE(has(log(), "orphan daemon"));
  EXPECT_TRUE(daemons_of(daemon_exe()).empty());
  // The MCP script finds the daemon through this file.
  EXPECT_EQ(slurp(home_ / ".zeb-korvane/daemon-path"), daemon_exe().string());
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".zeb-korvane/daemon-path").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DaemonIpc, NoDaemonAnywhere) {
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  auto status = ipc.events_named("cli-auth-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["error"], "sidecar-not-bundled");
  EXPECT_EQ(ipc.call("check_cli_auth")["ok"]["error"], "sidecar-not-bundled");
  auto r = ipc.call("restart_daemon")["ok"];
  EXPECT_EQ(r["last_error"], "sidecar-not-bundled");
  EXPECT_EQ(r["restart_exhausted"], false);
  EXPECT_EQ(r["auth_failed"], false);
  ASSERT_TRUE(wait_log("daemon launch gated: auth state is UNKNOWN (not 'nothing installed')"));
  EXPECT_TRUE(has(log(), "CLI auth detection did not complete: sidecar-not-bundled"));
}

TEST_F(DaemonIpc, ReadyLaunchesOneDaemonAndQuittingStopsIt) {
  install_real_daemon();
  seed_signed_in_claude();
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  EXPECT_EQ(ipc.events_named("cli-auth-status").at(0)["ready"], true);
  // A second check within 3 s hands out the gate's result again: a fresh
  // check would find Claude signed out now.
  fs::remove(home_ / ".claude/.credentials.json");
  EXPECT_EQ(ipc.call("check_cli_auth")["ok"]["ready"], true);
  auto s = ipc.call("get_daemon_status")["ok"];
  ASSERT_TRUE(s.contains("pid")) << s.dump();
  EXPECT_EQ(s["is_running"], true);
  const pid_t pid = s["pid"].get<pid_t>();
  EXPECT_TRUE(running(pid));
  EXPECT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).size() == 1; }));

  EXPECT_TRUE(ipc.call("quit_app").contains("ok"));
  EXPECT_TRUE(wait_until([&] { return !running(pid); }));
  ipc.shutdown();
  // A fork the shell made just before the end may take a moment to go.
  wait_until([&] { return daemons_of(daemon_exe()).empty(); });
  for (pid_t p : daemons_of(daemon_exe()))
    ADD_FAILURE() << "left running: " << p << " " << slurp("/proc/" + std::to_string(p) + "/cmdline") << "\n" << log();
}

// The real daemon, built with the app: its sign-in check reads the seeded
// token and Claude sign-in, the gate launches it, it holds none of the app's
// descriptors, and quitting ends it.
TEST_F(DaemonIpc, TheRealDaemonIsCheckedLaunchedAndStopped) {
  install_real_daemon();
  seed_signed_in_claude();

  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  auto status = ipc.events_named("cli-auth-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["ready"], true) << status[0].dump();
  EXPECT_EQ(status[0]["claude"], (Json{{"installed", true}, {"authenticated", true}}));
  EXPECT_EQ(status[0]["codex"], (Json{{"installed", false}, {"authenticated", false}}));
  auto s = ipc.call("get_daemon_status")["ok"];
  ASSERT_TRUE(s.contains("pid")) << s.dump();
  const pid_t pid = s["pid"].get<pid_t>();
  // The dynamic loader of a freshly started daemon holds a library open for
  // a moment; an inherited descriptor would stay for good, so the table must
  // settle at the standard streams.
  std::set<std::string> fds;
  auto only_std_streams = [&] {
    fds.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) fds.insert(e.path().filename());
    return fds == std::set<std::string>{"0", "1", "2"};
  };
  EXPECT_TRUE(wait_until(only_std_streams)) << "still open: " << testing::PrintToString(fds);

  EXPECT_TRUE(ipc.call("quit_app").contains("ok"));
  EXPECT_TRUE(wait_until([&] { return !running(pid); }));
  ipc.shutdown();
  EXPECT_FALSE(has(log(), "korvane-daemon exited: code=Some(3)"));
}

TEST_F(DaemonIpc, TheSweepEndsIdleDaemonsLeftByADeadApp) {
  auto exe = install_daemon();  // stand-in: the dead app's leftovers are scripted idle and busy daemons
  write_file(plan_ / "auth-check.out", std::string(kReadyAnswer) + "\n");
  fs::create_directories(root_ / "busy");
  fs::create_directories(root_ / "idle");
  fs::create_directories(root_ / "other");
  // The "dead app": starts two daemons and ends; this process adopts them,
  // as a subreaper would, so their parent is neither pid 1 nor the app.
  // The guard comes first so that a failed assertion below still clears the
  // flag: a subreaper left on adopts the orphans of every later test in this
  // process and never reaps them, so their process groups look alive.
  struct Adoption {
    std::vector<pid_t> pids;
    Adoption() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adoption() {
      for (pid_t p : pids) ::kill(p, SIGKILL);
      for (pid_t p : pids) ::waitpid(p, nullptr, 0);
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  } adoption;
  int subreaper = 0;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
  ASSERT_EQ(subreaper, 1);
  write_file(root_ / "busy/run.env", "CHILD=1");
  // Both served this home; a third, idle too, serves another home (a second
  // profile, another run's tests) and is not this app's to end.
  const auto start = [&](const fs::path& home, const char* dir) {
    return "HOME='" + home.string() + "' ZK_FAKE_DAEMON_DIR='" + (root_ / dir).string() + "' '" + exe.string() +
           "' >/dev/null 2>&1 & ";
  };
  const std::string script = start(home_, "busy") + start(home_, "idle") + start(root_ / "elsewhere", "other");
  ASSERT_EQ(std::system(("sh -c \"" + script + "\"").c_str()), 0);
  // A pid file exists as soon as the shell opens it for the redirection and
  // holds the pid only a moment later: wait for the pids themselves. Two
  // shells starting on a busy machine may take a while.
  ASSERT_TRUE(wait_until(
      [&] {
        return pids_in(root_ / "busy/starts").size() == 1 && pids_in(root_ / "idle/starts").size() == 1 &&
               pids_in(root_ / "other/starts").size() == 1 && pids_in(root_ / "busy/child-1.pid").size() == 1;
      },
      120s));
  const pid_t busy = pids_in(root_ / "busy/starts")[0], idle = pids_in(root_ / "idle/starts")[0];
  const pid_t other = pids_in(root_ / "other/starts")[0];
  const pid_t grandchild = pids_in(root_ / "busy/child-1.pid")[0];
  adoption.pids = {other, grandchild, busy, idle};

  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  // SIGTERM ended the idle one; this process, its adoptive parent, reaps it.
  // The sweep runs on its own thread after start-up: a loaded machine may
  // take its time.
  ASSERT_TRUE(wait_until([&] { return !running(idle); }, 120s)) << log();
  int st = 0;
  ASSERT_EQ(::waitpid(idle, &st, 0), idle);
  adoption.pids.pop_back();
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  EXPECT_TRUE(running(busy));
  EXPECT_TRUE(wait_log("orphan daemon: 앞 앱이 남긴 daemon pid=" + std::to_string(idle) + " 종료 요청 ok=true"));
  EXPECT_TRUE(running(other));
  EXPECT_FALSE(has(log(), "daemon pid=" + std::to_string(other) + " ")) << log();
  // Busy daemons of other runs on this machine may be counted too.
  EXPECT_TRUE(std::regex_search(log(), std::regex("orphan daemon: 작업 중인 고아 daemon [1-9][0-9]*개는 두었다\\(daemon 이 "
                                                  "작업을 끝내면 스스로 종료\\)")))
      << log();
  // The application's own daemon was launched after the sweep; quitting
  // stops it.
  EXPECT_TRUE(wait_until([&] { return starts() == 1; }));
  EXPECT_TRUE(ipc.call("quit_app").contains("ok"));
  EXPECT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).size() == 2; }));  // the busy leftover, the other home's
}

// The gate looks again whenever what it waits for may have changed: each
// trigger below starts a daemon that the start-up gate left down, without a
// manual restart.
constexpr const char* kToken = "e30.eyJleHAiOjQxMDI0NDQ4MDB9.sig";

bool is_running(IpcClient& ipc) { return ipc.call("get_daemon_status")["ok"].value("is_running", false); }

// Quitting stops the daemon; a harness that merely ends would leave it.
void quit(IpcClient& ipc) { EXPECT_TRUE(ipc.call("quit_app").contains("ok")); }

TEST_F(DaemonIpc, ATokenStoredAfterStartUpStartsTheDaemon) {
  install_real_daemon();
  seed_signed_in_claude();
  fs::remove(home_ / ".aikorvane/token");
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  ASSERT_FALSE(is_running(ipc));
  EXPECT_TRUE(ipc.call("write_daemon_token", {{"token", kToken}})["ok"].is_null());
  EXPECT_TRUE(wait_until([&] { return is_running(ipc); })) << log();
  EXPECT_EQ(daemons_of(daemon_exe()).size(), 1u);
  quit(ipc);
}

// The sign-in files change without any command of ours (a token written by
// another window, a CLI signed in from a tab): the watch sees it.
TEST_F(DaemonIpc, TheWatchSeesATokenAndASignInThatAppearLater) {
  install_real_daemon();
  seed_signed_in_claude();
  fs::remove(home_ / ".aikorvane/token");
  const std::string credentials = slurp(home_ / ".claude/.credentials.json");
  fs::remove(home_ / ".claude/.credentials.json");
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  ASSERT_TRUE(ipc.call("test_signin_watch").contains("ok"));

  // The token alone is not enough: the gate runs and still waits.
  write_file(home_ / ".aikorvane/token", kToken);
  ASSERT_TRUE(wait_log("daemon token present but no logged-in CLI")) << log();
  EXPECT_FALSE(is_running(ipc));
  // Claude signs in from a tab: a private file renamed into place, as the
  // CLI writes it.
  write_file(home_ / ".claude/.credentials.tmp", credentials);
  ::chmod((home_ / ".claude/.credentials.tmp").c_str(), 0600);
  fs::rename(home_ / ".claude/.credentials.tmp", home_ / ".claude/.credentials.json");
  EXPECT_TRUE(wait_until([&] { return is_running(ipc); })) << log();
  quit(ipc);
}

// A check of the page that answers ready never leaves the daemon down, and
// the page's own request at the end of the onboarding runs the gate.
TEST_F(DaemonIpc, AReadyCheckAndTheEndOfTheOnboardingStartTheDaemon) {
  install_real_daemon();
  {
    IpcClient ipc(options());
    ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
    seed_signed_in_claude();
    ipc.call("test_auth_forget");
    EXPECT_EQ(ipc.call("check_cli_auth")["ok"]["ready"], true);
    EXPECT_TRUE(is_running(ipc)) << "running by the time the answer says ready";
    EXPECT_TRUE(ipc.call("quit_app").contains("ok"));
  }
  EXPECT_TRUE(wait_until([&] { return daemons_of(daemon_exe()).empty(); }));
  fs::remove(home_ / ".aikorvane/token");
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  write_file(home_ / ".aikorvane/token", kToken);
  auto status = ipc.call("run_daemon_gate")["ok"];
  EXPECT_EQ(status["is_running"], true) << status.dump() << log();
  quit(ipc);
}

// install_cli that put a signed-in CLI in place asks for the gate (nothing
// else here would: no watch runs and the page asks nothing).
TEST_F(DaemonIpc, AnInstalledCliStartsTheDaemon) {
  install_real_daemon();
  write_file(home_ / ".aikorvane/token", kToken);
  write_file(home_ / ".codex/auth.json", R"({"OPENAI_API_KEY":"sk-test"})");
  const fs::path bin = home_ / ".local/bin";
  const std::string codex = (bin / "codex").string();
  write_file(bin / "npm", "#!/bin/sh\nprintf '#!/bin/sh\\n' > '" + codex + "'\nchmod +x '" + codex + "'\n");
  ::chmod((bin / "npm").c_str(), 0755);
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  ASSERT_FALSE(is_running(ipc));
  auto installed = ipc.call("install_cli", {{"agent", "codex"}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  EXPECT_TRUE(wait_until([&] { return is_running(ipc); })) << log();
  quit(ipc);
}

// A daemon the service refused stays down through the other triggers; a new
// token starts it again.
TEST_F(DaemonIpc, ARefusedDaemonStartsAgainOnlyOnANewToken) {
  install_daemon();
  write_file(plan_ / "auth-check.out", std::string(kReadyAnswer) + "\n");
  plan_run(1, "LIFE=0\nEXIT=3");
  IpcClient ipc(options());
  ASSERT_TRUE(ipc.call("test_daemon_gate").contains("ok"));
  ASSERT_TRUE(wait_until([&] { return ipc.call("get_daemon_status")["ok"].value("auth_failed", false); }));
  auto after = ipc.call("run_daemon_gate")["ok"];
  EXPECT_EQ(after["auth_failed"], true) << after.dump();
  EXPECT_EQ(starts(), 1u);
  EXPECT_TRUE(ipc.call("write_daemon_token", {{"token", kToken}})["ok"].is_null());
  EXPECT_TRUE(wait_until([&] { return is_running(ipc) && starts() == 2; })) << log();
  EXPECT_FALSE(ipc.call("get_daemon_status")["ok"].contains("last_error"));
  quit(ipc);
}

TEST_F(DaemonIpc, TheTokenIsStoredPrivately) {
  IpcClient ipc(options());
  const fs::path token = home_ / ".aikorvane/token";
  EXPECT_EQ(ipc.call("write_daemon_token", {{"token", " \t \n"}})["err"], "empty token");
  EXPECT_FALSE(fs::exists(token));
  EXPECT_TRUE(ipc.call("write_daemon_token", {{"token", "  tok\n"}})["ok"].is_null());
  EXPECT_EQ(slurp(token), "tok");
  struct stat st {};
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(token.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A new token replaces the old one whole; no temporary file stays behind.
  EXPECT_TRUE(ipc.call("write_daemon_token", {{"token", "second"}})["ok"].is_null());
  EXPECT_EQ(slurp(token), "second");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(token.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(DaemonIpc, EveryDaemonCommandRefusesForeignPages) {
  IpcClient ipc(options());
  const std::pair<const char*, Json> calls[] = {
      {"get_daemon_status", Json::object()},
      {"restart_daemon", Json::object()},
      {"write_daemon_token", {{"token", "tok"}}},
      {"check_cli_auth", Json::object()},
      {"run_daemon_gate", Json::object()},
  };
  for (const auto& [cmd, args] : calls)
    EXPECT_EQ(ipc.call(cmd, args, std::string("zebview://localhost/0123456789abcdef0123456789abcdef"))["err"],
              "blocked: terminal is available to the local app bundle only")
        << cmd;
  EXPECT_FALSE(fs::exists(home_ / ".aikorvane/token"));
}

}  // namespace
}  // namespace daemon_test

namespace daemon_test {
namespace {

// The fake's one-shot modes as their callers run them.
TEST_F(DaemonIpc, TheFakesOneShotModes) {
  install_daemon();  // stand-in: checks the scripted replies the fault and usage-figure tests rely on
  {
    IpcClient ipc(options());
    auto usage = ipc.call("check_usage")["ok"];
    ASSERT_TRUE(usage.contains("agents")) << usage.dump();
    EXPECT_TRUE(usage["agents"]["claude"]["accounts"].is_array());
  }
  write_file(plan_ / "usage.json", R"({"agents":{"codex":{"note":"n","windows":[]}}})" "\n");
  {
    IpcClient ipc(options());
    EXPECT_EQ(ipc.call("check_usage")["ok"]["agents"]["codex"]["note"], "n");
  }
  platform::Command cmd;
  cmd.program = daemon_exe().string();
  cmd.args = {"conversation"};
  platform::RunOptions opts;
  opts.stdin_bytes = R"({"action":"page"})";
  opts.deadline = 10s;
  auto refused = platform::run(cmd, opts);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->out, "{\"error\":\"no conversation scripted\"}\n");
  EXPECT_EQ(slurp(plan_ / "conversation.in"), R"({"action":"page"})");
  write_file(plan_ / "conversation.out", R"({"messages":[]})" "\n");
  auto answered = platform::run(cmd, opts);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->out, "{\"messages\":[]}\n");
}

}  // namespace
}  // namespace daemon_test

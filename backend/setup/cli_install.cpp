/*
 * Installs an agent's CLI from a vendor script or an npm package, and starts or cancels its
 * sign-in. install_cli picks the command from a fixed table, runs it under a deadline and then
 * looks for the installed program. login_cli follows login_plan, which chooses between a
 * supervised child and a separate terminal window. cancel_login finds the supervised child again
 * by agent name, so it has no hold on a sign-in in a terminal window.
 */
#include "setup/cli_install.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "setup/runner.h"

#ifndef ZK_CLAUDE_SCRIPT_HOST
// A bare host name, since allowed_script_origins adds the scheme and the closing slash. A build
// may define another one.
#define ZK_CLAUDE_SCRIPT_HOST "claude.ai"
#endif
#ifndef ZK_AGY_SCRIPT_HOST
#define ZK_AGY_SCRIPT_HOST "antigravity.google"
#endif

namespace setup {
namespace {

// In seconds, for the whole install. The --max-time in the curl command below bounds only the
// transfer.
constexpr int kInstallDeadline = 600;
constexpr int kLoginDeadline = 300;

struct InstallRow {
  const char* agent;
  bool script;           // vendor install script, else npm
  const char* source;    // script path on the vendor's origin, or the npm package
  int origin;            // index into allowed_script_origins() for scripts
  const char* program;   // found on the login PATH afterwards
};

// A script row's `origin` must be a valid index into allowed_script_origins(), which returns two
// entries in test builds too; npm rows carry a 0 that is not read. An agent added here also needs
// a case in login_plan before it can sign in.
constexpr InstallRow kInstall[] = {
    {"claude", true, "install.sh", 0, "claude"},
    {"codex", false, "@openai/codex", 0, "codex"},
    {"gemini", false, "@google/gemini-cli", 0, "gemini"},
    {"agy", true, "cli/install.sh", 1, "agy"},
};

const InstallRow* find_row(const std::string& agent) {
  for (const auto& r : kInstall)
    if (agent == r.agent) return &r;
  return nullptr;
}

bool starts_with_allowed_origin(const std::string& url) {
  for (const auto& o : allowed_script_origins())
    if (url.starts_with(o)) return true;
  return false;
}

}  // namespace

std::vector<std::string> allowed_script_origins() {
#ifdef ZK_TEST_BUILD
  // Harness tests serve the scripts from a loopback HTTPS server.
  if (const char* o = std::getenv("ZK_TEST_SCRIPT_ORIGIN"); o && *o) return {o, o};
#endif
  // The closing slash matters to the prefix test in starts_with_allowed_origin: without it, a
  // longer host name that merely begins with an allowed one would match.
  return {std::string("https://") + ZK_CLAUDE_SCRIPT_HOST + "/", std::string("https://") + ZK_AGY_SCRIPT_HOST + "/"};
}

fw::Result<LoginPlan> login_plan(const std::string& agent) {
  if (agent == "claude") return LoginPlan{false, "claude", {"auth", "login"}};
  if (agent == "codex") return LoginPlan{false, "codex", {"login"}};
  if (agent == "gemini") return LoginPlan{true, "gemini", {}};
  if (agent == "agy") return LoginPlan{true, "agy", {}};
  return fw::err("unknown agent: " + agent);
}

fw::Status install_cli(const std::string& agent) {
  const InstallRow* row = find_row(agent);
  if (!row) return fw::err(err("E_FAILED", "unknown agent: " + agent));
  platform::Command cmd;
  if (row->script) {
    // For "agy" this is origin 1 followed by "cli/install.sh". The result goes unquoted into the
    // shell text below, so it must be built from the table and the origins; the caller's name only
    // selects the row.
    std::string url = allowed_script_origins()[row->origin] + row->source;
    if (!starts_with_allowed_origin(url)) return fw::err(err("E_FAILED", "허용되지 않은 설치 주소"));
    cmd = setup_command("/bin/bash");
    // With pipefail a failed download fails the pipeline. Without it the status would be that of
    // the second bash, which is 0 when it receives no input. --proto-redir holds redirects to
    // https as well.
    cmd.args = {"-c",
                "set -o pipefail; /usr/bin/curl -fsSL --proto '=https' --proto-redir '=https' --max-time 600 " + url +
                    " | /bin/bash"};
  } else {
    // Checked first so that a missing npm gets its own code instead of a general start failure.
    if (!present("npm")) return fw::err(err("E_NEEDS_NODE", "npm 을 찾지 못했어요"));
    cmd = setup_command("npm");
    cmd.args = {"install", "-g", row->source};
  }
  auto out = run_with_deadline(cmd, kInstallDeadline);
  if (!out) return fw::err(out.error());
  if (out->timed_out) return fw::err(err("E_TIMEOUT", "설치가 너무 오래 걸려서 멈췄어요"));
  if (out->success) {
    // A zero exit status is not enough; the program must also be found, or the result is E_VERIFY.
    if (present(row->program)) return {};
    return fw::err(err("E_VERIFY", std::string("설치는 끝났는데 ") + row->program + " 을 찾지 못했어요"));
  }
  return fw::err(err("E_FAILED", row->script ? download_failure_detail(out->text) : tail_lines(out->text, 4)));
}

fw::Status login_cli(const std::string& agent) {
  auto plan = login_plan(agent);
  if (!plan) return fw::err(err("E_FAILED", plan.error()));
  if (plan->terminal) {
    // The sign-in goes on in its own terminal window, unsupervised: the
    // window is started detached and outlives this call.
    auto cmd = setup_command("x-terminal-emulator");
    cmd.args = {"-e", plan->program};
    for (const auto& a : plan->args) cmd.args.push_back(a);
    platform::SpawnOptions opts;
    opts.in = opts.out = opts.err = platform::Stdio::Null;
    opts.kind = "terminal sign-in";
    auto child = platform::spawn(cmd, opts);
    if (!child) return fw::err(err("E_FAILED", "실행하지 못했어요: " + child.error()));
    // Success means only that the terminal was started; how the sign-in ends is not known here.
    return {};
  }
  if (!present(plan->program)) return fw::err(err("E_NOT_INSTALLED", plan->program + " 이 아직 설치되지 않았어요"));
  auto cmd = setup_command(plan->program);
  cmd.args = plan->args;
  // The agent name is the key under which cancel_login looks up this child; install_cli passes
  // none.
  auto out = run_with_deadline(cmd, kLoginDeadline, agent);
  if (!out) return fw::err(out.error());
  if (out->timed_out) return fw::err(err("E_TIMEOUT", "로그인 시간이 지났어요"));
  if (out->success) return {};
  return fw::err(err("E_FAILED", tail_lines(out->text, 4)));
}

void cancel_login(const std::string& agent) {
  if (!login_plan(agent)) return;
  auto pgid = registered(agent);
  // A negative argument to kill names a process group, but -1 means every process that may be
  // signalled and 0 means the caller's own group, so values below 2 must not get through.
  if (!pgid || *pgid < 2) return;
  ::kill(-*pgid, SIGTERM);
  // The wait happens on its own thread so the caller returns at once. The group number is copied
  // because `pgid` is gone by then.
  std::thread([g = *pgid] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(-g, SIGKILL);
  }).detach();
}

}  // namespace setup

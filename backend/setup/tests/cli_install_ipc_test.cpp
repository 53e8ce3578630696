// install_cli, login_cli and setup_login_cancel through the harness, with
// fake CLIs, npm and terminal on the login PATH and installer scripts from a
// loopback HTTPS server.
#include <gtest/gtest.h>

#include "setup/tests/https_fixture.h"
#include "setup/tests/setup_harness.h"

namespace fs = std::filesystem;

namespace {

using zk_test::IpcClient;
using Json = zk_test::Json;

class CliInstall : public zk_test::SetupHarness {};

TEST_F(CliInstall, NpmInstallsAreCheckedOnTheLoginPath) {
  // No npm yet: the npm agents need Node first, and nothing starts.
  {
    IpcClient ipc(options());
    EXPECT_EQ(error_of(ipc.call("install_cli", {{"agent", "cursor"}})), "E_FAILED|unknown agent: cursor");
    EXPECT_EQ(error_of(ipc.call("install_cli", {{"agent", "codex"}})), "E_NEEDS_NODE|npm 을 찾지 못했어요");
    EXPECT_EQ(read_log(), "");
  }
  fs::path local_bin = home_.dir() / ".local/bin";
  script(bin_ / "npm", "echo \"npm $*\" >> " + log() +
                           "\ncase \"$3\" in\n"
                           "  @google/gemini-cli) /bin/mkdir -p " + local_bin.string() + "; printf '#!/bin/sh\\n' > " +
                           (local_bin / "gemini").string() + "; /bin/chmod +x " + (local_bin / "gemini").string() +
                           ";;\n"
                           "  @openai/codex) echo 'npm ERR! code E404'; echo 'npm ERR! 404 Not Found' >&2; exit 1;;\n"
                           "esac");
  IpcClient ipc(options());
  Json gemini = ipc.call("install_cli", {{"agent", "gemini"}});
  EXPECT_TRUE(gemini.contains("ok") && gemini["ok"].is_null()) << gemini.dump();
  EXPECT_EQ(error_of(ipc.call("install_cli", {{"agent", "codex"}})), "E_FAILED|npm ERR! code E404\nnpm ERR! 404 Not Found");
  EXPECT_NE(read_log().find("npm install -g @google/gemini-cli\n"), std::string::npos) << read_log();
  EXPECT_NE(read_log().find("npm install -g @openai/codex\n"), std::string::npos) << read_log();
}

TEST_F(CliInstall, InstallScriptsComeFromTheAllowedOriginOverHttps) {
  zk_test::HttpsFolder server(home_.dir() / "https");
  fs::path local_bin = home_.dir() / ".local/bin";
  script(server.www() / "install.sh", "/bin/mkdir -p " + local_bin.string() + "\nprintf '#!/bin/sh\\n' > " +
                                          (local_bin / "claude").string() + "\n/bin/chmod +x " +
                                          (local_bin / "claude").string());
  script(server.www() / "cli/install.sh", "echo 'all done'\nexit 0");
  IpcClient ipc(options({{"ZK_TEST_SCRIPT_ORIGIN", server.origin()}, {"SSL_CERT_FILE", server.cert()}}));

  Json claude = ipc.call("install_cli", {{"agent", "claude"}});
  EXPECT_TRUE(claude.contains("ok") && claude["ok"].is_null()) << claude.dump();
  EXPECT_TRUE(fs::exists(local_bin / "claude"));

  EXPECT_EQ(error_of(ipc.call("install_cli", {{"agent", "agy"}})), "E_VERIFY|설치는 끝났는데 agy 을 찾지 못했어요");

  fs::remove(server.www() / "cli/install.sh");
  std::string missing = error_of(ipc.call("install_cli", {{"agent", "agy"}}));
  EXPECT_TRUE(missing.starts_with("E_FAILED|")) << missing;
  EXPECT_NE(missing.find("404"), std::string::npos) << missing;
  EXPECT_TRUE(missing.ends_with("작업 창에서 직접 설치해 주세요.")) << missing;
}

TEST_F(CliInstall, ASupervisedSignInIsCancelledWithItsWholeGroup) {
  IpcClient ipc(options());
  EXPECT_EQ(error_of(ipc.call("login_cli", {{"agent", "claude"}})), "E_NOT_INSTALLED|claude 이 아직 설치되지 않았어요");
  EXPECT_EQ(error_of(ipc.call("login_cli", {{"agent", "cursor"}})), "E_FAILED|unknown agent: cursor");

  // A sign-in that waits for the browser and ignores SIGTERM; it records
  // its pid (the group it leads) and starts a grandchild in the group.
  fs::path pids = home_.dir() / "codex.pids";
  script(bin_ / "codex", "trap '' TERM\necho \"codex $*\" >> " + log() + "\necho $$ >> " + pids.string() +
                             "\necho 'open the browser to sign in'\n/bin/sleep 1000 &\nwhile :; do /bin/sleep 0.05; done");
  int64_t first = ipc.send("login_cli", {{"agent", "codex"}});
  ASSERT_TRUE(eventually([&] { return read(pids).size() > 1; })) << read_log();
  pid_t g1 = std::stoi(read(pids));

  // The cancel answers at once; the sign-in ends within the 2 s grace.
  EXPECT_TRUE(ipc.call("setup_login_cancel", {{"agent", "codex"}})["ok"].is_null());
  std::string failed = error_of(ipc.wait_answer(first, std::chrono::seconds(60)));
  EXPECT_EQ(failed, "E_FAILED|open the browser to sign in");
  EXPECT_TRUE(eventually([&] { return !group_alive(g1); }));

  // Nothing is registered any more: a cancel now has nothing to signal.
  EXPECT_TRUE(ipc.call("setup_login_cancel", {{"agent", "codex"}})["ok"].is_null());
  EXPECT_TRUE(ipc.call("setup_login_cancel", {{"agent", "gemini"}})["ok"].is_null());
  EXPECT_TRUE(ipc.call("setup_login_cancel", {{"agent", "nobody"}})["ok"].is_null());
  EXPECT_EQ(ipc.shutdown(), 0);
}

// The older sign-in stays registered under its pid (the exit sweep ends it;
// the registry test shows both entries) while the cancel reaches the newer.
TEST_F(CliInstall, ASecondSignInTakesTheCancel) {
  fs::path pids = home_.dir() / "codex.pids";
  script(bin_ / "codex", "echo $$ >> " + pids.string() + "\nwhile :; do /bin/sleep 0.05; done");
  IpcClient ipc(options());
  int64_t first = ipc.send("login_cli", {{"agent", "codex"}});
  ASSERT_TRUE(eventually([&] { return read(pids).size() > 1; }));
  int64_t second = ipc.send("login_cli", {{"agent", "codex"}});
  std::vector<pid_t> started;
  ASSERT_TRUE(eventually([&] {
    std::stringstream s(read(pids));
    started.clear();
    for (pid_t p; s >> p;) started.push_back(p);
    return started.size() == 2;
  }));
  // The registration follows the newer start a little after its pid is written.
  ASSERT_TRUE(eventually([&] {
    (void)ipc.call("setup_login_cancel", {{"agent", "codex"}});
    return !group_alive(started[1]);
  }));
  EXPECT_TRUE(error_of(ipc.wait_answer(second)).starts_with("E_FAILED|"));
  EXPECT_TRUE(group_alive(started[0]));
  ::kill(-started[0], SIGKILL);
  EXPECT_TRUE(error_of(ipc.wait_answer(first)).starts_with("E_FAILED|"));
  EXPECT_EQ(ipc.shutdown(), 0);
}

TEST_F(CliInstall, TerminalSignInsOpenADetachedTerminalWindow) {
  script(bin_ / "x-terminal-emulator", "echo \"terminal $*\" >> " + log());
  IpcClient ipc(options());
  EXPECT_TRUE(ipc.call("login_cli", {{"agent", "gemini"}})["ok"].is_null());
  EXPECT_TRUE(ipc.call("login_cli", {{"agent", "agy"}})["ok"].is_null());
  EXPECT_TRUE(eventually([&] {
    std::string l = read_log();
    return l.find("terminal -e gemini\n") != std::string::npos && l.find("terminal -e agy\n") != std::string::npos;
  })) << read_log();
  fs::remove(bin_ / "x-terminal-emulator");
  EXPECT_TRUE(error_of(ipc.call("login_cli", {{"agent", "gemini"}})).starts_with("E_FAILED|실행하지 못했어요: "));
}

}  // namespace

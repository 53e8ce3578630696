// cli_update_all through the harness: the same command edge as the window,
// with the children's PATH taken from the user's login shell (here a fake
// shell that names a folder of fake CLIs).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

using zk_test::IpcClient;
using Json = zk_test::Json;

class CliUpdateHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
    bin_ = home_.dir() / "fakebin";
    fs::create_directories(bin_);
    // The login-shell probe prints a NUL and then the PATH.
    script(home_.dir() / "login-shell", "printf '\\000%s' '" + bin_.string() + "'");
    script(bin_ / "npm", "echo \"npm $*\" >> " + log() + "\nexit 1");
  }

  void script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // A CLI that prints its version for --version and runs `update` otherwise.
  void fake(const std::string& name, const std::string& version, const std::string& update) {
    script(bin_ / name, "echo \"" + name + " $*\" >> " + log() + "\n" +
                            "if [ \"$1\" = --version ]; then echo '" + name + " " + version + " (fake)'; exit 0; fi\n" +
                            update);
  }
  std::string log() const { return (bin_ / "calls.log").string(); }
  std::string read_log() const {
    std::ifstream f(log());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  IpcClient::Options options() const {
    IpcClient::Options o;
    o.set_env = {{"SHELL", (home_.dir() / "login-shell").string()}, {"ZK_TEST_CLI_UPDATE_DEADLINE_MS", "3000"}};
    return o;
  }
  static Json row(const char* tool, Json from, Json to, const char* status, Json detail) {
    return Json{{"tool", tool}, {"from", from}, {"to", to}, {"status", status}, {"detail", detail}};
  }

  zk_test::TempHome home_;
  fs::path bin_;
};

TEST_F(CliUpdateHarness, NothingInstalledAnswersFourMissingRowsAndRunsNoChild) {
  IpcClient ipc(options());
  Json a = ipc.wait_answer(ipc.send("cli_update_all"));
  Json want = Json::array();
  for (auto t : {"claude", "codex", "gemini", "agy"}) want.push_back(row(t, nullptr, nullptr, "missing", nullptr));
  EXPECT_EQ(a, (Json{{"id", a["id"]}, {"ok", want}}));
  EXPECT_EQ(read_log(), "");
  EXPECT_EQ(ipc.shutdown(), 0);
}

TEST_F(CliUpdateHarness, AHangingUpdateIsEndedAndOnlyThenDoesTheNextCallRunAPass) {
  std::string started = (bin_ / "started").string();
  fake("claude", "2.0.14", "echo started > " + started + "\nexec /bin/sleep 1000");
  IpcClient ipc(options());
  int64_t first = ipc.send("cli_update_all");
  for (int i = 0; i < 6000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(started)) << read_log();

  // While the first pass waits for the hanging update, a second call is told
  // there is nothing for it to do.
  Json second = ipc.wait_answer(ipc.send("cli_update_all"));
  EXPECT_EQ(second["ok"], Json::array()) << second.dump();

  Json a = ipc.wait_answer(first, std::chrono::seconds(120));
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  ASSERT_EQ(a["ok"].size(), 4u);
  EXPECT_EQ(a["ok"][0]["tool"], "claude");
  EXPECT_EQ(a["ok"][0]["status"], "failed");

  fake("claude", "2.0.14", "exit 0");
  Json next = ipc.wait_answer(ipc.send("cli_update_all"));
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  ASSERT_EQ(next["ok"].size(), 4u);
  EXPECT_EQ(next["ok"][0], row("claude", "2.0.14", "2.0.14", "current", nullptr));
  EXPECT_EQ(ipc.shutdown(), 0);
}

}  // namespace

// The real agent CLIs from npm, installed into a temporary HOME's ~/.local
// (the npm prefix of its .npmrc). Needs the npm registry: runs only with
// ZK_NETWORK_TESTS=1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "setup/tests/setup_harness.h"

namespace fs = std::filesystem;

namespace {

using zk_test::IpcClient;
using Json = zk_test::Json;

class NpmPeers : public zk_test::SetupHarness {
 protected:
  void SetUp() override {
    const char* net = std::getenv("ZK_NETWORK_TESTS");
    if (!net || std::string(net) != "1") GTEST_SKIP() << "needs the npm registry (set ZK_NETWORK_TESTS=1)";
    if (!fs::exists("/usr/bin/npm") || !fs::exists("/usr/bin/node")) GTEST_SKIP() << "no node/npm installed";
    SetupHarness::SetUp();
    fs::create_symlink("/usr/bin/node", bin_ / "node");
    fs::create_symlink("/usr/bin/npm", bin_ / "npm");
    std::ofstream(home_.dir() / ".npmrc") << "prefix=" << (home_.dir() / ".local").string() << "\n";
  }
};

TEST_F(NpmPeers, InstallCliPutsTheRealCodexOnTheLoginPathAndTheProbeSeesIt) {
  IpcClient ipc(options());
  Json before = ipc.call("setup_probe")["ok"];
  EXPECT_EQ(before["codex"], false);
  EXPECT_EQ(before["npm"], true);

  Json a = ipc.call("install_cli", {{"agent", "codex"}}, std::nullopt, std::chrono::minutes(10));
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_TRUE(fs::exists(home_.dir() / ".local/bin/codex"));

  // Claude Code from npm as well (the wizard uses the vendor script for it).
  std::string npm = "cd '" + home_.dir().string() + "' && PATH='" + bin_.string() + ":/usr/bin:/bin' HOME='" +
                    home_.dir().string() + "' npm install -g @anthropic-ai/claude-code >/dev/null 2>&1";
  ASSERT_EQ(std::system(npm.c_str()), 0);

  Json after = ipc.call("setup_probe")["ok"];
  EXPECT_EQ(after["claude"], true) << after.dump();
  EXPECT_EQ(after["codex"], true) << after.dump();
  EXPECT_EQ(after["agy"], false) << after.dump();
  std::string version = "PATH='" + bin_.string() + ":/usr/bin:/bin' '" + (home_.dir() / ".local/bin/codex").string() +
                        "' --version >/dev/null 2>&1";
  EXPECT_EQ(std::system(version.c_str()), 0);
}

}  // namespace

// monitor_config_apply and a forced monitor_snapshot through the command
// edge of the real process, with the real collectors and no targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/ipc_client.h"

namespace {

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

TEST(MonitorIpc, ForcedSnapshotOfAnAppliedConfiguration) {
  // The test drives a separate program, so it is skipped rather than failed where that program was
  // not built.
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  IpcClient::Options o;
  // Both variables point into the temporary directory, which keeps the run away from the real
  // user's configuration and state.
  o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
  o.keep_events = false;
  {
    // The inner scope ends the client before the state file is read below.
    IpcClient ipc(o);
    Json config = {{"enabled", true}, {"alerts", {{"enabled", true}}}};
    Json applied = ipc.call("monitor_config_apply", Json{{"config", config}});
    ASSERT_TRUE(applied.contains("ok")) << applied.dump();
    EXPECT_TRUE(applied["ok"].is_null());
    // A string for a boolean is refused. The snapshot that follows still reports enabled, so a
    // refused configuration does not displace the applied one.
    Json refused = ipc.call("monitor_config_apply", Json{{"config", {{"enabled", "yes"}}}});
    EXPECT_TRUE(refused.contains("err")) << refused.dump();

    Json r = ipc.call("monitor_snapshot", Json{{"force", true}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const Json& snap = r["ok"];
    EXPECT_TRUE(snap["configured"].get<bool>());
    EXPECT_TRUE(snap["enabled"].get<bool>());
    const char* order[] = {"lightsail", "servers", "containers", "health", "supabase",
                           "tls",       "cost",    "audit",      "memory"};
    ASSERT_EQ(snap["widgets"].size(), 9u) << snap.dump();
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(snap["widgets"][i]["id"], order[i]);
    // Lists without targets are empty; the machine's memory is read.
    for (size_t i : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(snap["widgets"][i]["state"], "empty") << order[i];
    EXPECT_EQ(snap["widgets"][8]["state"], "ok") << snap["widgets"][8].dump();
  }
  fs::path data = home / ".local/share/com.zeb-korvane.korvane";
  // The file is searched for, because the data directory can differ by platform; the path above is
  // the fallback.
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.path().filename() == "monitor-state.json") data = e.path().parent_path();
  std::ifstream in(data / "monitor-state.json");
  std::stringstream s;
  s << in.rdbuf();
  // Just the opening bracket is compared, as the keys depend on the real machine's memory.
  EXPECT_EQ(s.str().substr(0, 1), "[") << "the alert state is written after the run";
  // With an error code, a failed removal does not throw.
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace

// The harness binary end to end: the same dispatcher as the application,
// driven by JSON lines.
#include <gtest/gtest.h>

#include "apikeys/api_states.h"
#include "control/control_state.h"
#include "monitor/monitor_state.h"
#include "remote/phone_push.h"
#include "remote/remote_state.h"
#include "remote/screen_remote.h"
#include "setup/daemon_state.h"
#include "shell/hot_update.h"
#include "shell/quit_guard.h"
#include "shell/window_state.h"
#include "terminal/file_preview_state.h"
#include "terminal/terminal_state.h"
#include "terminal/zebview_media.h"
#include "testing/test_support.h"

namespace {

using zk_test::run_ipc;

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  }
  zk_test::TempHome home_;
};

TEST_F(Harness, TheIssueExamples) {
  auto r = run_ipc(
      R"({"id":1,"cmd":"term_write","args":{"ID":"x","data":""}})"
      "\n"
      R"({"id":2,"cmd":"term_write","args":{"id":"x","data":""},"origin":"https://evil.example/"})"
      "\n"
      R"({"id":3,"cmd":"Term_write","args":{"id":"x","data":""}})"
      "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answer(1), fw::Json::parse(R"({"id":1,"err":"invalid args `id` for command `term_write`: command term_write missing required key id"})"));
  EXPECT_EQ(r.answer(2), fw::Json::parse(R"({"id":2,"err":"Command term_write not allowed by ACL"})"));
  EXPECT_EQ(r.answer(3), fw::Json::parse(R"({"id":3,"err":"Command Term_write not found"})"));
  EXPECT_EQ(r.lines.size(), 3u);
}

TEST_F(Harness, PanicWhileBuildingTheContextExitsWith101) {
  auto r = run_ipc("", {"ZK_TEST_CONTEXT_PANIC=1"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(r.lines.empty());
  // The chained default report, then exactly one line of our own.
  const std::string report_head = "\nthread 'generated-context' panicked at ";
  ASSERT_EQ(r.err.rfind(report_head, 0), 0u) << r.err;
  const std::string msg = "\ncontext builder failed (test)\n";
  auto at = r.err.find(msg);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string rest = r.err.substr(at + msg.size());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), '\n');
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
  EXPECT_NE(rest.find("generated context panicked"), std::string::npos) << rest;
  // No logger existed yet: nothing was written to the log directory.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "logs"));
}

// What the harness and the application share: the build registers the
// fourteen states in their order and the plugins in theirs, and the assets
// already go through the hot-update overlay, so content activated later is
// what the page gets. Run in a child process: the build installs the crash
// hook and the logger for the whole process.
TEST(AppBuild, StatesPluginsAndTheAssetOverlay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    zk_test::TempHome home;
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "failed: %s\n", what), ++failures;
    };
    run::Options opts;
    opts.log_to_stdout = false;
    opts.run_setup_hook = false;
    auto built = run::build(std::make_unique<fw::headless::HeadlessHost>([](const std::string&) {}), opts);
    if (!built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      return 2;
    }
    auto app = built.value();
    const std::vector<std::type_index> states = {
        typeid(file_preview::PreviewState), typeid(zebview::MediaServer),
        typeid(daemon_sv::DaemonState),     typeid(terminal::TerminalState),
        typeid(control::ControlState),      typeid(remote::RemoteState),      typeid(phone_push::PushState),
        typeid(api_cost::ApiCostState),     typeid(api_keys::ApiKeysState),   typeid(monitor::MonitorState),
        typeid(screen_remote::ScreenState), typeid(quit_guard::QuitGate),     typeid(window_state::WindowStateTracker),
        typeid(hot_update::HotUpdateState)};
    expect(app->registry().order() == states, "fourteen states in their order");
    std::vector<std::string> plugins;
    for (const auto& p : app->plugins()) plugins.push_back(p.name);
    expect(plugins == std::vector<std::string>{"log", "shell", "opener", "deep-link", "updater", "process", "dialog",
                                               "notification", "hot-update"},
           "plugins in their order");

    auto hot = app->shared_state<hot_update::HotUpdateState>();
    auto dir = home.data_dir() / "hot" / "1.0.1";
    std::filesystem::create_directories(dir / "web");
    std::ofstream(dir / "web" / "index.html") << "hot page";
    hot->active->set(dir);
    auto served = app->context().assets->get("index.html");
    expect(served && served->bytes == "hot page", "active hot content is served");
    hot->active->set(std::nullopt);
    served = app->context().assets->get("index.html");
    expect(!served || served->bytes != "hot page", "embedded content once nothing is active");
    return failures;
  };
  EXPECT_EXIT(std::exit(check()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

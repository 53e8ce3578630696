/*
 * Exercises game-mode status reading, change polling and tray handling against real files in a
 * temporary home folder. The fixture creates `.zeb-korvane/bin`, and each test adds or removes the
 * script, hold files or work report it needs. poll_once takes the previous status and returns the
 * next, so a test threads `prev` through successive calls. Sent events collect in TestApp and menu
 * updates in RecordingTray, both in call order, which lets a test check what was left out as well
 * as what was sent.
 */
#include "monitor/game_mode.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/desktop_fakes.h"
#include "testing/test_support.h"

namespace {

using game_mode::GameModeStatus;
using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

// Both setters append to one list, so a test sees the order between enabled and checked updates as
// well as their values.
struct RecordingTray : fw::desktop::TrayIcon {
  std::vector<std::string> calls;
  fw::Status set_enabled(const std::string& id, bool on) override {
    calls.push_back(id + " enabled=" + (on ? "1" : "0"));
    return {};
  }
  fw::Status set_checked(const std::string& id, bool on) override {
    calls.push_back(id + " checked=" + (on ? "1" : "0"));
    return {};
  }
};

class GameModeTest : public ::testing::Test {
 protected:
  TempHome home;
  // Must stay declared after `home`: members initialise in declaration order and this path is
  // built from home.dir().
  fsys::path dot = home.dir() / ".zeb-korvane";
  void SetUp() override { fsys::create_directories(dot / "bin"); }
  void touch(const fsys::path& p) { std::ofstream(p) << "x"; }
};

TEST_F(GameModeTest, HomeIsTheEnvironmentsHome) {
  EXPECT_EQ(*game_mode::home(), home.dir());
  ::unsetenv("HOME");
  auto h = game_mode::home();
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), "HOME 을 알 수 없습니다");
}

TEST_F(GameModeTest, StatusReadsTheScriptAndTheHoldFiles) {
  EXPECT_EQ(game_mode::read_status(home.dir()), GameModeStatus{});
  // A symbolic link does not count as an installed script.
  touch(home.dir() / "real-script");
  fsys::create_symlink(home.dir() / "real-script", dot / "bin" / "game-mode");
  EXPECT_FALSE(game_mode::read_status(home.dir()).available);
  // The link has to go first: opening it for writing would follow it to real-script and leave a
  // link in place instead of a regular file.
  fsys::remove(dot / "bin" / "game-mode");
  touch(dot / "bin" / "game-mode");
  EXPECT_TRUE(game_mode::read_status(home.dir()).available);

  touch(dot / "heavy.paused");
  EXPECT_TRUE(game_mode::read_status(home.dir()).on);
  fsys::remove(dot / "heavy.paused");
  // The budget file counts through a link.
  fsys::create_symlink(home.dir() / "real-script", dot / "heavy.budget");
  EXPECT_TRUE(game_mode::read_status(home.dir()).on);
  fsys::remove(home.dir() / "real-script");
  EXPECT_FALSE(game_mode::read_status(home.dir()).on) << "a dangling link is no file";
}

TEST_F(GameModeTest, TheWatcherMovesTheCheckItemAndTellsThePagesOnlyOnAChange) {
  auto app = TestApp::make<>();
  RecordingTray tray;
  // Reading the starting status first means the first poll compares equal and has nothing to
  // report.
  GameModeStatus prev = game_mode::read_status(home.dir());
  prev = game_mode::poll_once(app->app(), tray, home.dir(), prev);
  EXPECT_TRUE(tray.calls.empty());
  EXPECT_TRUE(app->output().empty());

  touch(dot / "bin" / "game-mode");
  touch(dot / "heavy.paused");
  prev = game_mode::poll_once(app->app(), tray, home.dir(), prev);
  EXPECT_TRUE(prev.available && prev.on);
  // Two fields changed in one poll: each gets its own tray call, but the pages get a single event
  // carrying the whole status.
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"tray-game-mode enabled=1", "tray-game-mode checked=1"}));
  auto out = app->output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["event"], "game-mode-changed");
  EXPECT_EQ(out[0]["payload"].dump(),
            R"({"available":true,"on":true,"auto":false,"game":null,"heldOff":false,"level":"limit","budgetPct":25,)"
            R"("jobs":[],"queue":0,"jobsAt":0})");
  // Nothing changed: nothing sent; only the report's time changed: sent.
  prev = game_mode::poll_once(app->app(), tray, home.dir(), prev);
  EXPECT_EQ(app->output().size(), 1u);
  // The temporary stream closes at the end of this statement, so the report is on disk before the
  // next poll reads it.
  std::ofstream(dot / "work-status.json") << R"({"updatedAt":5,"jobs":[]})";
  prev = game_mode::poll_once(app->app(), tray, home.dir(), prev);
  ASSERT_EQ(app->output().size(), 2u);
  EXPECT_EQ(app->output()[1]["payload"]["jobsAt"], 5);
}

TEST_F(GameModeTest, TheTrayItemTogglesThroughTheScript) {
  auto app = TestApp::make<>();
  fsys::path s = dot / "bin" / "game-mode";
  // The script creates the hold file when its first argument is `on` and removes it otherwise, so
  // the file's presence shows which way the toggle went.
  std::ofstream(s) << "if [ \"$1\" = on ]; then : > \"$HOME/.zeb-korvane/heavy.paused\"; "
                      "else rm -f \"$HOME/.zeb-korvane/heavy.paused\"; fi\n";
  fsys::permissions(s, fsys::perms::owner_all);
  // Waits up to 600 x 20 ms = 12 s for the running total of events to reach n. The total never
  // resets here, so the second toggle waits for 2.
  auto wait_event = [&](size_t n) {
    for (int i = 0; i < 600 && app->output().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return app->output().size() >= n;
  };
  game_mode::on_tray_event(app->app(), "tray-game-mode");
  ASSERT_TRUE(wait_event(1));
  EXPECT_EQ(app->output()[0]["payload"]["on"], true);
  EXPECT_TRUE(fsys::exists(dot / "heavy.paused"));
  game_mode::on_tray_event(app->app(), "tray-game-mode");
  ASSERT_TRUE(wait_event(2));
  EXPECT_EQ(app->output()[1]["payload"]["on"], false);
}

TEST_F(GameModeTest, ShowBringsTheMainWindowBack) {
  auto app = TestApp::make<>();
  zk_test::FakeWindows windows;
  app->app().registry().manage(windows.service());
  game_mode::on_tray_event(app->app(), "tray-show");
  game_mode::on_tray_event(app->app(), "something-else");
  EXPECT_EQ(windows.recorded(), (std::vector<std::string>{"show main", "focus main"}));
}

}  // namespace

/*
 * Runs run::setup_hook in a temporary home and checks what it leaves behind: the restored window,
 * the control socket, the tray menu and the deep-link listener. make_app registers the fake
 * services, and those for window size and tray write into the shared Seen record, so a test can
 * compare the order of steps afterwards. Files in the home have to be in place before the hook
 * runs, because the window frame and the game-mode item are taken from them during that call.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "monitor/game_mode.h"
#include "shell/quit_guard.h"
#include "shell/run.h"
#include "shell/window_state.h"
#include "testing/desktop_fakes.h"
#include "testing/test_support.h"

namespace {

using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

struct FakeTrayIcon : fw::desktop::TrayIcon {
  fw::Status set_enabled(const std::string&, bool) override { return {}; }
  fw::Status set_checked(const std::string&, bool) override { return {}; }
};

// Everything the hook started, as the fakes saw it.
struct Seen {
  std::vector<std::string> order;
  std::optional<fw::desktop::TrayOptions> tray;
  bool socket_up_before_tray = false;
};

class SetupHookTest : public ::testing::Test {
 protected:
  TempHome home;
  zk_test::FakeWindows windows;
  Seen seen;
  std::shared_ptr<fw::desktop::DeepLinks> links = std::make_shared<fw::desktop::DeepLinks>();
  fsys::path socket = home.dir() / ".zeb-korvane" / "control.sock";

  // The hook's threads live as long as the process, like the app they hold.
  TestApp& make_app() {
    auto* t = &keep_for_process(TestApp::make<window_state::WindowStateTracker, quit_guard::QuitGate>());
    auto w = windows.service();
    // The fake's own callback is copied out before it is replaced. Calling w->set_size inside the
    // new lambda would call the lambda itself without end.
    auto set_size = w->set_size;
    w->set_size = [this, set_size](const std::string& l, int width, int height) {
      seen.order.push_back("window restored");
      return set_size(l, width, height);
    };
    t->app().registry().manage(w);
    auto trays = std::make_shared<fw::desktop::Trays>();
    trays->create = [this](const fw::desktop::TrayOptions& o, std::function<void(fw::App&, const std::string&)> h)
        -> fw::Result<std::shared_ptr<fw::desktop::TrayIcon>> {
      seen.order.push_back("tray");
      seen.tray = o;
      // Sampled while the tray is being created, since a check after the hook returns could not
      // tell which of the two came first.
      seen.socket_up_before_tray = fsys::exists(socket);
      return std::shared_ptr<fw::desktop::TrayIcon>(std::make_shared<FakeTrayIcon>());
    };
    t->app().registry().manage(trays);
    t->app().registry().manage(links);
    return *t;
  }
};

TEST_F(SetupHookTest, RestoresTheWindowThenStartsTheBackgroundWorkInOrder) {
  home.write_data("window-state.json", R"({"h":700,"w":1000,"x":40,"y":30})");
  TestApp& app = make_app();
  ASSERT_TRUE(run::setup_hook(app.app()).ok());

  EXPECT_EQ(seen.order, (std::vector<std::string>{"window restored", "tray"}));
  EXPECT_TRUE(app.app().state<window_state::WindowStateTracker>().restored.load());
  EXPECT_TRUE(seen.socket_up_before_tray);
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits, leaving the permissions: owner only, for the socket and for
  // its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(seen.tray);
  EXPECT_EQ(seen.tray->id, "main-tray");
  EXPECT_EQ(seen.tray->tooltip, "Zeb Korvane");
  EXPECT_TRUE(seen.tray->menu_on_left_click);
  ASSERT_EQ(seen.tray->items.size(), 3u);
  EXPECT_EQ(seen.tray->items[0].id, "tray-show");
  EXPECT_EQ(seen.tray->items[0].text, "Zeb Korvane 열기");
  EXPECT_EQ(seen.tray->items[1].kind, fw::desktop::TrayItem::Kind::Separator);
  EXPECT_EQ(seen.tray->items[2].id, "tray-game-mode");
  EXPECT_EQ(seen.tray->items[2].text, "게임 모드(무거운 작업 줄이기)");
  EXPECT_EQ(seen.tray->items[2].kind, fw::desktop::TrayItem::Kind::Check);
  EXPECT_FALSE(seen.tray->items[2].enabled) << "game mode is not installed";
  EXPECT_FALSE(seen.tray->items[2].checked);

  // The deep-link listener forwards opened URLs to the pages.
  links->deliver({"zebkorvane://auth/callback?code=1"});
  bool forwarded = false;
  // The event test comes first on purpose: l is const, so l["payload"] may only be read on a line
  // known to carry that key.
  for (const auto& l : app.output())
    forwarded |= l.value("event", "") == "oauth-callback" && l["payload"] == "zebkorvane://auth/callback?code=1";
  EXPECT_TRUE(forwarded);
}

TEST_F(SetupHookTest, TheGameModeItemFollowsTheInstalledScript) {
  fsys::create_directories(home.dir() / ".zeb-korvane" / "bin");
  std::ofstream(home.dir() / ".zeb-korvane" / "bin" / "game-mode") << "#!/bin/sh\n";
  // An empty file is enough for the check mark, so its presence counts and not its content. The
  // script above likewise has no execute bit, yet its item is enabled.
  std::ofstream(home.dir() / ".zeb-korvane" / "heavy.paused") << "";
  TestApp& app = make_app();
  ASSERT_TRUE(run::setup_hook(app.app()).ok());
  ASSERT_TRUE(seen.tray);
  EXPECT_TRUE(seen.tray->items[2].enabled);
  EXPECT_TRUE(seen.tray->items[2].checked);
}

TEST_F(SetupHookTest, WithoutHomeThereIsNoSocketButStillATray) {
  ::unsetenv("HOME");
  TestApp& app = make_app();
  EXPECT_TRUE(run::setup_hook(app.app()).ok());
  // The path was computed when the fixture was built, before HOME was unset, so this looks where
  // the socket would otherwise be.
  EXPECT_FALSE(fsys::exists(socket));
  ASSERT_TRUE(seen.tray);
  EXPECT_FALSE(seen.tray->items[2].enabled);
  EXPECT_FALSE(seen.tray->items[2].checked);
}

}  // namespace

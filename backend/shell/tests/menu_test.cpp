#include "shell/menu.h"

#include <gtest/gtest.h>

#include "shell/keys.h"
#include "shell/quit_guard.h"
#include "shell/tests/test_support.h"

namespace {

using fw::desktop::MenuItem;
using fw::desktop::StandardItem;
using zk_test::TestApp;

std::string standard_name(StandardItem s) {
  switch (s) {
    case StandardItem::About: return "About";
    case StandardItem::Undo: return "Undo";
    case StandardItem::Redo: return "Redo";
    case StandardItem::Cut: return "Cut";
    case StandardItem::Copy: return "Copy";
    case StandardItem::Paste: return "Paste";
    case StandardItem::SelectAll: return "Select All";
    case StandardItem::Minimize: return "Minimize";
    case StandardItem::Maximize: return "Maximize";
    case StandardItem::Fullscreen: return "Fullscreen";
  }
  return "?";
}

// "id:text [keys]", "<Standard> [keys]" or "-".
std::string show(const MenuItem& m) {
  std::string keys = m.accelerator ? " [" + keys::describe(*m.accelerator) + "]" : "";
  switch (m.kind) {
    case MenuItem::Kind::Separator: return "-";
    case MenuItem::Kind::Standard: return "<" + standard_name(m.standard) + ">" + keys;
    case MenuItem::Kind::Action: return m.id + ":" + m.text + keys;
  }
  return "?";
}

TEST(MenuTest, TheMenuBarHasTheProductsMenusItemsAndKeys) {
  auto bar = menu::build();
  ASSERT_TRUE(bar.ok()) << bar.error();
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& m : bar->menus) {
    std::vector<std::string> items;
    for (const auto& i : m.items) {
      items.push_back(show(i));
      EXPECT_TRUE(i.enabled);
    }
    got.emplace_back(m.text, items);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"Zeb Korvane",
       {"<About>", "check-update:Check for Updates\u2026", "-", "settings:Settings\u2026 [Ctrl+Shift+,]", "-",
        "quit:Quit Zeb Korvane [Ctrl+Shift+Q]"}},
      {"Edit",
       {"<Undo> [Ctrl+Z]", "<Redo> [Ctrl+Shift+Z]", "-", "<Cut> [Ctrl+Shift+X]", "<Copy> [Ctrl+Shift+C]",
        "<Paste> [Ctrl+Shift+V]", "<Select All> [Ctrl+A]"}},
      {"Shell",
       {"new-terminal:New Terminal [Ctrl+Shift+T]", "rename-tab:Rename Tab\u2026 [Ctrl+Shift+R]", "-",
        "open-sessions:Sessions [Ctrl+Shift+S]", "compact-all:Bulk Session Actions\u2026 [Ctrl+Shift+K]"}},
      {"View",
       {"font-bigger:Bigger Text [Ctrl+Shift+=]", "font-smaller:Smaller Text [Ctrl+Shift+-]",
        "font-reset:Default Text Size [Ctrl+Shift+0]", "-", "<Fullscreen> [F11]"}},
      {"Window", {"<Minimize> [Ctrl+Shift+M]", "<Maximize>", "-", "close-window:Close Window [Ctrl+Shift+W]"}},
      {"Help", {"help:Zeb Korvane Help"}},
  };
  EXPECT_EQ(got, want);
}

class MenuEventTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> app = TestApp::make<quit_guard::QuitGate>();
  std::vector<fw::Json> events() {
    std::vector<fw::Json> out;
    for (const auto& l : app->output())
      if (l.contains("event")) out.push_back(l);
    return out;
  }
  ~MenuEventTest() override {
    auto& gate = app->app().state<quit_guard::QuitGate>();
    gate.acked = gate.requested.load();
  }
};

TEST_F(MenuEventTest, EachCustomItemRaisesItsEventWithNoPayload) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"new-terminal", "menu-new-terminal"}, {"rename-tab", "menu-rename-tab"},   {"compact-all", "menu-compact-all"},
      {"open-sessions", "menu-open-sessions"}, {"settings", "menu-settings"},     {"check-update", "menu-check-update"},
      {"font-bigger", "menu-font-bigger"},   {"font-smaller", "menu-font-smaller"}, {"font-reset", "menu-font-reset"},
      {"help", "menu-help"},
  };
  for (const auto& [id, event] : table) run::on_menu_event(app->app(), id);
  for (const char* ignored : {"about", "copy", "menu-help", "Help", ""}) run::on_menu_event(app->app(), ignored);
  auto got = events();
  ASSERT_EQ(got.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(got[i]["event"], table[i].second);
    EXPECT_TRUE(got[i]["payload"].is_null());
  }
}

TEST_F(MenuEventTest, QuitAndCloseWindowGoThroughTheQuitHandshake) {
  run::on_menu_event(app->app(), "quit");
  run::on_menu_event(app->app(), "close-window");
  EXPECT_EQ(app->app().state<quit_guard::QuitGate>().requested.load(), 2u);
  auto got = events();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& e : got) EXPECT_EQ(e["event"], "quit-request");
}

}  // namespace

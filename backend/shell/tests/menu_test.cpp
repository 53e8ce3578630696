#include "shell/menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "shell/keys.h"
#include "shell/quit_guard.h"
#include "testing/source_dir.h"
#include "testing/test_support.h"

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

// What a key press does in the window: the toolkit activates the menu item
// that carries those keys. An action item reports its id to the menu-event
// handler, which raises an event for the page; a standard item is performed
// by the toolkit. Nothing when no item has the keys: the page, and a terminal
// in it, gets them.
struct Reached {
  std::string label;  // the item's text, or "<Standard>"
  std::string event;  // the event an action item raised, "" for a standard item
};

class MenuEventTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> app = TestApp::make<quit_guard::QuitGate>();
  fw::desktop::MenuBar bar = [] {
    auto b = menu::build();
    EXPECT_TRUE(b.ok()) << b.error();
    return b ? std::move(*b) : fw::desktop::MenuBar{};
  }();
  size_t seen = 0;

  // The events raised since the previous call.
  std::vector<fw::Json> new_events() {
    std::vector<fw::Json> out;
    auto lines = app->output();
    for (size_t i = seen; i < lines.size(); ++i)
      if (lines[i].contains("event")) out.push_back(lines[i]);
    seen = lines.size();
    return out;
  }

  // Activates an item as the toolkit does and tells what came of it.
  Reached activate(const MenuItem& item) {
    if (item.kind == MenuItem::Kind::Standard) return {"<" + standard_name(item.standard) + ">", ""};
    run::on_menu_event(app->app(), item.id);
    auto events = new_events();
    EXPECT_EQ(events.size(), 1u) << item.id << " should raise exactly one event";
    if (events.empty()) return {item.text, ""};
    EXPECT_TRUE(events[0]["payload"].is_null()) << item.id;
    return {item.text, events[0]["event"].get<std::string>()};
  }

  std::optional<Reached> press(std::string_view keys_text) {
    auto keys = keys::to_linux(keys_text);
    EXPECT_TRUE(keys.ok()) << keys_text;
    std::optional<Reached> out;
    for (const auto& m : bar.menus)
      for (const auto& i : m.items) {
        if (!keys || i.kind == MenuItem::Kind::Separator || i.accelerator != *keys) continue;
        EXPECT_FALSE(out) << keys_text << " opens two menu items";
        out = activate(i);
      }
    return out;
  }

  ~MenuEventTest() override {
    auto& gate = app->app().state<quit_guard::QuitGate>();
    gate.acked = gate.requested.load();
  }
};

TEST_F(MenuEventTest, AKeyPressReachesItsMenuCommand) {
  struct Case {
    const char* keys;
    const char* label;
    const char* event;
  } cases[] = {
      {"Ctrl+Shift+T", "New Terminal", "menu-new-terminal"},
      {"Ctrl+Shift+R", "Rename Tab\u2026", "menu-rename-tab"},
      {"Ctrl+Shift+S", "Sessions", "menu-open-sessions"},
      {"Ctrl+Shift+K", "Bulk Session Actions\u2026", "menu-compact-all"},
      {"Ctrl+Shift+,", "Settings\u2026", "menu-settings"},
      {"Ctrl+Shift+=", "Bigger Text", "menu-font-bigger"},
      {"Ctrl+Shift+-", "Smaller Text", "menu-font-smaller"},
      {"Ctrl+Shift+0", "Default Text Size", "menu-font-reset"},
      // Quit and Close Window ask the page first.
      {"Ctrl+Shift+Q", "Quit Zeb Korvane", "quit-request"},
      {"Ctrl+Shift+W", "Close Window", "quit-request"},
      // The editing keys of every Linux text field, and the window's own.
      {"Ctrl+Z", "<Undo>", ""},
      {"Ctrl+Shift+Z", "<Redo>", ""},
      {"Ctrl+A", "<Select All>", ""},
      {"Ctrl+Shift+X", "<Cut>", ""},
      {"Ctrl+Shift+C", "<Copy>", ""},
      {"Ctrl+Shift+V", "<Paste>", ""},
      {"Ctrl+Shift+M", "<Minimize>", ""},
      {"F11", "<Fullscreen>", ""},
  };
  for (const auto& c : cases) {
    auto r = press(c.keys);
    ASSERT_TRUE(r) << c.keys << " reaches no menu item";
    EXPECT_EQ(r->label, c.label) << c.keys;
    EXPECT_EQ(r->event, c.event) << c.keys;
  }
  // A shell's own keys reach the terminal, never a menu item.
  for (const char* shell_keys : {"Ctrl+C", "Ctrl+D", "Ctrl+W", "Ctrl+T", "Ctrl+Q", "Ctrl+R", "Ctrl+L", "Ctrl+K",
                                 "Ctrl+U", "Ctrl+V", "Ctrl+X", "Ctrl+Y", "Ctrl+M", "Ctrl+,"})
    EXPECT_FALSE(press(shell_keys)) << shell_keys << " is taken from the shell by a menu item";
  EXPECT_EQ(app->app().state<quit_guard::QuitGate>().requested.load(), 2u);
}

// Every item of the menu bar does something the page hears: one event with no
// payload, a different one per item (Quit and Close Window share the quit
// handshake), and one the page listens for.
TEST_F(MenuEventTest, EveryMenuItemReachesACommandThePageListensFor) {
  std::string page;
  for (const auto& f : std::filesystem::recursive_directory_iterator(zk_test::source_path("web/src"))) {
    auto name = f.path().filename().string();
    if (!f.is_regular_file() || name.find(".test.") != std::string::npos) continue;
    if (f.path().extension() != ".ts" && f.path().extension() != ".tsx") continue;
    std::ifstream in(f.path());
    page.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(page.empty()) << "the page's sources were not found";
  std::map<std::string, std::string> by_event;
  size_t actions = 0;
  for (const auto& m : bar.menus)
    for (const auto& i : m.items) {
      if (i.kind != MenuItem::Kind::Action) continue;
      ++actions;
      auto r = activate(i);
      ASSERT_FALSE(r.event.empty()) << i.id << " reaches nothing";
      EXPECT_NE(page.find("\"" + r.event + "\""), std::string::npos) << "no page code listens for " << r.event;
      if (r.event == "quit-request") continue;
      auto [it, fresh] = by_event.emplace(r.event, i.id);
      EXPECT_TRUE(fresh) << i.id << " and " << it->second << " raise the same " << r.event;
    }
  EXPECT_GE(actions, 12u) << "the menu bar lost its items";
  // Ids of no item of ours (standard items, events) are ignored.
  for (const char* ignored : {"about", "copy", "menu-help", "Help", ""}) run::on_menu_event(app->app(), ignored);
  EXPECT_TRUE(new_events().empty());
}

TEST_F(MenuEventTest, QuitAndCloseWindowGoThroughTheQuitHandshake) {
  run::on_menu_event(app->app(), "quit");
  run::on_menu_event(app->app(), "close-window");
  EXPECT_EQ(app->app().state<quit_guard::QuitGate>().requested.load(), 2u);
  auto got = new_events();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& e : got) EXPECT_EQ(e["event"], "quit-request");
}

}  // namespace

/*
 * Builds the menu bar, hands it to the builder, and turns a chosen item into a quit request or an
 * event for the page. The id given to an item in build comes back to on_menu_event, so it has to
 * appear in event_table or be one of the two quit ids, or choosing the item does nothing.
 * Shortcuts are looked up in the keys table under separate names such as "menu:settings".
 */
#include "shell/menu.h"

#include <fmt/format.h>

#include "framework/log.h"
#include "shell/keys.h"
#include "shell/quit_guard.h"
#include "shell/window_state.h"

namespace menu {
namespace {

using fw::desktop::MenuItem;
using fw::desktop::StandardItem;
using fw::desktop::Submenu;

// A key_action that the keys table does not know, or knows with an empty key, is an error, and
// build passes it on, so a mistyped name stops start-up. Leaving key_action out gives an item
// without a shortcut, as for Help.
fw::Result<MenuItem> item(std::string id, std::string text, std::string_view key_action = {}) {
  MenuItem m;
  m.kind = MenuItem::Kind::Action;
  m.id = std::move(id);
  m.text = std::move(text);
  if (!key_action.empty()) {
    auto a = keys::for_action(key_action);
    if (!a || a->key.empty()) return fw::err(fmt::format("no keys for {}", key_action));
    m.accelerator = *a;
  }
  return m;
}

MenuItem standard(StandardItem which, std::string_view key_action = {}) {
  MenuItem m;
  m.kind = MenuItem::Kind::Standard;
  m.standard = which;
  // Unlike in item, a failed look-up is no error here: the empty optional is stored and the item
  // has no accelerator.
  if (!key_action.empty()) m.accelerator = keys::for_action(key_action);
  return m;
}

MenuItem separator() {
  MenuItem m;
  m.kind = MenuItem::Kind::Separator;
  return m;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& event_table() {
  // The first text is an item id from build, the second the event the page receives. "quit" and
  // "close-window" are absent because on_menu_event handles them before it searches here.
  static const std::vector<std::pair<std::string_view, std::string_view>> t = {
      {"new-terminal", "menu-new-terminal"}, {"rename-tab", "menu-rename-tab"},
      {"compact-all", "menu-compact-all"},   {"open-sessions", "menu-open-sessions"},
      {"settings", "menu-settings"},         {"check-update", "menu-check-update"},
      {"font-bigger", "menu-font-bigger"},   {"font-smaller", "menu-font-smaller"},
      {"font-reset", "menu-font-reset"},     {"help", "menu-help"},
  };
  return t;
}

fw::Result<fw::desktop::MenuBar> build() {
  fw::desktop::MenuBar bar;
// Declares var and returns its error from build, so each *var used below holds an item. It expands
// to two statements and cannot stand as the unbraced body of an if.
#define ZK_ITEM(var, ...)             \
  auto var = item(__VA_ARGS__);       \
  if (!var) return fw::err(var.error())
  ZK_ITEM(check_update, "check-update", "Check for Updates…");
  ZK_ITEM(settings, "settings", "Settings…", "menu:settings");
  ZK_ITEM(quit, "quit", "Quit Zeb Korvane", "menu:quit");
  ZK_ITEM(new_terminal, "new-terminal", "New Terminal", "menu:new-terminal");
  ZK_ITEM(rename_tab, "rename-tab", "Rename Tab…", "menu:rename-tab");
  ZK_ITEM(sessions, "open-sessions", "Sessions", "menu:open-sessions");
  ZK_ITEM(compact_all, "compact-all", "Bulk Session Actions…", "menu:compact-all");
  ZK_ITEM(bigger, "font-bigger", "Bigger Text", "menu:font-bigger");
  ZK_ITEM(smaller, "font-smaller", "Smaller Text", "menu:font-smaller");
  ZK_ITEM(reset, "font-reset", "Default Text Size", "menu:font-reset");
  ZK_ITEM(close_window, "close-window", "Close Window", "menu:close-window");
  ZK_ITEM(help, "help", "Zeb Korvane Help");
#undef ZK_ITEM

  // Hide, Hide Others and Show All have no counterpart on Linux; the
  // separator that stood between them and Quit goes with them.
  bar.menus.push_back(Submenu{"Zeb Korvane",
                              {standard(StandardItem::About), *check_update, separator(), *settings, separator(), *quit}});
  bar.menus.push_back(Submenu{"Edit",
                              {standard(StandardItem::Undo, "edit:undo"), standard(StandardItem::Redo, "edit:redo"),
                               separator(), standard(StandardItem::Cut, "edit:cut"),
                               standard(StandardItem::Copy, "edit:copy"), standard(StandardItem::Paste, "edit:paste"),
                               standard(StandardItem::SelectAll, "edit:select-all")}});
  bar.menus.push_back(Submenu{"Shell", {*new_terminal, *rename_tab, separator(), *sessions, *compact_all}});
  bar.menus.push_back(
      Submenu{"View", {*bigger, *smaller, *reset, separator(), standard(StandardItem::Fullscreen, "window:fullscreen")}});
  bar.menus.push_back(Submenu{"Window",
                              {standard(StandardItem::Minimize, "window:minimize"), standard(StandardItem::Maximize),
                               separator(), *close_window}});
  bar.menus.push_back(Submenu{"Help", {*help}});
  return bar;
}

fw::Status install(fw::Builder& b) {
  // The bar is built before the builder is touched, so a failure leaves b as it was.
  auto bar = build();
  if (!bar) return fw::err(bar.error());
  b.menu_bar(std::move(*bar));
  b.on_menu_event(run::on_menu_event);
  b.on_window_event(run::on_window_event);
  return {};
}

}  // namespace menu

namespace run {

void on_menu_event(fw::App& app, const std::string& id) {
  if (id == "quit" || id == "close-window") {
    quit_guard::request(app);
    return;
  }
  for (const auto& [item, event] : menu::event_table()) {
    if (item != id) continue;
    try {
      // An exception from emit ends as a warning here, so a failed event does not unwind into the
      // code that reported the click.
      app.emit(std::string(event), fw::Json());
    } catch (const std::exception& e) {
      zlog::warn(menu::kTarget, "failed to emit {}: {}", event, e.what());
    }
    return;
  }
}

}  // namespace run

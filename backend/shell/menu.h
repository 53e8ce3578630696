// The application menu bar. Its own items only raise events to the page;
// Quit and Close Window go through the quit handshake; the rest are the
// toolkit's and the web view's standard items.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/desktop_shell.h"
#include "framework/result.h"

namespace menu {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::menu";

// The menu bar for Linux: the menus and custom items of the product; of the
// standard items those Linux has (there is no application hiding).
fw::Result<fw::desktop::MenuBar> build();

// Menu item id → event, in the order they are looked up.
const std::vector<std::pair<std::string_view, std::string_view>>& event_table();

// Hands the builder the menu bar with its event handler and the window-event
// handler; the error of a menu that cannot be built.
fw::Status install(fw::Builder& b);

}  // namespace menu

namespace run {
// Quit and Close Window request a quit; the items of the event table emit
// their event with no payload; other ids are ignored.
void on_menu_event(fw::App& app, const std::string& id);
}  // namespace run

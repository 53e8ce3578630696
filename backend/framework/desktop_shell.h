// The application's chrome around its windows, free of toolkit types: the
// menu bar, the tray icon, the launcher badge and the monitors. The shell
// describes what it wants with these records; the GUI host builds them with
// its toolkit. Like desktop.h, the services are found in the app's registry
// (`app.shared_state<fw::desktop::Trays>()`) and are absent in hosts without
// windows, so callers treat a null pointer as "not available here".
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw {
class App;
}

namespace fw::desktop {

// ---- keys ----------------------------------------------------------------------

// A key with its modifiers. `key` is an X keysym name ("t", "comma", "equal",
// "minus", "0", "bracketright"): the key as printed on a US keyboard, without
// Shift applied.
struct Accelerator {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// ---- menu bar --------------------------------------------------------------------

// Items the toolkit and the web view already know how to perform.
enum class StandardItem {
  About,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen,
};

struct MenuItem {
  enum class Kind { Action, Separator, Standard };
  Kind kind = Kind::Action;
  std::string id;    // Action: reported to the menu-event handler
  std::string text;  // Action: shown as is (no mnemonics); Standard: the standard text when empty
  std::optional<Accelerator> accelerator;
  StandardItem standard = StandardItem::About;
  bool enabled = true;
};

struct Submenu {
  std::string text;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

// Runs on the main thread.
using MenuEventHandler = std::function<void(App&, const std::string& id)>;

// ---- tray -------------------------------------------------------------------------

struct TrayItem {
  enum class Kind { Normal, Check, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;  // Check items
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
  bool menu_on_left_click = true;
  // The application's default window icon, when there is one.
  bool default_icon = true;
};

// A tray icon that exists. Any thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_enabled(const std::string& item_id, bool enabled) = 0;
  virtual Status set_checked(const std::string& item_id, bool checked) = 0;
};

struct Trays {
  // Builds a tray icon; `on_item` runs on the main thread with the chosen
  // item's id. Call from the main thread.
  std::function<Result<std::shared_ptr<TrayIcon>>(const TrayOptions&, std::function<void(App&, const std::string&)>)>
      create;
};

// ---- launcher badge ------------------------------------------------------------------

struct Badge {
  // Shows `count` on the application's launcher entry and asks for the
  // user's attention on the window; nothing clears both. Any thread.
  std::function<Status(const std::string& window_label, std::optional<uint32_t> count)> set;
};

// ---- monitors -------------------------------------------------------------------------

// A monitor's area in the desktop's coordinate space, physical pixels.
struct Monitor {
  int x = 0, y = 0;
  int width = 0, height = 0;
};

struct Screens {
  // Every monitor of the window's display. Any thread.
  std::function<Result<std::vector<Monitor>>()> monitors;
};

}  // namespace fw::desktop

// The product's keyboard shortcuts on Linux, in one table for the menu bar,
// the workspace and the terminal panel.
//
// The product's shortcuts are written for a Command key (Cmd+T, CmdOrCtrl+,).
// On Linux a terminal tab needs every plain Ctrl key for the shell (Ctrl+C,
// Ctrl+W, Ctrl+R, Ctrl+T, Ctrl+Q), so Cmd becomes Ctrl+Shift, as in Linux
// terminal emulators. Where that rule would give two actions the same keys
// (Cmd+T and Cmd+Shift+T, Cmd+K and Cmd+Shift+K) the table names other keys
// for one of them. Undo, Redo and Select All keep the keys every Linux text
// field uses (Ctrl+Z, Ctrl+Shift+Z, Ctrl+A): the page sees each key first, so
// a terminal still takes plain Ctrl+Z and Ctrl+A for its shell.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/desktop_shell.h"
#include "framework/result.h"

namespace keys {

using fw::desktop::Accelerator;

struct Shortcut {
  std::string_view action;  // "menu:new-terminal", "edit:copy", "workspace:reopen-tab", "terminal:find"
  std::string_view mac;     // the keys as the product writes them ("CmdOrCtrl+T")
  Accelerator keys;         // the keys on Linux
  std::string_view note;    // what it does, for the README
};

// Every shortcut of the product, in menu order, then the workspace's, then
// the terminal panel's.
const std::vector<Shortcut>& table();

// The Linux keys of one action of the table.
std::optional<Accelerator> for_action(std::string_view action);

// The general rule: "CmdOrCtrl+Shift+R" → Ctrl+Shift+R, "CmdOrCtrl+," →
// Ctrl+Shift+comma, "Alt+X" → Alt+X. Fails on an unknown key or modifier.
fw::Result<Accelerator> to_linux(std::string_view spec);

// "Ctrl+Shift+," — how the README and menus write the keys.
std::string describe(const Accelerator& a);

}  // namespace keys

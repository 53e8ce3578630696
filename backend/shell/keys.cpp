/*
 * Holds the application's shortcuts as one table and translates their macOS spelling into Linux
 * accelerators. table() runs each row through to_linux once, on first use, and for_action looks up
 * the result by action name. describe goes the other way and turns an accelerator into text for
 * people, reading the same key-name map backwards.
 */
#include "shell/keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace keys {
namespace {

// One shortcut as written by hand. A row needs linux_keys when the translation of its mac keys
// would collide with another row or take a key the shell needs.
struct Row {
  std::string_view action;
  std::string_view mac;
  std::string_view linux_keys;  // empty: the general rule
  std::string_view note;
};

// Overrides are written in Linux terms (Ctrl means Ctrl alone).
constexpr Row kRows[] = {
    // Menu bar.
    {"menu:settings", "CmdOrCtrl+,", "", "Settings…"},
    {"menu:quit", "CmdOrCtrl+Q", "", "Quit Zeb Korvane (asks the page first)"},
    {"edit:undo", "CmdOrCtrl+Z", "Ctrl+Z", "Undo (in a terminal Ctrl+Z stays with the shell)"},
    {"edit:redo", "CmdOrCtrl+Shift+Z", "Ctrl+Shift+Z", "Redo (also Ctrl+Y)"},
    {"edit:cut", "CmdOrCtrl+X", "", "Cut"},
    {"edit:copy", "CmdOrCtrl+C", "", "Copy"},
    {"edit:paste", "CmdOrCtrl+V", "", "Paste"},
    {"edit:select-all", "CmdOrCtrl+A", "Ctrl+A", "Select All (in a terminal Ctrl+A stays with the shell)"},
    {"menu:new-terminal", "CmdOrCtrl+T", "", "New Terminal"},
    {"menu:rename-tab", "CmdOrCtrl+Shift+R", "", "Rename Tab…"},
    {"menu:open-sessions", "CmdOrCtrl+Shift+S", "", "Sessions"},
    {"menu:compact-all", "CmdOrCtrl+Shift+K", "", "Bulk Session Actions…"},
    {"menu:font-bigger", "CmdOrCtrl+=", "", "Bigger Text (also the terminal's own font size)"},
    {"menu:font-smaller", "CmdOrCtrl+-", "", "Smaller Text (also the terminal's own font size)"},
    {"menu:font-reset", "CmdOrCtrl+0", "", "Default Text Size (also the terminal's own font size)"},
    {"window:fullscreen", "Ctrl+Cmd+F", "F11", "Fullscreen"},
    {"window:minimize", "CmdOrCtrl+M", "", "Minimize"},
    {"menu:close-window", "CmdOrCtrl+W", "", "Close Window (asks the page first, like Quit)"},
    // Workspace (the page's own handlers).
    {"workspace:reopen-tab", "Cmd+Shift+U", "Ctrl+Shift+O", "reopen the newest closed tab (Ctrl+Shift+U is the input method's Unicode entry)"},
    {"workspace:conversation", "Cmd+J", "", "toggle the conversation view (plain Ctrl+J stays with the shell)"},
    {"workspace:tab-switcher", "Cmd+P", "", "open or close the tab switcher (plain Ctrl+P stays with the shell)"},
    {"workspace:focus-1", "Cmd+1", "", "focus terminal panel 1"},
    {"workspace:focus-2", "Cmd+2", "", "focus terminal panel 2"},
    {"workspace:focus-3", "Cmd+3", "", "focus terminal panel 3"},
    {"workspace:focus-4", "Cmd+4", "", "focus terminal panel 4"},
    {"workspace:focus-5", "Cmd+5", "", "focus terminal panel 5"},
    {"workspace:focus-6", "Cmd+6", "", "focus terminal panel 6"},
    {"workspace:focus-7", "Cmd+7", "", "focus terminal panel 7"},
    {"workspace:focus-8", "Cmd+8", "", "focus terminal panel 8"},
    {"workspace:focus-last", "Cmd+9", "", "focus the last terminal panel"},
    {"workspace:next-tab", "Cmd+Shift+]", "", "focus the next terminal panel"},
    {"workspace:previous-tab", "Cmd+Shift+[", "", "focus the previous terminal panel"},
    {"workspace:view-toggle", "Cmd+Shift+T", "Ctrl+Alt+Shift+T", "terminal or conversation view of the tab (Ctrl+Shift+T is New Terminal)"},
    // Terminal panel (the page's own handlers, focus in a terminal).
    {"terminal:find", "Cmd+F", "", "find in the terminal"},
    {"terminal:clear", "Cmd+K", "Ctrl+Shift+L", "clear the terminal view (Ctrl+Shift+K is Bulk Session Actions…)"},
};

// Maps the spelling in a shortcut to its X keysym name. Lookup is case-sensitive, and std::less<>
// lets it take a string_view without building a string. describe also searches it by value.
const std::map<std::string, std::string, std::less<>>& key_names() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {",", "comma"},        {".", "period"},      {"=", "equal"},     {"-", "minus"},       {"+", "plus"},
      {"[", "bracketleft"},  {"]", "bracketright"}, {"/", "slash"},     {";", "semicolon"},   {"'", "apostrophe"},
      {"`", "grave"},        {"\\", "backslash"},  {"Space", "space"}, {"Enter", "Return"},  {"Return", "Return"},
      {"Tab", "Tab"},        {"Escape", "Escape"}, {"Esc", "Escape"},  {"Backspace", "BackSpace"},
      {"Delete", "Delete"},  {"Up", "Up"},         {"Down", "Down"},   {"Left", "Left"},     {"Right", "Right"},
      {"Home", "Home"},      {"End", "End"},       {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
  };
  return m;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

fw::Result<std::string> key_name(std::string_view k) {
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return lower(k);
  if (auto it = key_names().find(k); it != key_names().end()) return it->second;
  // At most two digits can follow the F, so stoi cannot overflow. "F11" gives 11 and is accepted,
  // while "F0" and "F13" fall through to the error.
  if (k.size() >= 2 && k.size() <= 3 && (k[0] == 'F' || k[0] == 'f')) {
    auto n = k.substr(1);
    if (std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      int v = std::stoi(std::string(n));
      if (v >= 1 && v <= 12) return fmt::format("F{}", v);
    }
  }
  return fw::err(fmt::format("unknown key `{}`", k));
}

}  // namespace

// The last part is the key and all parts before it are modifiers, in any order and letter case. An
// unknown modifier or key fails the whole shortcut.
fw::Result<Accelerator> to_linux(std::string_view spec) {
  Accelerator a;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // "+" may itself be the key ("Cmd++"): a part is cut at a "+" that follows
  // a non-empty part.
  for (size_t i = 0; i < spec.size(); ++i) {
    // For "Cmd++" the plus at index 3 cuts off "Cmd" and moves start to 4. The plus at index 4 is
    // not past start, so it stays and becomes the key.
    if (spec[i] == '+' && i > start) {
      parts.push_back(spec.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < spec.size()) parts.push_back(spec.substr(start));
  if (parts.empty()) return fw::err("empty shortcut");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    // Cmd becomes Ctrl+Shift, which leaves plain Ctrl+letter to the shell. A Shift already in the
    // shortcut is therefore absorbed: "Cmd+Shift+T" and "CmdOrCtrl+T" would both give
    // Ctrl+Shift+T, so the first has an override in its row.
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmd" || m == "command" || m == "super" || m == "meta") {
      a.ctrl = true;
      a.shift = true;
    } else if (m == "ctrl" || m == "control") {
      a.ctrl = true;
    } else if (m == "shift") {
      a.shift = true;
    } else if (m == "alt" || m == "option") {
      a.alt = true;
    } else {
      return fw::err(fmt::format("unknown modifier `{}` in `{}`", parts[i], spec));
    }
  }
  auto k = key_name(parts.back());
  if (!k) return fw::err(k.error());
  a.key = *k;
  return a;
}

const std::vector<Shortcut>& table() {
  // Built once and never changed, so the returned reference stays valid for the whole run. The
  // string views in it point at literals.
  static const std::vector<Shortcut> t = [] {
    std::vector<Shortcut> out;
    for (const auto& r : kRows) {
      // edit:copy has no override, so "CmdOrCtrl+C" becomes Ctrl+Shift+C; edit:undo has one and
      // becomes plain Ctrl+Z.
      auto a = to_linux(r.linux_keys.empty() ? r.mac : r.linux_keys);
      // The rows are constants of this file; a bad one is caught by the tests.
      out.push_back({r.action, r.mac, a ? *a : Accelerator{}, r.note});
    }
    return out;
  }();
  return t;
}

// An action that is not in the table gives none, which callers must handle.
std::optional<Accelerator> for_action(std::string_view action) {
  for (const auto& s : table())
    if (s.action == action) return s.keys;
  return std::nullopt;
}

// Modifiers come out in the fixed order Ctrl, Alt, Shift, however the shortcut was written.
std::string describe(const Accelerator& a) {
  std::string out;
  if (a.ctrl) out += "Ctrl+";
  if (a.alt) out += "Alt+";
  if (a.shift) out += "Shift+";
  std::string key = a.key;
  // Only one-character spellings are put back: "comma" with Ctrl and Shift reads "Ctrl+Shift+,",
  // while "Page_Up" keeps its keysym name.
  for (const auto& [text, name] : key_names())
    if (name == a.key && text.size() == 1) key = text;
  // Letters are stored in lower case and shown in upper case; longer names such as "F11" are left
  // as they are.
  if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return out + key;
}

}  // namespace keys

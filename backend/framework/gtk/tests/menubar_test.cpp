// Accelerators of the menu model in GTK's terms: the keys GTK is given, and
// the product's menu as a whole (every key converts, none is taken twice,
// none takes a Ctrl key a shell needs).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/gtk/menubar.h"
#include "shell/menu.h"

using fw::desktop::Accelerator;
using fw::desktop::MenuItem;
using fw::gtk::to_gdk;

namespace {

// Written like gtk_accelerator_name, which needs a display for its keymap.
std::string gtk_name(const fw::gtk::GdkAccel& a) {
  std::string out;
  if (a.mods & GDK_SHIFT_MASK) out += "<Shift>";
  if (a.mods & GDK_CONTROL_MASK) out += "<Control>";
  if (a.mods & GDK_MOD1_MASK) out += "<Alt>";
  const char* key = gdk_keyval_name(a.keyval);
  return out + (key ? key : "?");
}

}  // namespace

TEST(MenuBarAccel, KeysAsGtkTakesThem) {
  struct Case {
    Accelerator in;
    const char* gtk;
  };
  const Case cases[] = {
      // Shifted punctuation stays the unshifted key: GTK matches by key, so
      // Ctrl+Shift+comma fires although the key then reads "less".
      {{"comma", true, true, false}, "<Shift><Control>comma"},
      {{"equal", true, true, false}, "<Shift><Control>equal"},
      {{"minus", true, true, false}, "<Shift><Control>minus"},
      {{"0", true, true, false}, "<Shift><Control>0"},
      {{"bracketright", true, true, false}, "<Shift><Control>bracketright"},
      // Letters are lower case whatever the name says.
      {{"q", true, true, false}, "<Shift><Control>q"},
      {{"T", true, true, true}, "<Shift><Control><Alt>t"},
      {{"F11", false, false, false}, "F11"},
  };
  for (const auto& c : cases) {
    auto a = to_gdk(c.in);
    ASSERT_TRUE(a) << c.in.key << ": " << a.error();
    EXPECT_EQ(gtk_name(*a), c.gtk) << c.in.key;
  }
}

TEST(MenuBarAccel, RefusesWhatGtkCannotUse) {
  const Accelerator bad[] = {
      {"", true, true, false},
      {"nosuchkey", true, false, false},
      {"Shift_L", true, false, false},  // a modifier is no accelerator key
  };
  for (const auto& a : bad) EXPECT_FALSE(to_gdk(a)) << "'" << a.key << "'";
}

TEST(MenuBarAccel, TheProductMenuConvertsWithoutClashes) {
  auto bar = menu::build();
  ASSERT_TRUE(bar) << bar.error();
  std::map<std::string, std::string> taken;  // GTK accelerator → item
  int with_keys = 0;
  for (const auto& sub : bar->menus) {
    for (const auto& item : sub.items) {
      if (!item.accelerator) continue;
      std::string who = sub.text + " / " + (item.text.empty() ? item.id : item.text);
      auto a = to_gdk(*item.accelerator);
      ASSERT_TRUE(a) << who << ": " << a.error();
      ++with_keys;
      std::string name = gtk_name(*a);
      auto [it, fresh] = taken.emplace(name, who);
      EXPECT_TRUE(fresh) << name << " is on both " << it->second << " and " << who;
      // Ctrl with a plain key belongs to the shell in a terminal tab. Undo and
      // Select All keep the desktop's own keys for text fields: the page sees
      // every key first, so a focused terminal takes them before the menu.
      bool desktop_edit_key = sub.text == "Edit" && (name == "<Control>z" || name == "<Control>a");
      if ((a->mods & GDK_CONTROL_MASK) && !desktop_edit_key)
        EXPECT_TRUE(a->mods & (GDK_SHIFT_MASK | GDK_MOD1_MASK)) << who << " takes " << name;
    }
  }
  // Settings, Quit, six editing items, four Shell items, three text sizes,
  // Fullscreen, Minimize and Close Window.
  EXPECT_EQ(with_keys, 18);
}

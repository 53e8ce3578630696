// The main window's menu bar: the toolkit-free model of
// framework/desktop_shell.h turned into GTK menus. The parts below need no
// display and are what the tests check; menubar.cpp builds the widgets.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "framework/desktop_shell.h"
#include "framework/result.h"

namespace fw::gtk {

struct GdkAccel {
  guint keyval = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// The key and modifiers GTK's accelerator tables take for `a`. The key is
// kept unshifted ("comma" with Shift, not "less"): GTK matches accelerators
// by the key pressed, so Ctrl+Shift+comma fires on the comma key with both
// modifiers held. Fails on a key name GDK does not know.
Result<GdkAccel> to_gdk(const desktop::Accelerator& a);

// Offers a key the page left alone to the window's accelerators. GTK's own
// matching misses Shift with a punctuation or digit key (Ctrl+Shift+comma
// arrives as "less"), so such a key is tried again as its unshifted symbol.
bool activate_accelerator(GtkWindow* window, GdkEventKey* ev);

// The text a standard item shows when the model gives none.
std::string standard_text(desktop::StandardItem item, const std::string& product_name);

}  // namespace fw::gtk

// The web view's right-click menu, fitted to a desktop application: the
// editing items where there is something to edit or copy, and never the
// browser's navigation (Back, Forward, Stop, Reload would throw the
// workspace away), link, image, media or download items.
#pragma once
#include <webkit2/webkit2.h>

namespace fw::gtk {

// Whether an item of this stock action stays in the menu.
bool context_menu_keeps(WebKitContextMenuAction action);

// Takes out the items that do not stay and the separators left at an end or
// next to another. Returns whether anything is left to show.
bool fit_context_menu(WebKitContextMenu* menu);

// The "context-menu" signal's handler: TRUE (nothing shown) when no item is left.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                         gpointer data);

}  // namespace fw::gtk

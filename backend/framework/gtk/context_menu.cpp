/*
 * Filters WebKit's proposed menu in place against an allow list of stock actions; the signal
 * handler then shows what remains or suppresses an empty menu.
 */
#include "framework/gtk/context_menu.h"

#include <vector>

namespace fw::gtk {

bool context_menu_keeps(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // Unlisted actions, custom ones included, are dropped, so a new WebKit action stays out until
    // listed above.
    default:
      return false;
  }
}

bool fit_context_menu(WebKitContextMenu* menu) {
  // Removal waits until the walk ends, since it changes the list that l->next follows.
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;  // an item stays before this point
  // Last separator after a kept item, until another kept item follows. With Copy, separator,
  // separator, Reload, the first waits here, the second is dropped at once, and only Copy remains.
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Kept only between two items that stay.
      if (!after_item || pending_separator) drop.push_back(item);
      else pending_separator = item;
      continue;
    }
    if (context_menu_keeps(webkit_context_menu_item_get_stock_action(item))) {
      after_item = true;
      pending_separator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  // No kept item followed this separator, so it would end the menu.
  if (pending_separator) drop.push_back(pending_separator);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // FALSE lets WebKit go on to show the trimmed menu.
  return fit_context_menu(menu) ? FALSE : TRUE;
}

}  // namespace fw::gtk

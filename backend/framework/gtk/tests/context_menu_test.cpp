// The right-click menu as the web view builds it, fitted for the window:
// what stays for a page, a text field and a selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/context_menu.h"

using fw::gtk::fit_context_menu;

namespace {

// Marks a separator in the flat action lists below, so a whole menu can be written and compared as
// one vector.
constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Builds a real WebKit menu in the order given. The caller owns it and must unref it; the menu
// holds its items.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* m = webkit_context_menu_new();
  for (auto a : actions)
    webkit_context_menu_append(m, a == SEP ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(a));
  return m;
}

// Reads a menu back into the form menu_of takes, so the two lists compare directly. The GList
// belongs to the menu and is not freed here.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* m) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(m); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    out.push_back(webkit_context_menu_item_is_separator(item) ? SEP : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

}  // namespace

TEST(ContextMenu, KeepsEditingAndNeverNavigation) {
  struct Case {
    const char* where;
    std::vector<WebKitContextMenuAction> built;
    std::vector<WebKitContextMenuAction> shown;  // empty: no menu at all
  };
  // In the text field, dropping the last two entries leaves a separator with nothing after it, so
  // that goes too. In the selected text, Reload goes and the three separators around it then
  // divide nothing, leaving Copy alone. The page and the link lose every action, so no menu is
  // left, not even a lone separator.
  const std::vector<Case> cases = {
      {"the page or a terminal",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEP, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, SEP, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, SEP, SEP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEP},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    WebKitContextMenu* m = menu_of(c.built);
    // The menu is changed in place, so this call must come before its items are read. The result
    // tells whether anything is left to show.
    EXPECT_EQ(fit_context_menu(m), !c.shown.empty());
    EXPECT_EQ(actions_of(m), c.shown);
    g_object_unref(m);
  }
}

// The page's document.visibilityState follows whether its web view is
// mapped. WebKit also reads a minimized toplevel as hidden, but not one that
// other windows cover entirely; and a page that believes it is seen keeps
// its timers at full rate and keeps polling the back end, which starts
// processes for answers nobody reads. Unmapping the web view (hiding it)
// while the window cannot be seen makes the document hidden in both cases:
// WebKit then throttles the page's timers and stops painting, and the
// page's own polls, which ask document.hidden, rest.
//
// Covered windows are told by X's VisibilityNotify. A compositing window
// manager redirects every window and never reports one as covered; there
// only minimizing hides the page, as before.
#include "framework/gtk/page_visibility.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace fw::gtk {
namespace {

struct Watch {
  GtkWidget* window;
  GtkWidget* view;
  bool iconified = false;
  bool covered = false;
  bool hidden = false;  // we hid the view
  bool had_focus = false;
};

void apply(Watch& w) {
  bool unseen = w.iconified || w.covered;
  if (unseen == w.hidden) return;
  w.hidden = unseen;
  if (unseen) {
    // Hiding the focused widget takes the window's focus away from it.
    w.had_focus = gtk_window_get_focus(GTK_WINDOW(w.window)) == w.view;
    gtk_widget_hide(w.view);
    return;
  }
  gtk_widget_show(w.view);
  if (w.had_focus) gtk_widget_grab_focus(w.view);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    w->iconified = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    apply(*w);
  }
  return FALSE;
}

gboolean on_visibility(GtkWidget*, GdkEventVisibility* ev, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  w->covered = ev->state == GDK_VISIBILITY_FULLY_OBSCURED;
  apply(*w);
  return FALSE;
}

}  // namespace

void hide_page_while_unseen(GtkWidget* window, WebKitWebView* view) {
  auto* w = new Watch{window, GTK_WIDGET(view)};
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), w);
  g_object_set_data_full(G_OBJECT(window), "zk-page-visibility", w, [](gpointer p) { delete static_cast<Watch*>(p); });
}

}  // namespace fw::gtk

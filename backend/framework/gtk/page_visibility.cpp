// The page's document.visibilityState follows whether its web view is
// mapped. WebKit also reads a minimized toplevel as hidden, but not one that
// other windows cover entirely; and a page that believes it is seen keeps
// its timers at full rate and keeps polling the back end, which starts
// processes for answers nobody reads. Unmapping the web view (hiding it)
// while the window cannot be seen makes the document hidden in both cases:
// WebKit then throttles the page's timers and stops painting, and the
// page's own polls, which ask document.hidden, rest.
//
// A covered window is not a minimized one, though: the person put another
// window over it and may be waiting for the app to say that an agent needs
// them. So a page that asks for it is also told whether its window is
// covered but not minimized (window.__ZEB_WINDOW_COVERED__, and the event
// "zeb-window-cover" at the document whenever that changes); what watches
// the agents keeps running on that while the rest of the page rests.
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
  bool tell_covered;
  bool iconified = false;
  bool covered = false;
  bool hidden = false;       // we hid the view
  bool had_focus = false;
  bool told_covered = false;  // what the page was told last
};

void tell_page(Watch& w) {
  const char* script = w.told_covered
                           ? "window.__ZEB_WINDOW_COVERED__ = true; document.dispatchEvent(new Event('zeb-window-cover'));"
                           : "window.__ZEB_WINDOW_COVERED__ = false; document.dispatchEvent(new Event('zeb-window-cover'));";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(w.view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void apply(Watch& w) {
  const bool covered_only = w.covered && !w.iconified;
  // Told before the view is hidden and after it is shown. The page copes
  // with either order; this one spares its watch a needless stop and start.
  if (w.tell_covered && covered_only && !w.told_covered) {
    w.told_covered = true;
    tell_page(w);
  }
  const bool unseen = w.iconified || w.covered;
  if (unseen != w.hidden) {
    w.hidden = unseen;
    if (unseen) {
      // Hiding the focused widget takes the window's focus away from it.
      w.had_focus = gtk_window_get_focus(GTK_WINDOW(w.window)) == w.view;
      gtk_widget_hide(w.view);
    } else {
      gtk_widget_show(w.view);
      if (w.had_focus) gtk_widget_grab_focus(w.view);
    }
  }
  if (w.tell_covered && !covered_only && w.told_covered) {
    w.told_covered = false;
    tell_page(w);
  }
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

// A document loaded while the window is covered starts without the flag.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (event == WEBKIT_LOAD_FINISHED && w->told_covered) tell_page(*w);
}

}  // namespace

void hide_page_while_unseen(GtkWidget* window, WebKitWebView* view, bool tell_covered) {
  auto* w = new Watch{window, GTK_WIDGET(view), tell_covered};
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), w);
  if (tell_covered) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_object_set_data_full(G_OBJECT(window), "zk-page-visibility", w, [](gpointer p) { delete static_cast<Watch*>(p); });
}

}  // namespace fw::gtk

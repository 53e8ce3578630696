// A window nobody can see shows its page a hidden document.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace fw::gtk {

// Hides `view` while `window`, its toplevel, is minimized or covered
// entirely by other windows, and shows it again (with the keyboard focus it
// had) once any of the window can be seen. With `tell_covered`, the page
// also learns whether the window is covered but not minimized: the global
// `window.__ZEB_WINDOW_COVERED__` and the event "zeb-window-cover" at the
// document on every change (for the application's own pages only: other
// sites have no business knowing). For the window's life; main thread.
void hide_page_while_unseen(GtkWidget* window, WebKitWebView* view, bool tell_covered);

}  // namespace fw::gtk

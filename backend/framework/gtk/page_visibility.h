// A window nobody can see shows its page a hidden document.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace fw::gtk {

// Hides `view` while `window`, its toplevel, is minimized or covered
// entirely by other windows, and shows it again (with the keyboard focus it
// had) once any of the window can be seen. For the window's life; main
// thread.
void hide_page_while_unseen(GtkWidget* window, WebKitWebView* view);

}  // namespace fw::gtk

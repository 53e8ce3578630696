// GTK's own text fields stop blinking after gtk-cursor-blink-timeout seconds
// without input. WebKit reads the desktop's blink settings but not that
// timeout, so a focused field blinks for ever, and so does xterm's hidden
// input field whenever a terminal has the keyboard: each blink repaints and
// composites the page, about 2.5 % of a core all day long for a caret nobody
// can see.
//
// After the timeout the blink period is made endless (G_MAXINT), which WebKit
// follows at once. It freezes the caret in whichever phase it is, hidden half
// of the time (turning gtk-cursor-blink off does the same), so the hold is
// only put on while the focused field's caret cannot be seen anyway; a
// visible caret keeps blinking. Every key press, button press and focus-in
// gives the desktop's period back before the page sees the event, and WebKit
// blinks again from the caret's next move.
#include "framework/gtk/caret_blink.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

constexpr const char* kBlinkTime = "gtk-cursor-blink-time";

// True when the page's focused element shows no caret a person could see:
// not a text field, or one that is transparent, hidden, empty or off the page.
constexpr const char* kCaretUnseen = R"js((() => {
  const e = document.activeElement;
  if (!e || !(e.isContentEditable || e.matches("input, textarea"))) return true;
  const s = getComputedStyle(e);
  const r = e.getBoundingClientRect();
  return s.caretColor === "transparent" || s.caretColor === "rgba(0, 0, 0, 0)" || s.opacity === "0" ||
    s.visibility === "hidden" || r.width < 1 || r.height < 1 || r.right <= 0 || r.bottom <= 0 ||
    r.left >= innerWidth || r.top >= innerHeight;
})())js";

guint timer = 0;
gint64 last_input_us = 0;
bool held = false;    // our endless period is in force
gint desktop_period;  // the period to give back

// The desktop's timeout in seconds, or 0 when carets blink for ever
// (blinking off, or a timeout GTK itself treats as endless).
int blink_timeout(GtkSettings* settings) {
  gboolean blink = TRUE;
  gint timeout = 10;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout, nullptr);
  if (!blink || timeout <= 0 || timeout >= G_MAXINT / 1000) return 0;
  return timeout;
}

gboolean on_timer(gpointer);

void arm(guint seconds) {
  if (timer == 0) timer = g_timeout_add_seconds(seconds, on_timer, nullptr);
}

void hold(GtkSettings* settings) {
  g_object_get(settings, kBlinkTime, &desktop_period, nullptr);
  held = true;
  g_object_set(settings, kBlinkTime, G_MAXINT, nullptr);
  zlog::info(kLogTarget, "caret blink held: no input for {} s", blink_timeout(settings));
}

struct Check {
  gint64 asked_after_input_us;
};

void on_checked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<Check*>(data);
  const bool input_since = check->asked_after_input_us != last_input_us;
  delete check;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool unseen = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  g_clear_error(&error);
  g_object_unref(source);
  GtkSettings* settings = gtk_settings_get_default();
  if (input_since || held || !settings) return;  // the new input's timer decides
  if (const int timeout = blink_timeout(settings); timeout > 0) {
    if (unseen)
      hold(settings);
    else
      arm(static_cast<guint>(timeout));  // a visible caret: look again later
  }
}

// The web view that has the keyboard in the active window, if any.
WebKitWebView* focused_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    if (!gtk_window_is_active(GTK_WINDOW(w->data))) continue;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->data));
    if (focus && WEBKIT_IS_WEB_VIEW(focus)) found = WEBKIT_WEB_VIEW(focus);
  }
  g_list_free(windows);
  return found;
}

gboolean on_timer(gpointer) {
  timer = 0;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings || held) return G_SOURCE_REMOVE;
  const int timeout = blink_timeout(settings);
  if (timeout == 0) return G_SOURCE_REMOVE;
  const gint64 idle_s = (g_get_monotonic_time() - last_input_us) / G_USEC_PER_SEC;
  if (idle_s < timeout) {
    // Input came meanwhile: wait for the rest rather than re-arming on every key.
    arm(static_cast<guint>(timeout - idle_s));
    return G_SOURCE_REMOVE;
  }
  WebKitWebView* view = focused_view();
  if (!view) {
    hold(settings);  // no page has the keyboard: no caret is shown at all
    return G_SOURCE_REMOVE;
  }
  g_object_ref(view);
  webkit_web_view_evaluate_javascript(view, kCaretUnseen, -1, nullptr, nullptr, nullptr, on_checked,
                                      new Check{last_input_us});
  return G_SOURCE_REMOVE;
}

}  // namespace

void caret_input() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  last_input_us = g_get_monotonic_time();
  if (held) {
    held = false;
    // Set explicitly so that the web process hears of it, then follow the
    // desktop's own value again.
    g_object_set(settings, kBlinkTime, desktop_period, nullptr);
    gtk_settings_reset_property(settings, kBlinkTime);
    zlog::info(kLogTarget, "caret blink resumed");
  }
  if (const int timeout = blink_timeout(settings); timeout > 0) arm(static_cast<guint>(timeout));
}

}  // namespace fw::gtk

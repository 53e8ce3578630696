/* A web process module for bench/idle_cpu/profile.py: evaluates the script
 * named by ZK_PROBE_SCRIPT in the main frame as soon as its window object
 * exists, before any page script, so that the page's timers, animation
 * frames and renders can be counted from their first one. */
#include <webkit2/webkit-web-extension.h>

static char* script;

static void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  (void)page;
  (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  JSCException* error = jsc_context_get_exception(context);
  if (error) g_printerr("page probe: %s\n", jsc_exception_report(error));
  g_object_unref(value);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  const char* path = g_getenv("ZK_PROBE_SCRIPT");
  if (!path || !g_file_get_contents(path, &script, NULL, NULL)) return;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), NULL);
}

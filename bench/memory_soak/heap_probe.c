/* A web process module for bench/memory_soak/run.py: every
 * ZK_HEAP_PROBE_SECONDS it appends one JSON line to ZK_HEAP_PROBE_OUT with
 * the script engine's heap (size, capacity, extra memory, object count, as
 * it stands; with ZK_HEAP_PROBE_GC=1 also after a full collection, and the
 * live objects by class) and what the document holds (nodes, elements,
 * canvases, performance entries), read from a script world of its own so
 * that the page's globals are left alone. The engine's statistics call is
 * exported by the engine but declared in no public header. */
#include <JavaScriptCore/JavaScript.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

static WebKitWebExtension* extension;
static WebKitScriptWorld* world;
static FILE* out;
static gboolean collect;

static const char* kDomScript =
    "(() => {"
    "  const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);"
    "  let nodes = 1;"
    "  while (walker.nextNode()) nodes += 1;"
    "  const count = (tag) => document.getElementsByTagName(tag).length;"
    "  return JSON.stringify({ url: location.pathname, hidden: document.hidden, nodes,"
    "    elements: count('*'), canvases: count('canvas'), styles: count('style'), imgs: count('img'),"
    "    perfEntries: performance.getEntries().length,"
    "    xtermRows: document.querySelectorAll('.xterm-rows > div').length });"
    "})()";

/* The statistics as a JSON text, without the per-class counts unless asked. */
static char* stats_json(JSContextRef ctx, gboolean with_types) {
  JSObjectRef stats = JSGetMemoryUsageStatistics(ctx);
  if (!with_types) {
    JSStringRef name = JSStringCreateWithUTF8CString("objectTypeCounts");
    JSObjectDeleteProperty(ctx, stats, name, NULL);
    JSStringRelease(name);
  }
  JSStringRef text = JSValueCreateJSONString(ctx, stats, 0, NULL);
  if (!text) return g_strdup("null");
  size_t size = JSStringGetMaximumUTF8CStringSize(text);
  char* buffer = g_malloc(size);
  JSStringGetUTF8CString(text, buffer, size);
  JSStringRelease(text);
  return buffer;
}

static char* dom_json(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* value = jsc_context_evaluate(context, kDomScript, -1);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("null");
  jsc_context_clear_exception(context);
  g_object_unref(value);
  g_object_unref(context);
  return text;
}

static gboolean sample(gpointer data) {
  (void)data;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  GString* pages = g_string_new(NULL);
  GString* heap = g_string_new(NULL);
  /* Page ids count up from 1 with every page the process has made.
   * The heap is one per process: read it through the first page found. */
  for (guint64 id = 1; id < 4096; id++) {
    WebKitWebPage* page = webkit_web_extension_get_page(extension, id);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = page ? webkit_web_page_get_main_frame(page) : NULL;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) continue;
    char* dom = dom_json(frame);
    g_string_append_printf(pages, "%s{\"id\":%" G_GUINT64_FORMAT ",\"dom\":%s}", pages->len ? "," : "", id, dom);
    g_free(dom);
    if (heap->len) continue;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    char* before = stats_json(ctx, FALSE);
    g_string_append_printf(heap, ",\"heap\":%s", before);
    g_free(before);
    if (collect) {
      JSSynchronousGarbageCollectForDebugging(ctx);
      char* after = stats_json(ctx, TRUE);
      g_string_append_printf(heap, ",\"live\":%s", after);
      g_free(after);
    }
  }
  fprintf(out, "{\"t\":%.3f,\"pid\":%d%s,\"pages\":[%s]}\n", now.tv_sec + now.tv_nsec / 1e9, (int)getpid(), heap->str,
          pages->str);
  fflush(out);
  g_string_free(pages, TRUE);
  g_string_free(heap, TRUE);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
  const char* path = g_getenv("ZK_HEAP_PROBE_OUT");
  const char* seconds = g_getenv("ZK_HEAP_PROBE_SECONDS");
  if (!path || !*path) return;
  out = fopen(path, "a");
  if (!out) {
    g_printerr("heap probe: cannot open %s\n", path);
    return;
  }
  extension = ext;
  world = webkit_script_world_new();
  collect = g_strcmp0(g_getenv("ZK_HEAP_PROBE_GC"), "1") == 0;
  guint every = seconds ? (guint)g_ascii_strtoull(seconds, NULL, 10) : 60;
  g_timeout_add_seconds(every ? every : 60, sample, NULL);
}

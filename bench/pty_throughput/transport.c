/* Two ways to hand a page the same stream of terminal-output events, in a
 * bare GTK window with one WebKitWebView, measured as CPU time per MiB of
 * terminal bytes by process and thread:
 *   call    the window host's way: each batch (a JSON array of [callback,
 *           event] pairs, up to 1 MiB) is the string argument of one
 *           webkit_web_view_call_async_javascript_function over a constant
 *           function, at most 2 calls running in the page at once;
 *   stream  one response of a custom URI scheme that stays open: the events
 *           as lines of JSON text, read by the page with
 *           fetch(...).body.getReader(), decoded and parsed line by line.
 * Each event carries 64 KiB of terminal bytes in Base64, as a busy tab sends
 * them; the page decodes every one and counts the bytes, and says "done"
 * through a script message once it has them all.
 *   bench_event_transport call|stream [MiB]    → one JSON line
 * Runs under the current display (xvfb-run). */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* main registers the scheme and loads the page; once the load finishes, on_load takes a negative
   CPU sample, starts the clock and sets one of the two paths going. In call mode, call_next fills
   the free slots and each completion in called refills them. In stream mode, on_scheme answers the
   page's fetch with an EventStream that makes events on demand. Both paths share append_event and
   the counter g_events_made, plain globals without a lock, as the main loop drives them. The
   page's own count ends the run: on_done samples again, prints the differences and quits the loop. */
#define EVENT_BYTES 65536
#define BATCH_BYTES (1u << 20)
#define CALLS_IN_FLIGHT 2

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static int g_stream_mode;
static long g_events_total;
/* Number of the next event in either mode; it doubles as the event's seq, so each number is made
   once. */
static long g_events_made;
static int g_in_flight;
static WebKitWebView* g_view;
static double g_t0;
static GString* g_stream_left; /* stream mode: bytes made but not yet read */

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* One event message as the host's emitter writes it. */
static void append_event(GString* out, long n) {
  unsigned char raw[EVENT_BYTES];
  /* The letters shift by one per event, so neighbours differ: event 27 starts with 'b', and the
     pattern repeats after 26 events. */
  for (int i = 0; i < EVENT_BYTES; i++) raw[i] = (unsigned char)('a' + (n + i) % 26);
  g_string_append_printf(out, "{\"event\":\"term-output\",\"id\":7,\"payload\":{\"id\":\"term:busy%ld\",\"seq\":%ld,\"data\":\"",
                         n % 50, n);
  size_t at = out->len;
  /* Reserves the exact Base64 length: 65536 bytes are 21845 triples and one byte over, so 21845 *
     4 + 4 = 87384 characters. The write pointer is taken only afterwards, because growing the
     string can move its buffer. */
  g_string_set_size(out, at + EVENT_BYTES / 3 * 4 + 4);
  char* o = out->str + at;
  int i = 0;
  for (; i + 3 <= EVENT_BYTES; i += 3) {
    unsigned w = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
    *o++ = kAlphabet[w >> 18];
    *o++ = kAlphabet[(w >> 12) & 63];
    *o++ = kAlphabet[(w >> 6) & 63];
    *o++ = kAlphabet[w & 63];
  }
  /* The loop ends at i = 65535 with one byte left, which gives two characters and two '='. This
     tail fits only sizes that leave a remainder of 1 when divided by 3; another EVENT_BYTES needs
     another tail. */
  unsigned w = raw[i] << 16;
  *o++ = kAlphabet[w >> 18];
  *o++ = kAlphabet[(w >> 12) & 63];
  *o++ = '=';
  *o++ = '=';
  g_string_append(out, "\"}}");
}

static void call_next(void);

static void called(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  if (v) g_object_unref(v);
  /* The slot is freed whether the call gave a value or failed, so the refill below goes on either
     way. */
  g_in_flight--;
  call_next();
}

/* Runs once from on_load to fill both slots, then after each completion; it does nothing once all
   events are made, so the chain of calls ends by itself. */
static void call_next(void) {
  while (g_in_flight < CALLS_IN_FLIGHT && g_events_made < g_events_total) {
    GString* batch = g_string_sized_new(BATCH_BYTES + 100000);
    g_string_append_c(batch, '[');
    /* The test comes before the append, so the margin must hold one whole event. An event takes
       about 87.5 kB here: after ten the batch is near 875 kB, below the limit of 958576, so an
       eleventh goes in and ends it near 962 kB, still under 1 MiB. */
    while (g_events_made < g_events_total && batch->len < BATCH_BYTES - 90000) {
      if (batch->len > 1) g_string_append_c(batch, ',');
      g_string_append(batch, "[1,");
      append_event(batch, g_events_made++);
      g_string_append_c(batch, ']');
    }
    g_string_append_c(batch, ']');
    gsize len = batch->len;
    /* The bytes take over the string's buffer without a copy. The length includes the closing NUL,
       which a serialized GVariant string must have. */
    GBytes* bytes = g_bytes_new_take(g_string_free(batch, FALSE), len + 1);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE));
    g_bytes_unref(bytes);
    /* builder_end returns a floating reference; sinking it makes this function an owner, matched
       by the unref after the call. */
    GVariant* a = g_variant_ref_sink(g_variant_builder_end(&args));
    g_in_flight++;
    webkit_web_view_call_async_javascript_function(g_view, "window.__take(JSON.parse(batch));", -1, a, NULL, NULL, NULL,
                                                   called, NULL);
    g_variant_unref(a);
  }
}

/* The stream of the scheme response: events are made as WebKit reads. */
typedef struct {
  GInputStream parent;
} EventStream;
typedef struct {
  GInputStreamClass parent;
} EventStreamClass;
G_DEFINE_TYPE(EventStream, event_stream, G_TYPE_INPUT_STREAM)

static gssize event_stream_read(GInputStream* s, void* buf, gsize count, GCancellable* c, GError** e) {
  (void)s;
  (void)c;
  (void)e;
  /* Makes just enough events to fill the request; what is left of the last one waits in
     g_stream_left for the next read. When all events are made and the buffer is empty, n is 0,
     which GIO takes as the end of the stream. */
  while (g_stream_left->len < count && g_events_made < g_events_total) {
    append_event(g_stream_left, g_events_made++);
    g_string_append_c(g_stream_left, '\n');
  }
  gsize n = MIN(count, g_stream_left->len);
  memcpy(buf, g_stream_left->str, n);
  g_string_erase(g_stream_left, 0, n);
  return (gssize)n;
}

/* WebKit reads asynchronously: answer on the spot, on the main thread. */
static void event_stream_read_async(GInputStream* s, void* buf, gsize count, int prio, GCancellable* c,
                                    GAsyncReadyCallback cb, gpointer data) {
  (void)prio;
  GTask* task = g_task_new(s, c, cb, data);
  /* Overriding read_async also keeps GInputStream's default from running read_fn on a worker
     thread, where it would race on the global counter and buffer. */
  g_task_return_int(task, event_stream_read(s, buf, count, c, NULL));
  g_object_unref(task);
}

static gssize event_stream_read_finish(GInputStream* s, GAsyncResult* r, GError** e) {
  (void)s;
  return g_task_propagate_int(G_TASK(r), e);
}

static void event_stream_class_init(EventStreamClass* k) {
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(k);
  in->read_fn = event_stream_read;
  in->read_async = event_stream_read_async;
  in->read_finish = event_stream_read_finish;
}
static void event_stream_init(EventStream* s) { (void)s; }

static void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
  (void)data;
  GInputStream* s = g_object_new(event_stream_get_type(), NULL);
  /* A length of -1 means unknown, so the response lasts until a read returns 0. */
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, -1);
  webkit_uri_scheme_response_set_content_type(r, "application/x-ndjson");
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(s);
}

/* CPU seconds by "process/thread" name of this process and its children. */
typedef struct {
  char name[64];
  double s;
} Row;
static Row g_rows[256];
static int g_nrows;

/* Adds to the row of that name or opens a new one, so threads with equal names are summed. With
   256 rows taken, new names are dropped while known ones still add up. */
static void add_row(const char* name, double s) {
  for (int i = 0; i < g_nrows; i++)
    if (!strcmp(g_rows[i].name, name)) {
      g_rows[i].s += s;
      return;
    }
  if (g_nrows < 256) {
    snprintf(g_rows[g_nrows].name, sizeof g_rows[0].name, "%s", name);
    g_rows[g_nrows++].s = s;
  }
}

static int read_stat(const char* path, char* comm, size_t n, int* ppid, double* cpu) {
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char buf[2048];
  size_t len = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[len] = 0;
  /* The name in parentheses may itself hold spaces or parentheses, hence the first '(' and the
     last ')': "12 (a (b)) S 1" gives "a (b)". */
  char* open = strchr(buf, '(');
  char* close = strrchr(buf, ')');
  if (!open || !close) return 0;
  snprintf(comm, n, "%.*s", (int)(close - open - 1), open + 1);
  char state;
  unsigned long ut, st;
  int pp;
  /* Parsing starts at the state letter, past ") ". The skipped fields lead to user and system
     time, both in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s. */
  if (sscanf(close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &pp, &ut, &st) != 4) return 0;
  if (ppid) *ppid = pp;
  *cpu = (ut + st) / (double)sysconf(_SC_CLK_TCK);
  return 1;
}

/* Called with -1 at the start and +1 at the end, so each row holds the CPU time spent between; a
   thread born in between counts from zero. Only this process and its direct children are taken. */
static void sample(int sign) {
  int self = getpid();
  DIR* d = opendir("/proc");
  struct dirent* e;
  while ((e = readdir(d))) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    char path[128], pcomm[32], tcomm[32];
    int ppid = 0;
    double cpu;
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    if (!read_stat(path, pcomm, sizeof pcomm, &ppid, &cpu)) continue;
    if (pid != self && ppid != self) continue;
    snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* t = opendir(path);
    if (!t) continue;
    struct dirent* te;
    while ((te = readdir(t))) {
      int tid = atoi(te->d_name);
      if (tid <= 0) continue;
      snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
      /* A thread can exit between the directory read and this open, so a failed read just skips
         it. */
      if (!read_stat(path, tcomm, sizeof tcomm, NULL, &cpu)) continue;
      char name[64];
      snprintf(name, sizeof name, "%s/%s", pid == self ? "host" : pcomm, tid == pid ? "main" : tcomm);
      add_row(name, sign * cpu);
    }
    closedir(t);
  }
  closedir(d);
}

/* A line can span several chunks: its pieces gather in parts until byte 10 arrives, and are joined
   only if there is more than one. JSON escapes newlines inside strings, so that byte can only end
   an event. Completion depends on the count reaching __total, not on the stream's end. */
static const char* kPage =
    "<!doctype html><html><body><script>\n"
    "let bytes = 0, events = 0;\n"
    "const decode = (b64) => Uint8Array.fromBase64 ? Uint8Array.fromBase64(b64) : Uint8Array.from(atob(b64), (c) => "
    "c.charCodeAt(0));\n"
    "const one = (m) => { const b = decode(m.payload.data); bytes += b.length; events += 1;\n"
    "  if (events === window.__total) window.webkit.messageHandlers.done.postMessage(bytes); };\n"
    "window.__take = (batch) => { for (const [, m] of batch) one(m); };\n"
    "window.__stream = async () => {\n"
    "  const reader = (await fetch('zkbench://page/events')).body.getReader();\n"
    "  const text = new TextDecoder();\n"
    "  let parts = [];\n"
    "  for (;;) {\n"
    "    const { value, done } = await reader.read();\n"
    "    if (done) break;\n"
    "    let at = 0, nl;\n"
    "    while ((nl = value.indexOf(10, at)) >= 0) {\n"
    "      parts.push(value.subarray(at, nl));\n"
    "      const line = parts.length === 1 ? parts[0] : new Uint8Array(await new Blob(parts).arrayBuffer());\n"
    "      one(JSON.parse(text.decode(line)));\n"
    "      parts = [];\n"
    "      at = nl + 1;\n"
    "    }\n"
    "    if (at < value.length) parts.push(value.subarray(at));\n"
    "  }\n"
    "};\n"
    "</script></body></html>";

static void on_done(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)r;
  (void)data;
  /* Read before sampling, so that the walk through /proc is not part of the wall time. */
  double wall = now_s() - g_t0;
  sample(+1);
  double mib = g_events_total * (double)EVENT_BYTES / (1 << 20);
  double total = 0;
  printf("{\"mode\":\"%s\",\"mib\":%.0f,\"mb_per_s\":%.1f,\"cpu_ms_per_mib\":{", g_stream_mode ? "stream" : "call", mib,
         g_events_total * (double)EVENT_BYTES / 1e6 / wall);
  int first = 1;
  for (int i = 0; i < g_nrows; i++) {
    total += g_rows[i].s;
    /* Rows under 0.05 ms per MiB are left out of the list but are already in the total, so the
       printed rows can add up to less. */
    if (g_rows[i].s * 1000 / mib < 0.05) continue;
    printf("%s\"%s\":%.2f", first ? "" : ",", g_rows[i].name, g_rows[i].s * 1000 / mib);
    first = 0;
  }
  double load[1] = {0};
  getloadavg(load, 1);
  printf("},\"total_cpu_ms_per_mib\":%.2f,\"load\":%.1f}\n", total * 1000 / mib, load[0]);
  fflush(stdout);
  gtk_main_quit();
}

static void started(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  if (v) g_object_unref(v);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  char script[128];
  /* The closing 0 makes the script's result a plain number instead of the promise that __stream
     returns. */
  snprintf(script, sizeof script, "window.__total = %ld; %s", g_events_total,
           g_stream_mode ? "window.__stream(); 0" : "0");
  sample(-1);
  g_t0 = now_s();
  /* Sent ahead of the first batch, because the page compares its count with __total on every
     event. */
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, started, NULL);
  if (!g_stream_mode) call_next();
}

int main(int argc, char** argv) {
  if (argc < 2 || (strcmp(argv[1], "call") && strcmp(argv[1], "stream"))) {
    fprintf(stderr, "usage: bench_event_transport call|stream [MiB]\n");
    return 2;
  }
  g_stream_mode = !strcmp(argv[1], "stream");
  long mib = argc > 2 ? atol(argv[2]) : 200;
  /* 16 events make one MiB, so the default of 200 gives 3200 events. */
  g_events_total = mib * (1 << 20) / EVENT_BYTES;
  g_stream_left = g_string_new(NULL);
  /* Set before WebKit starts its child processes, which inherit the environment; a value already
     present is kept. */
  if (!getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "zkbench", on_scheme, NULL, NULL);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "zkbench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "zkbench");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "done");
  g_signal_connect(ucm, "script-message-received::done", G_CALLBACK(on_done), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  /* Context and content manager are construct-only properties, so they must be given at creation. */
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, NULL);
  g_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  /* The base address gives the page the same scheme and host as the events address it fetches. The
     load handler is connected beforehand, so the finished event cannot be missed. */
  webkit_web_view_load_html(g_view, kPage, "zkbench://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

/* A bare GTK window with one WebKitWebView, the size given on the command
 * line, showing a small page: what an empty web view costs on this machine,
 * the baseline of the memory and start-up benches. Given an address after
 * the size, it shows that page instead. Prints "loaded" once the page is in,
 * and "title <text>" whenever the page sets its title, then waits to be
 * killed. Same web context settings as the
 * application where they change memory (cache model, and the choice of CPU
 * painting where GL is the software rasterizer, the host's
 * fw::gtk::choose_painting); WebKit's environment switches (compositing,
 * inspector server) pass through unchanged. */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("loaded\n");
    fflush(stdout);
  }
}

/* The application paints on the CPU when nobody chose and GL would be the
 * software rasterizer: the baseline does the same. */
static void choose_painting(void) {
  if (getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  const char* soft = getenv("LIBGL_ALWAYS_SOFTWARE");
  int cpu = soft && *soft && strcmp(soft, "0") != 0;
  int node = 0;
  DIR* dri = opendir("/dev/dri");
  if (dri) {
    struct dirent* e;
    while ((e = readdir(dri)))
      if (strncmp(e->d_name, "renderD", 7) == 0) node = 1;
    closedir(dri);
  }
  if (cpu || !node) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

static void on_title(GObject* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  printf("title %s\n", title ? title : "");
  fflush(stdout);
}

int main(int argc, char** argv) {
  choose_painting();
  gtk_init(&argc, &argv);
  int width = argc > 2 ? atoi(argv[1]) : 1280;
  int height = argc > 2 ? atoi(argv[2]) : 800;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 3)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body><p>bare</p></body></html>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

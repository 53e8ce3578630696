// Windows and their web views: creation, the navigation policy, load
// tracking, window events and the window operations of the Windows service.
#include <cstdlib>
#include <string_view>
#include <fmt/format.h>

#include "framework/gtk/caret_blink.h"
#include "framework/gtk/content.h"
#include "framework/gtk/context_menu.h"
#include "framework/gtk/impl.h"
#include "framework/gtk/menubar.h"
#include "framework/gtk/page_visibility.h"
#include "framework/gtk/painting.h"
#include "framework/log.h"
#include "framework/text.h"
#include "framework/url/url.h"

namespace fw::gtk {
namespace {

struct Ctx {
  GtkHost::Impl* impl;
  std::weak_ptr<View> view;
};

std::shared_ptr<View> view_of(gpointer data) { return static_cast<Ctx*>(data)->view.lock(); }
GtkHost::Impl* impl_of(gpointer data) { return static_cast<Ctx*>(data)->impl; }

// The origin a URL's document gets; blob: URLs carry their creator's.
std::string origin_key(const std::string& u) {
  auto p = url::parse(u);
  if (!p) return "";
  if (p->scheme == "blob") return origin_key(p->path);
  if (p->scheme == "about" || p->scheme == "data") return "";
  return fmt::format("{}://{}:{}", p->scheme, p->hostname(), p->port_text());
}

// Subframes may only show documents of the page's own origin: the bridge
// cannot tell which frame posted a message, so a frame of another origin
// must never get a document at all. (A navigation action does not say
// whether it is for a subframe; the response decision does.)
gboolean on_decide_policy(WebKitWebView* wv, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto v = view_of(data);
    if (!v || !v->on_navigation) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* target = req ? webkit_uri_request_get_uri(req) : nullptr;
    // Copied: the hook may replace the view's members while it runs.
    auto hook = v->on_navigation;
    bool allow = true;
    if (catch_panic([&] { allow = hook(target ? target : ""); })) allow = false;
    if (allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
  auto v = view_of(data);
  if (!v) return FALSE;
  // Without a bridge a frame cannot reach the back end, whatever its origin.
  if (v->external_page) return FALSE;
  WebKitURIRequest* req = webkit_response_policy_decision_get_request(rd);
  std::string target = req ? webkit_uri_request_get_uri(req) : "";
  std::string page;
  {
    std::lock_guard lk(v->mu);
    page = v->committed_uri;
  }
  std::string a = origin_key(target), b = origin_key(page);
  if (!a.empty() && a == b) return FALSE;
  zlog::warn(kLogTarget, "refused a frame of another origin in window {}: {}", v->label, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* wv, WebKitLoadEvent ev, gpointer data) {
  auto v = view_of(data);
  if (!v) return;
  auto* impl = impl_of(data);
  switch (ev) {
    case WEBKIT_LOAD_STARTED:
      v->provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      v->provisional = false;
      const char* uri = webkit_web_view_get_uri(wv);
      impl->page_committed(v, uri ? uri : "");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      if (!v->first_load_logged) {
        v->first_load_logged = true;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - impl->started);
        const char* uri = webkit_web_view_get_uri(wv);
        zlog::info(kLogTarget, "first page loaded in window {} after {} ms: {}", v->label, ms.count(), uri ? uri : "");
        zlog::flush();
      }
      break;
    default:
      break;
  }
}

// A page that could not be reached shows the window's own text instead of the
// web view's error page, which speaks the network library's English. Loads
// that were cancelled (a navigation the policy refused, a new load replacing
// this one) are not failures a person needs to read about.
gboolean on_load_failed(WebKitWebView* wv, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto v = view_of(data);
  if (!v || v->load_failed_text.empty() || error == nullptr) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  if (error->domain == WEBKIT_POLICY_ERROR) return FALSE;
  zlog::warn(kLogTarget, "window {} could not load {}: {}", v->label, failing_uri ? failing_uri : "", error->message);
  std::string html =
      "<!doctype html><meta charset=\"utf-8\"><body style=\"font:15px system-ui,sans-serif;margin:24px;"
      "color:#1f2328;background:#fff;word-break:keep-all\"><p role=\"alert\">" +
      text::xml_escape(v->load_failed_text) + "</p></body>";
  webkit_web_view_load_alternate_html(wv, html.c_str(), failing_uri, nullptr);
  return TRUE;
}

// Same-document navigations (history.pushState, fragments) change the URL
// without a commit; a change of origin is left to the commit, so a message
// of the old document is never judged by the URL of the next one.
void on_uri_changed(WebKitWebView* wv, GParamSpec*, gpointer data) {
  auto v = view_of(data);
  if (!v || v->provisional) return;
  const char* uri = webkit_web_view_get_uri(wv);
  if (!uri) return;
  std::lock_guard lk(v->mu);
  if (!v->committed_uri.empty() && same_site(v->committed_uri, uri)) v->committed_uri = uri;
}

gboolean on_web_process_terminated(WebKitWebView* wv, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto v = view_of(data);
  if (!v) return FALSE;
  {
    // The next process says for itself whether it takes raw bytes.
    std::lock_guard lk(v->mu);
    v->takes_bytes = false;
    v->ring.reset();
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  zlog::error(kLogTarget, "the web process of window {} ended ({}): reloading", v->label,
              reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  auto now = std::chrono::steady_clock::now();
  if (now - v->crash_window > std::chrono::minutes(1)) {
    v->crash_window = now;
    v->crashes = 0;
  }
  // A page that takes its process down on every load would spin: stop after three.
  if (++v->crashes <= 3) webkit_web_view_reload(wv);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(req)) {
    webkit_permission_request_allow(req);
    return TRUE;
  }
  return FALSE;  // the default: refused
}

// New windows are not opened from pages (external links go through the opener).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// window.close() from a page, or a WebDriver "close window".
void on_view_close(WebKitWebView*, gpointer data) {
  if (auto v = view_of(data)) {
    auto* impl = impl_of(data);
    if (impl->automation && v->window) gtk_widget_destroy(v->window);
    else impl->request_close(v);
  }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto v = view_of(data)) impl_of(data)->request_close(v);
  return TRUE;  // request_close decides
}

void on_destroy(GtkWidget*, gpointer data) {
  if (auto v = view_of(data)) impl_of(data)->window_destroyed(v);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  if (ev->in) caret_input();
  if (auto v = view_of(data)) {
    desktop::WindowEvent we;
    we.kind = desktop::WindowEvent::Kind::Focused;
    we.label = v->label;
    we.focused = ev->in != 0;
    impl_of(data)->dispatch_window_event(we);
  }
  return FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer data) {
  auto v = view_of(data);
  if (!v) return FALSE;
  int scale = gtk_widget_get_scale_factor(w);
  int x, y, width, height;
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  x *= scale, y *= scale, width *= scale, height *= scale;
  if (x != v->last_x || y != v->last_y) {
    v->last_x = x, v->last_y = y;
    desktop::WindowEvent we;
    we.kind = desktop::WindowEvent::Kind::Moved;
    we.label = v->label;
    we.x = x, we.y = y;
    impl_of(data)->dispatch_window_event(we);
  }
  if (width != v->last_w || height != v->last_h) {
    v->last_w = width, v->last_h = height;
    desktop::WindowEvent we;
    we.kind = desktop::WindowEvent::Kind::Resized;
    we.label = v->label;
    we.width = width, we.height = height;
    impl_of(data)->dispatch_window_event(we);
  }
  return FALSE;
}

// Ctrl+Y is Redo in text fields on Linux desktops beside the menu's
// Ctrl+Shift+Z; a menu item shows one key, so the second one is read here.
bool is_second_redo_key(const GdkEventKey* ev) {
  const auto mods = ev->state & gtk_accelerator_get_default_mod_mask();
  return mods == GDK_CONTROL_MASK && gdk_keyval_to_lower(ev->keyval) == GDK_KEY_y;
}

// The page sees a key before the window's accelerators do: a terminal needs
// Ctrl+R, Ctrl+W, Ctrl+Z and the like. Keys the page leaves alone come back
// here and reach the accelerators then, so the editing keys (Ctrl+Z, Ctrl+A)
// act in text fields while a terminal keeps them. The key stops here either
// way: GTK's default handler would offer it to the web view once more, which
// sends it to the page again, which hands it back, and so on without end.
gboolean on_key_press(GtkWidget* w, GdkEventKey* ev, gpointer data) {
  caret_input();  // before the page sees the key
  if (gtk_window_propagate_key_event(GTK_WINDOW(w), ev)) return TRUE;
  if (activate_accelerator(GTK_WINDOW(w), ev)) return TRUE;
  if (is_second_redo_key(ev))
    if (auto v = view_of(data); v && v->webview) webkit_web_view_execute_editing_command(v->webview, WEBKIT_EDITING_COMMAND_REDO);
  return TRUE;
}

GdkPixbuf* default_icon() {
  static GdkPixbuf* icon = [] {
    auto px = app_info().icon_rgba;
    const int size = app_info().icon_size;
    if (size <= 0 || px.size() != static_cast<size_t>(size) * size * 4) return static_cast<GdkPixbuf*>(nullptr);
    return gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
  }();
  return icon;
}

#ifdef ZK_TEST_BUILD
// Test builds may point the hosted service at a stand-in on loopback with a
// certificate of its own; the shared web context trusts exactly that
// certificate for that host.
void trust_test_certificate(WebKitWebContext* context) {
  static bool done = false;
  if (done) return;
  done = true;
  const auto& e = app_info();
  if (e.test_certificate_file.empty() || e.test_certificate_host.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(e.test_certificate_file.c_str(), &error);
  if (!cert) {
    zlog::error(kLogTarget, "test certificate {} not loaded: {}", e.test_certificate_file,
                error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, e.test_certificate_host.c_str());
  g_object_unref(cert);
}
#endif

// The web view takes the pointer's presses itself: they never reach the window.
gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer) {
  caret_input();
  return FALSE;
}

std::string absolute_url(const std::string& u) {
  auto p = url::parse(u);
  if (p && !p->scheme.empty()) return u;
  return content_url(u);
}

}  // namespace

Status GtkHost::Impl::create_window(const desktop::WindowOptions& opts, bool main_window) {
  if (opts.label.empty()) return err("a window needs a label");
  if (find(opts.label)) return err(fmt::format("a window with label `{}` already exists", opts.label));
  auto v = std::make_shared<View>();
  v->label = opts.label;
  auto* ctx = new Ctx{this, v};

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), opts.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), opts.width, opts.height);
  if (opts.min_width > 0 || opts.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = opts.min_width;
    hints.min_height = opts.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (opts.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), opts.resizable);
  if (GdkPixbuf* icon = default_icon()) gtk_window_set_icon(GTK_WINDOW(win), icon);

  v->external_page = opts.external_page;
  v->on_navigation = opts.on_navigation;
  v->on_close_requested = opts.on_close_requested;
  v->load_failed_text = opts.load_failed_text;
#ifdef ZK_TEST_BUILD
  trust_test_certificate(context);
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!opts.user_agent.empty()) webkit_settings_set_user_agent(settings, opts.user_agent.c_str());
  composite_damage_only(settings);
#ifdef ZK_TEST_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // The end-to-end tests see the page as a machine without WebGL sees it.
  if (const char* off = std::getenv("ZK_TEST_NO_WEBGL"); off != nullptr && *off != '\0' && std::string_view(off) != "0") {
    webkit_settings_set_enable_webgl(settings, FALSE);
  }
#endif
  auto* wv = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                          "settings", settings, "is-controlled-by-automation",
                                          automation && main_window ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  v->window = win;
  v->webview = wv;
  // Pages that are not the application's get no internals object and no
  // message handler: nothing there can call the back end.
  if (!opts.external_page) attach_bridge(v, ucm);
  g_object_unref(ucm);

  g_signal_connect(wv, "decide-policy", G_CALLBACK(on_decide_policy), ctx);
  g_signal_connect(wv, "load-changed", G_CALLBACK(on_load_changed), ctx);
  g_signal_connect(wv, "load-failed", G_CALLBACK(on_load_failed), ctx);
  g_signal_connect(wv, "notify::uri", G_CALLBACK(on_uri_changed), ctx);
  g_signal_connect(wv, "web-process-terminated", G_CALLBACK(on_web_process_terminated), ctx);
  g_signal_connect(wv, "permission-request", G_CALLBACK(on_permission_request), ctx);
  g_signal_connect(wv, "create", G_CALLBACK(on_create), ctx);
  g_signal_connect(wv, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(wv, "close", G_CALLBACK(on_view_close), ctx);
  g_signal_connect(wv, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), ctx);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), ctx);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), ctx);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), ctx);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key_press), ctx);
  hide_page_while_unseen(win, wv, !opts.external_page);
  // The context lives as long as the window.
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), ctx,
                        [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, G_CONNECT_DEFAULT);

  gtk_container_add(GTK_CONTAINER(win), main_window ? with_menu_bar(v, GTK_WIDGET(wv)) : GTK_WIDGET(wv));
  {
    std::lock_guard lk(views_mu);
    views[v->label] = v;
  }
  webkit_web_view_load_uri(wv, absolute_url(opts.url).c_str());
  gtk_widget_show(GTK_WIDGET(wv));
  if (opts.visible) gtk_widget_show(win);
  if (main_window) gtk_widget_grab_focus(GTK_WIDGET(wv));
  // A page may focus a field by itself: its caret stops after the timeout too.
  caret_input();
  return {};
}

void GtkHost::Impl::dispatch_window_event(desktop::WindowEvent& ev) {
  if (!app) return;
  if (const auto& h = app->window_event_handler()) catch_panic([&] { h(*app, ev); });
}

void GtkHost::Impl::request_close(const std::shared_ptr<View>& v) {
  desktop::WindowEvent ev;
  ev.kind = desktop::WindowEvent::Kind::CloseRequested;
  ev.label = v->label;
  dispatch_window_event(ev);
  if (ev.prevent_close || !v->window) return;
  if (v->on_close_requested) {
    auto hook = v->on_close_requested;
    catch_panic(hook);
  }
  if (v->window) gtk_widget_destroy(v->window);
}

void GtkHost::Impl::window_destroyed(const std::shared_ptr<View>& v) {
  {
    std::lock_guard lk(v->mu);
    v->alive = false;
    v->pending.clear();
    v->listeners->clear();
  }
  v->room.notify_all();
  v->window = nullptr;
  v->webview = nullptr;
  bool last;
  {
    std::lock_guard lk(views_mu);
    views.erase(v->label);
    last = views.empty();
  }
  desktop::WindowEvent ev;
  ev.kind = desktop::WindowEvent::Kind::Destroyed;
  ev.label = v->label;
  dispatch_window_event(ev);
  // The last window gone ends the application through the exit path.
  if (last) begin_exit(0, false);
}

std::shared_ptr<desktop::Windows> GtkHost::Impl::windows_service() {
  auto w = std::make_shared<desktop::Windows>();
  auto with_window = [this](const std::string& label, std::function<void(View&)> op) -> Status {
    return on_main([this, label, op]() -> Status {
      auto v = find(label);
      if (!v || !v->window) return err(fmt::format("window `{}` not found", label));
      op(*v);
      return {};
    });
  };
  w->labels = [this] {
    std::lock_guard lk(views_mu);
    std::vector<std::string> out;
    for (auto& [l, _] : views) out.push_back(l);
    return out;
  };
  w->create = [this](const desktop::WindowOptions& o) { return on_main([this, o] { return create_window(o, false); }); };
  w->geometry = [this](const std::string& label) -> Result<desktop::Geometry> {
    return on_main([this, label]() -> Result<desktop::Geometry> {
      auto v = find(label);
      if (!v || !v->window) return err(fmt::format("window `{}` not found", label));
      GtkWindow* win = GTK_WINDOW(v->window);
      desktop::Geometry g;
      int scale = gtk_widget_get_scale_factor(v->window);
      gtk_window_get_position(win, &g.x, &g.y);
      gtk_window_get_size(win, &g.width, &g.height);
      g.x *= scale, g.y *= scale, g.width *= scale, g.height *= scale;
      g.scale = scale;
      g.maximized = gtk_window_is_maximized(win);
      g.visible = gtk_widget_get_visible(v->window);
      if (GdkWindow* gw = gtk_widget_get_window(v->window)) {
        GdkWindowState st = gdk_window_get_state(gw);
        g.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
        g.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      }
      return g;
    });
  };
  w->set_position = [with_window](const std::string& label, int x, int y) {
    return with_window(label, [x, y](View& v) {
      int s = gtk_widget_get_scale_factor(v.window);
      gtk_window_move(GTK_WINDOW(v.window), x / s, y / s);
    });
  };
  w->set_size = [with_window](const std::string& label, int width, int height) {
    return with_window(label, [width, height](View& v) {
      int s = gtk_widget_get_scale_factor(v.window);
      gtk_window_resize(GTK_WINDOW(v.window), width / s, height / s);
    });
  };
  w->set_maximized = [with_window](const std::string& label, bool on) {
    return with_window(label, [on](View& v) {
      if (on) gtk_window_maximize(GTK_WINDOW(v.window));
      else gtk_window_unmaximize(GTK_WINDOW(v.window));
    });
  };
  w->show = [with_window](const std::string& label) {
    return with_window(label, [](View& v) {
      gtk_widget_show(v.window);
      gtk_window_deiconify(GTK_WINDOW(v.window));
    });
  };
  w->hide = [with_window](const std::string& label) { return with_window(label, [](View& v) { gtk_widget_hide(v.window); }); };
  w->focus = [with_window](const std::string& label) {
    return with_window(label, [](View& v) { gtk_window_present(GTK_WINDOW(v.window)); });
  };
  w->close = [this](const std::string& label) -> Status {
    return on_main([this, label]() -> Status {
      auto v = find(label);
      if (!v || !v->window) return err(fmt::format("window `{}` not found", label));
      request_close(v);
      return {};
    });
  };
  w->destroy = [with_window](const std::string& label) {
    return with_window(label, [](View& v) { gtk_widget_destroy(v.window); });
  };
  w->navigate = [with_window](const std::string& label, const std::string& u) {
    std::string target = absolute_url(u);
    return with_window(label, [target](View& v) {
      if (v.webview) webkit_web_view_load_uri(v.webview, target.c_str());
    });
  };
  return w;
}

}  // namespace fw::gtk

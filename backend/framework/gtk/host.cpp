#include "framework/gtk/host.h"

#include <glib-unix.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/gtk/allocator_pace.h"
#include "framework/gtk/content.h"
#include "framework/gtk/event_bytes.h"
#include "framework/gtk/impl.h"
#include "framework/gtk/instance.h"
#include "framework/gtk/painting.h"
#include "framework/gtk/script_heap.h"
#include "framework/log.h"
#include "framework/url/url.h"

namespace fw::gtk {
namespace {

// GLib, GTK and WebKit messages go through the application's log under the
// targets "gtk" and "webkit" (kept at Warn by the logging plugin). Before the
// logger is installed they keep GLib's own output.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (!zlog::any_enabled()) return g_log_writer_default(level, fields, n, nullptr);
  std::string domain, message;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value)
      domain = fields[i].length < 0 ? static_cast<const char*>(fields[i].value)
                                    : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value)
      message = fields[i].length < 0 ? static_cast<const char*>(fields[i].value)
                                     : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
  }
  bool webkit = domain.rfind("WebKit", 0) == 0 || domain.rfind("webkit", 0) == 0 || domain.rfind("JSC", 0) == 0;
  std::string target = std::string(webkit ? "webkit" : "gtk") + (domain.empty() ? "" : "::" + domain);
  zlog::Level lv = zlog::Level::Debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) lv = zlog::Level::Error;
  else if (level & G_LOG_LEVEL_WARNING) lv = zlog::Level::Warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) lv = zlog::Level::Info;
  if (zlog::enabled(lv, target)) zlog::write(lv, target, message);
  return G_LOG_WRITER_HANDLED;
}

gboolean on_quit_signal(gpointer data) {
  static_cast<GtkHost::Impl*>(data)->begin_exit(0, false);
  return G_SOURCE_CONTINUE;
}

bool is_deep_link(const std::string& arg) {
  for (const auto& scheme : app_info().deep_link_schemes) {
    if (arg.size() > scheme.size() && arg[scheme.size()] == ':' &&
        g_ascii_strncasecmp(arg.c_str(), scheme.c_str(), scheme.size()) == 0)
      return true;
  }
  return false;
}

[[noreturn]] void finish_process(int code) {
  zlog::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of the pools and of the subsystems may still run: leave without
  // static destructors pulling their state away under them.
  _exit(code);
}

}  // namespace

const char* main_label() { return app_info().main_window.label.c_str(); }

bool same_site(const std::string& a, const std::string& b) {
  auto ua = url::parse(a), ub = url::parse(b);
  return ua && ub && ua->scheme == ub->scheme && ua->host == ub->host && ua->port == ub->port;
}

std::shared_ptr<PageListeners> ViewHandle::listeners() const {
  std::lock_guard lk(v_->mu);
  return v_->listeners;
}

std::vector<std::string> GtkHost::own_schemes() const { return impl_->own_schemes; }

Result<std::string> ViewHandle::url() const {
  std::lock_guard lk(v_->mu);
  if (!v_->alive) return err("failed to get webview url: the web view is closed");
  if (v_->committed_uri.empty()) return err("failed to get webview url: the view has not loaded a page");
  return v_->committed_uri;
}

// ---- Impl: threads, views, exit ------------------------------------------------

void GtkHost::Impl::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        catch_panic(*static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::shared_ptr<View> GtkHost::Impl::find(const std::string& label) {
  std::lock_guard lk(views_mu);
  auto it = views.find(label);
  return it == views.end() ? nullptr : it->second;
}

std::shared_ptr<View> GtkHost::Impl::find(WebKitWebView* wv) {
  std::lock_guard lk(views_mu);
  for (auto& [_, v] : views)
    if (v->webview == wv) return v;
  return nullptr;
}

std::vector<std::shared_ptr<View>> GtkHost::Impl::all_views() {
  std::lock_guard lk(views_mu);
  std::vector<std::shared_ptr<View>> out;
  for (auto& [_, v] : views) out.push_back(v);
  return out;
}

void GtkHost::Impl::begin_exit(int code, bool restart) {
  post([this, code, restart] {
    if (exiting.load()) return;
    RunEvent req;
    req.kind = RunEvent::Kind::ExitRequested;
    req.code = code;
    if (app) app->dispatch_run_event(req);
    if (req.prevent_exit) return;
    exiting = true;
    RunEvent ex;
    ex.kind = RunEvent::Kind::Exit;
    ex.code = code;
    if (app) app->dispatch_run_event(ex);
    if (restart) {
      // Give up the single-instance claim first, so the new process can take it.
      if (instance) instance->release();
      std::string exe = "/proc/self/exe";
      char resolved[4096];
      ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
      if (n > 0) exe.assign(resolved, static_cast<size_t>(n));
      std::vector<std::string> a = argv;
      if (a.empty()) a.push_back(exe);
      // The executable by its resolved path, the arguments as given (argv[0] too).
      std::vector<char*> args;
      for (auto& s : a) args.push_back(s.data());
      args.push_back(nullptr);
      zlog::info(kLogTarget, "restarting");
      zlog::flush();
      std::fflush(stdout);
      std::fflush(stderr);
      // The new image must inherit nothing but the standard streams: whatever
      // a library opened without close-on-exec is marked here. Other threads
      // end with the exec; the web processes see their sockets close and end.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execv(exe.c_str(), args.data());
      zlog::error(kLogTarget, "restart failed: {}", std::strerror(errno));
      finish_process(0);
    }
    finish_process(code);
  });
}

void GtkHost::Impl::deliver_deep_links(const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  zlog::info(kLogTarget, "deep link handed over by another start ({} URL)", urls.size());
  Json payload = Json::array();
  for (const auto& u : urls) payload.push_back(u);
  if (app) app->emit("deep-link://new-url", payload);
  deep_links->deliver(urls);
}

// ---- GtkHost -------------------------------------------------------------------

GtkHost::GtkHost() : impl_(std::make_unique<Impl>()) {}
GtkHost::~GtkHost() = default;

namespace {
AppInfo g_app_info;
}  // namespace

const AppInfo& app_info() { return g_app_info; }

std::unique_ptr<GtkHost> GtkHost::create(AppInfo info, int argc, char** argv) {
  mark_main_thread();
  // Before any thread of ours or WebKit's reads the environment.
  choose_painting();
  choose_script_heap();
  // The web process does the same from its module (page_events/).
  if (slow_allocator_scavenger() == PaceResult::Unexpected)
    zlog::info(kLogTarget, "allocator: an unknown scavenger pace, left as it is");
  g_app_info = std::move(info);
  std::unique_ptr<GtkHost> host(new GtkHost());
  auto& impl = *host->impl_;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (i > 0 && is_deep_link(a)) impl.start_urls.push_back(a);
    else impl.argv.push_back(a);
  }
  impl.deep_links->set_current(impl.start_urls);

  Impl* raw = &impl;
  impl.instance = std::make_unique<SingleInstance>();
  auto claim = impl.instance->claim(impl.start_urls, [raw](std::vector<std::string> urls) {
    raw->post([raw, urls = std::move(urls)] { raw->deliver_deep_links(urls); });
  });
  if (claim == SingleInstance::Claim::HandedOver) std::exit(0);

  // Window positions can be read and set on X11 only (Wayland keeps them
  // from applications): under a Wayland session GTK goes through XWayland.
  gdk_set_allowed_backends("x11");
  int gargc = 1;
  char* gargv0 = argv[0];
  char** gargv = &gargv0;
  if (!gtk_init_check(&gargc, &gargv)) {
    std::fprintf(stderr, "zeb-korvane: cannot open the display (is DISPLAY set?)\n");
    std::exit(1);
  }
  g_log_set_writer_func(log_writer, nullptr, nullptr);
  return host;
}

void GtkHost::add_scheme(std::string name, SchemeHandler handler) {
  impl_->host_schemes[std::move(name)] = std::move(handler);
}

Status GtkHost::start(App& app) {
  auto& impl = *impl_;
  impl.app = &app;
  impl.automation = [] {
    const char* s = std::getenv("WEBKIT_INSPECTOR_SERVER");
    return s && *s;
  }();

  auto data = app_data_dir();
  if (!data) return err(data.error());
  if (auto s = ensure_private_dir(*data); !s) return err(s.error());
  auto web_data = *data / "webview" / "data";
  auto web_cache = *data / "webview" / "cache";
  for (const auto& d : {*data / "webview", web_data, web_cache})
    if (auto s = ensure_private_dir(d); !s) return err(s.error());

  impl.data_manager = webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "base-cache-directory",
                                                      web_cache.c_str(), nullptr);
  {
    // The web process weighs its own memory by reading all of
    // /proc/self/smaps, every 30 s by default: two thousand mappings, about
    // 20 ms of its main thread each time, the largest thing it does while
    // the window is minimized. Our page stays far below the footprint this
    // watches for (it trims caches at a third of its limit, which is the RAM
    // up to 3 GB), so it looks every two minutes. The system-wide low-memory
    // signal is a separate watch and still arrives at once.
    constexpr double kMemoryPollSeconds = 120.0;
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    impl.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", impl.data_manager,
                                                   "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  }
  // One page that lives for the whole run: no back-forward page cache.
  webkit_web_context_set_cache_model(impl.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The front end notifies through the web Notification API: its own origin
  // may, without asking.
  g_signal_connect(impl.context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* ctx, gpointer) {
                     WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(content_url("").c_str());
                     GList* allowed = g_list_append(nullptr, origin);
                     webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
                     g_list_free(allowed);
                     webkit_security_origin_unref(origin);
                   }),
                   nullptr);
  // The web process's event module, which takes events with raw bytes
  // into the page, lies among the application's resources. Without it
  // they go as text.
  {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
      webkit_web_context_set_web_extensions_directory(impl.context,
                                                      (exe.parent_path() / kPageModulesFolder).lexically_normal().c_str());
  }
  if (impl.automation) impl.enable_automation();
  impl.register_schemes();

  g_unix_signal_add(SIGTERM, on_quit_signal, &impl);
  g_unix_signal_add(SIGINT, on_quit_signal, &impl);
  g_unix_signal_add(SIGHUP, on_quit_signal, &impl);

  app.registry().manage(impl.windows_service());
  app.registry().manage(impl.screens_service());
  app.registry().manage(make_trays(&impl));
  app.registry().manage(make_badge(&impl));

  return impl.create_window(app_info().main_window, true);
}

void GtkHost::run_loop(App& app) {
  impl_->post([&app] {
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    app.dispatch_run_event(ready);
  });
  gtk_main();
  finish_process(0);
}

void GtkHost::request_exit(int code) { impl_->begin_exit(code, false); }

void GtkHost::run_on_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

std::shared_ptr<Webview> GtkHost::webview(const std::string& label) {
  auto v = impl_->find(label);
  if (!v) return nullptr;
  return std::make_shared<ViewHandle>(v);
}

void GtkHost::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target) {
  std::string payload_json = to_json_text(payload);
  for (auto& v : impl_->all_views()) {
    if (target && v->label != *target) continue;
    std::vector<std::pair<uint64_t, uint64_t>> ls;
    {
      std::lock_guard lk(v->mu);
      if (!v->alive) continue;
      ls = v->listeners->of(event);
    }
    for (auto [id, handler] : ls) impl_->enqueue(v, handler, event_message(event, id, payload_json));
  }
}

void GtkHost::emit_bytes(const std::string& event, const Json& payload, const std::string& field,
                         std::string_view bytes, const std::function<Json()>& as_text,
                         const std::optional<std::string>& target) {
  // Each form is made once, and only when some view needs it.
  std::optional<std::string> bare_json;
  std::optional<std::string> text_json;
  // A few bytes (an echo while typing) reach the page sooner as text.
  const bool large = bytes.size() >= kBytesMessageMinimum;
  for (auto& v : impl_->all_views()) {
    if (target && v->label != *target) continue;
    std::vector<std::pair<uint64_t, uint64_t>> ls;
    bool takes_bytes = false;
    std::shared_ptr<EventRing> ring;
    {
      std::lock_guard lk(v->mu);
      if (!v->alive) continue;
      ls = v->listeners->of(event);
      takes_bytes = v->takes_bytes;
      ring = v->ring;
    }
    for (auto [id, handler] : ls) {
      if (takes_bytes && large) {
        if (!bare_json) bare_json = to_json_text(payload);
        PendingMessage m{handler, event_message(event, id, *bare_json), field, {}, true, {}};
        // Written into the shared ring here, on the sender's thread: the
        // main thread then only names the bytes to the page.
        if (auto at = ring ? ring->take(bytes.size()) : std::nullopt) {
          std::memcpy(ring->base + *at, bytes.data(), bytes.size());
          m.piece = RingPiece(ring, *at, bytes.size());
        } else {
          m.bytes.assign(bytes);
        }
        impl_->enqueue_bytes(v, std::move(m));
      } else {
        if (!text_json) text_json = to_json_text(as_text());
        impl_->enqueue(v, handler, event_message(event, id, *text_json));
      }
    }
  }
}

Channel::Send GtkHost::channel_sender(const std::shared_ptr<Webview>& view, uint64_t channel_id) {
  auto* handle = dynamic_cast<ViewHandle*>(view.get());
  if (!handle) return [](const Json&) { return false; };
  std::weak_ptr<View> weak = handle->view();
  Impl* impl = impl_.get();
  return [impl, weak, channel_id](const Json& frame) {
    auto v = weak.lock();
    if (!v) return false;
    {
      std::lock_guard lk(v->mu);
      if (!v->alive) return false;
    }
    impl->enqueue(v, channel_id, to_json_text(frame));
    return true;
  };
}

}  // namespace fw::gtk

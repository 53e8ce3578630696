// The launcher badge on Linux. There is no single desktop-wide badge: the
// window's urgency hint makes task bars and docks draw attention to it, and
// docks that follow the Unity launcher API (Plank, Dash to Dock, KDE's task
// manager) show the number from the "Update" signal of
// com.canonical.Unity.LauncherEntry on the session bus.
#include <fmt/format.h>

#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

using Impl = GtkHost::Impl;

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kLauncherPath = "/com/zeb_works/korvane/LauncherEntry";

// Main thread. The bus connection is GLib's shared one, kept for the process.
void announce(std::optional<uint32_t> count) {
  if (!session_bus_reachable()) return;
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    zlog::warn(kLogTarget, "launcher badge not sent: {}", e ? e->message : "no session bus");
    g_clear_error(&e);
    return;
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  std::string uri = launcher_app_uri();
  if (!g_dbus_connection_emit_signal(bus, nullptr, kLauncherPath, kLauncherInterface, "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &props), &e)) {
    zlog::warn(kLogTarget, "launcher badge not sent: {}", e ? e->message : "?");
    g_clear_error(&e);
  }
  g_object_unref(bus);
}

}  // namespace

std::string launcher_app_uri() { return fmt::format("application://{}.desktop", app_info().identifier); }

std::shared_ptr<desktop::Badge> make_badge(Impl* impl) {
  auto b = std::make_shared<desktop::Badge>();
  b->set = [impl](const std::string& label, std::optional<uint32_t> count) -> Status {
    return impl->on_main([&]() -> Status {
      auto v = impl->find(label);
      if (!v || !v->window) return err(fmt::format("no window {}", label));
      gtk_window_set_urgency_hint(GTK_WINDOW(v->window), count.has_value());
      announce(count);
      return {};
    });
  };
  return b;
}

}  // namespace fw::gtk

// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator,
// whose menu the tray host reads and clicks over D-Bus (com.canonical.dbusmenu).
// The host, not this process, draws the icon and opens the menu, so the menu
// opens on a left click by design and there is no separate tool tip: the
// item's title carries that text.
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

using Impl = GtkHost::Impl;

constexpr int kTrayIconSize = 128;
constexpr const char* kIconName = "zeb-korvane-tray";

// The default window icon as a PNG in the data folder, where the tray host
// can load it by name (IconThemePath). Nothing when it cannot be written.
std::optional<std::filesystem::path> write_icon_theme() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  auto dir = *data / "tray";
  if (!ensure_private_dir(*data) || !ensure_private_dir(dir)) return std::nullopt;
  auto px = app_info().icon_rgba;
  const int size = app_info().icon_size;
  if (size <= 0 || px.size() != static_cast<size_t>(size) * size * 4) return std::nullopt;
  GdkPixbuf* full = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr,
                                             nullptr);
  GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kTrayIconSize, kTrayIconSize, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  gchar* buf = nullptr;
  gsize len = 0;
  bool ok = gdk_pixbuf_save_to_buffer(small, &buf, &len, "png", nullptr, nullptr);
  g_object_unref(small);
  if (!ok) return std::nullopt;
  std::string bytes(buf, len);
  g_free(buf);
  // The tray host is another process of the same user: private modes suffice.
  if (!atomic_write(dir / (std::string(kIconName) + ".png"), bytes)) return std::nullopt;
  return dir;
}

struct Entry {
  GtkWidget* widget = nullptr;
  gulong handler = 0;  // "activate"
};

// Everything on the main thread; the public calls hop there.
class AyatanaTray final : public desktop::TrayIcon {
 public:
  AyatanaTray(Impl* impl, std::function<void(App&, const std::string&)> on_item)
      : impl_(impl), on_item_(std::move(on_item)) {}
  ~AyatanaTray() override {
    // The tray lives as long as the process; this runs only when a build failed half-way.
    if (indicator_) g_object_unref(indicator_);
  }

  Status build(const desktop::TrayOptions& opts) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : opts.items) {
      GtkWidget* w = nullptr;
      switch (item.kind) {
        case desktop::TrayItem::Kind::Separator:
          w = gtk_separator_menu_item_new();
          break;
        case desktop::TrayItem::Kind::Check:
          w = gtk_check_menu_item_new_with_label(item.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
          break;
        case desktop::TrayItem::Kind::Normal:
          w = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      gtk_widget_set_sensitive(w, item.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
      if (item.kind == desktop::TrayItem::Kind::Separator) continue;
      if (items_.count(item.id)) {
        g_object_ref_sink(menu);
        g_object_unref(menu);
        return err(fmt::format("duplicate tray item id {}", item.id));
      }
      // Connected after the initial check state: setting it fires "activate".
      gulong h = g_signal_connect_data(w, "activate", G_CALLBACK(on_activate), new ItemRef{this, item.id},
                                       +[](gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); },
                                       GConnectFlags(0));
      items_[item.id] = Entry{w, h};
    }
    gtk_widget_show_all(menu);

    std::string icon = kIconName;
    std::optional<std::filesystem::path> theme;
    if (opts.default_icon) theme = write_icon_theme();
    indicator_ = theme ? app_indicator_new_with_path(opts.id.c_str(), icon.c_str(),
                                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme->c_str())
                       : app_indicator_new(opts.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) {
      g_object_ref_sink(menu);
      g_object_unref(menu);
      return err("the status notifier item could not be created");
    }
    app_indicator_set_title(indicator_, opts.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Status set_enabled(const std::string& item_id, bool enabled) override {
    return impl_->on_main([&]() -> Status {
      auto it = items_.find(item_id);
      if (it == items_.end()) return err(fmt::format("no tray item {}", item_id));
      gtk_widget_set_sensitive(it->second.widget, enabled);
      return {};
    });
  }

  Status set_checked(const std::string& item_id, bool checked) override {
    return impl_->on_main([&]() -> Status {
      auto it = items_.find(item_id);
      if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget))
        return err(fmt::format("no tray check item {}", item_id));
      // GTK activates a check item whose state is set: that is not the user's choice.
      g_signal_handler_block(it->second.widget, it->second.handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
      g_signal_handler_unblock(it->second.widget, it->second.handler);
      return {};
    });
  }

 private:
  struct ItemRef {
    AyatanaTray* tray;
    std::string id;
  };
  static void on_activate(GtkMenuItem*, gpointer p) {
    auto* ref = static_cast<ItemRef*>(p);
    ref->tray->activated(ref->id);
  }
  void activated(const std::string& id) {
    if (!impl_->app || !on_item_) return;
    catch_panic([&] { on_item_(*impl_->app, id); });
  }

  Impl* impl_;
  std::function<void(App&, const std::string&)> on_item_;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, Entry> items_;
};

}  // namespace

std::shared_ptr<desktop::Trays> make_trays(Impl* impl) {
  auto t = std::make_shared<desktop::Trays>();
  // Every tray built stays alive for the rest of the process, whoever else holds it.
  auto keep = std::make_shared<std::vector<std::shared_ptr<desktop::TrayIcon>>>();
  t->create = [impl, keep](const desktop::TrayOptions& opts, std::function<void(App&, const std::string&)> on_item)
      -> Result<std::shared_ptr<desktop::TrayIcon>> {
    return impl->on_main([&]() -> Result<std::shared_ptr<desktop::TrayIcon>> {
      // Without a bus the library would ask GLib, which may autolaunch a bus
      // daemon through X11 and leave it behind.
      if (!session_bus_reachable()) return err("no session bus: no tray host can show the icon");
      auto tray = std::make_shared<AyatanaTray>(impl, std::move(on_item));
      if (auto s = tray->build(opts); !s) return err(s.error());
      keep->push_back(tray);
      return std::shared_ptr<desktop::TrayIcon>(tray);
    });
  };
  return t;
}

}  // namespace fw::gtk

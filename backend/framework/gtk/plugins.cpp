// The desktop plugins on Linux. Each set-up step puts its service object
// (framework/desktop.h) into the app's registry and adds the page commands
// the plugin answers; the capability check decides which pages reach them.
#include <fmt/format.h>

#include <filesystem>

#include "framework/gtk/impl.h"
#include "framework/log.h"
#include "framework/url/url.h"

namespace fw::gtk {
namespace {

using Impl = GtkHost::Impl;

// Turns GLib's error into a Status that names the address. The opener's closures below run it
// through on_main.
Status launch_uri(const std::string& uri) {
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
    std::string msg = e ? e->message : "no application for this address";
    g_clear_error(&e);
    return err(fmt::format("failed to open {}: {}", uri, msg));
  }
  return {};
}

std::string file_uri(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* u = g_file_get_uri(f);
  std::string out = u ? u : "";
  g_free(u);
  g_object_unref(f);
  return out;
}

// The closures check their argument on the calling thread and send only the desktop call through
// on_main, whose Status goes back to the caller. They hold a bare `impl`, so the opener must not
// be used after the Impl is gone.
std::shared_ptr<desktop::Opener> make_opener(Impl* impl) {
  auto o = std::make_shared<desktop::Opener>();
  o->open_url = [impl](const std::string& u) -> Status {
    auto p = url::parse(u);
    // A string that does not parse, or has no scheme, is refused before GLib sees it.
    if (!p || p->scheme.empty()) return err(fmt::format("not a URL: {}", u));
    return impl->on_main([u] { return launch_uri(u); });
  };
  o->open_path = [impl](const std::string& path) -> Status {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as not found.
    if (!std::filesystem::exists(path, ec)) return err(fmt::format("not found: {}", path));
    return impl->on_main([path] { return launch_uri(file_uri(path)); });
  };
  o->reveal_item_in_dir = [impl](const std::string& path) -> Status {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return err(fmt::format("not found: {}", path));
    return impl->on_main([path]() -> Status {
      // The file manager's own interface selects the item; without one, open its folder.
      GError* e = nullptr;
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e)) {
        GVariantBuilder b;
        // ShowItems takes an array of URIs, so the one item is wrapped in an array. g_variant_new
        // consumes the builder, which therefore needs no clearing.
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&b, "s", file_uri(path).c_str());
        // Waits up to 5000 ms for the reply. No error is collected: a missing service, a refusal
        // and a timeout all give a null reply, which leads to the folder fallback below.
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, nullptr);
        g_object_unref(bus);
        if (r) {
          g_variant_unref(r);
          return {};
        }
      }
      // Set only when the session bus could not be reached; clearing a null error does nothing.
      g_clear_error(&e);
      return launch_uri(file_uri(std::filesystem::path(path).parent_path().string()));
    });
  };
  return o;
}

// Null when the main view or its window does not exist; GTK accepts that as a dialog without a
// parent.
GtkWindow* main_window(Impl* impl) {
  auto v = impl->find(std::string(main_label()));
  return v && v->window ? GTK_WINDOW(v->window) : nullptr;
}

// Neither dialog blocks its caller until the person answers: the closures post the work, and the
// result arrives later through `done`, called from the dialog's "response" handler.
std::shared_ptr<desktop::Dialogs> make_dialogs(Impl* impl) {
  auto d = std::make_shared<desktop::Dialogs>();
  d->pick = [impl](desktop::FileDialog fd, std::function<void(std::optional<std::string>)> done) {
    impl->post([impl, fd = std::move(fd), done = std::move(done)] {
      // `directory` wins over `save`, so a request with both set picks a folder.
      GtkFileChooserAction action = fd.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : fd.save    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* n = gtk_file_chooser_native_new(fd.title.c_str(), main_window(impl), action, nullptr, nullptr);
      if (fd.start_dir) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(n), fd.start_dir->c_str());
      // A GTK signal carries only a plain pointer, so the callback is copied to the heap. The
      // response handler owns that copy and deletes it after the one call.
      auto* cb = new std::function<void(std::optional<std::string>)>(done);
      g_signal_connect(n, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint resp, gpointer p) {
                         auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(p);
                         std::optional<std::string> chosen;
                         // `chosen` stays empty on cancel or close, and also when the accepted
                         // item has no local path, for which GTK returns a null name.
                         if (resp == GTK_RESPONSE_ACCEPT) {
                           if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
                             chosen = f;
                             g_free(f);
                           }
                         }
                         // An exception must not unwind through GTK's C frames; catching it here
                         // also lets the two releases below run.
                         catch_panic([&] { (*cb)(chosen); });
                         delete cb;
                         // GTK keeps no reference of its own to a native chooser, so the one from
                         // its creation has lasted until now and is dropped here.
                         g_object_unref(dlg);
                       }),
                       cb);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
    });
  };
  d->message = [impl](desktop::MessageDialog md, std::function<void(bool)> done) {
    impl->post([impl, md = std::move(md), done = std::move(done)] {
      GtkMessageType type = md.kind == desktop::MessageDialog::Kind::Error     ? GTK_MESSAGE_ERROR
                            : md.kind == desktop::MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                               : GTK_MESSAGE_INFO;
      // The message goes in as an argument to "%s", so a percent sign in it, as in "50% done", is
      // shown as it is and not read as a format.
      GtkWidget* w = gtk_message_dialog_new(main_window(impl), GTK_DIALOG_MODAL, type,
                                            md.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            md.message.c_str());
      gtk_window_set_title(GTK_WINDOW(w), md.title.c_str());
      auto* cb = new std::function<void(bool)>(done);
      g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog* dlg, gint resp, gpointer p) {
                         auto* cb = static_cast<std::function<void(bool)>*>(p);
                         // Only the OK button gives true. Cancel, Escape and closing the window
                         // give false, even when OK is the sole button.
                         catch_panic([&] { (*cb)(resp == GTK_RESPONSE_OK); });
                         delete cb;
                         // A response does not close a message dialog by itself. GTK owns toplevel
                         // widgets, so this one is destroyed, not unreferenced.
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                       }),
                       cb);
      gtk_widget_show(w);
    });
  };
  return d;
}

// Desktop notifications go to the session's notification service directly;
// without one they are dropped (and logged), never failing the page.
void notify(const std::string& title, const std::string& body) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    zlog::warn(kLogTarget, "notification dropped: no session bus ({})", e ? e->message : "?");
    g_clear_error(&e);
    return;
  }
  std::string app_name = app_info().product_name;
  // Sent without waiting for the reply; a failure reaches only the callback, which logs it. The
  // two nulls stand for an empty action list and an empty hint map, and -1 leaves the display time
  // to the service.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                       nullptr, nullptr, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         +[](GObject* src, GAsyncResult* res, gpointer) {
                           GError* e = nullptr;
                           GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                           if (r) g_variant_unref(r);
                           if (e) {
                             zlog::warn(kLogTarget, "notification not shown: {}", e->message);
                             g_error_free(e);
                           }
                         },
                         nullptr);
  // The pending call holds its own reference to the connection, so ours can go before the reply
  // comes.
  g_object_unref(bus);
}

// Page arguments can have any shape: a non-object, a missing key or a value of another type, such
// as {"title": 5}, gives an empty string where a direct get would throw.
std::string text_field(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : "";
}

}  // namespace

// Builds the table only; the work inside each closure happens when that plugin's set-up step is
// run. The closures keep a bare pointer to the Impl, as do the services they make, so neither may
// outlive the host.
std::map<std::string, Plugin> GtkHost::plugins() {
  Impl* impl = impl_.get();
  std::map<std::string, Plugin> out;
  // Child processes are run by the platform layer; the plugin has nothing to set up.
  out["shell"] = Plugin{"shell", nullptr};
  out["opener"] = Plugin{"opener", [impl](App& app) -> Status {
                           app.registry().manage(make_opener(impl));
                           return {};
                         }};
  out["deep-link"] = Plugin{"deep-link", [impl](App& app) -> Status {
                              // Registers the object the host already holds, so both sides share
                              // the same state.
                              app.registry().manage(impl->deep_links);
                              return {};
                            }};
  // The application registers its own updater commands, which take
  // precedence; without them checks find nothing.
  out["updater"] = Plugin{"updater", [impl](App&) -> Status {
                            // A null answer tells the page that there is no update.
                            impl->plugin_commands["plugin:updater|check"] =
                                [](App&, const std::shared_ptr<View>&, const Json&, const Resolver& r) { r.resolve(Json()); };
                            // With no update ever offered by the check above, these three can only
                            // refuse.
                            for (const char* c : {"download", "install", "download_and_install"})
                              impl->plugin_commands[fmt::format("plugin:updater|{}", c)] =
                                  [](App&, const std::shared_ptr<View>&, const Json&, const Resolver& r) {
                                    r.reject("no update is available");
                                  };
                            return {};
                          }};
  out["process"] = Plugin{"process", [impl](App& app) -> Status {
                            auto p = std::make_shared<desktop::Process>();
                            // Both ways out go through begin_exit; its second argument asks for a
                            // restart.
                            p->exit = [impl](int code) { impl->begin_exit(code, false); };
                            p->restart = [impl] { impl->begin_exit(0, true); };
                            app.registry().manage(p);
                            impl->plugin_commands["plugin:process|restart"] =
                                [impl](App&, const std::shared_ptr<View>&, const Json&, const Resolver& r) {
                                  // Answered before the exit begins, so that the page's call is
                                  // settled first.
                                  r.resolve(Json());
                                  impl->begin_exit(0, true);
                                };
                            return {};
                          }};
  out["dialog"] = Plugin{"dialog", [impl](App& app) -> Status {
                           app.registry().manage(make_dialogs(impl));
                           return {};
                         }};
  // Pages notify through the web Notification API, whose permission the
  // content origin holds from the start; the plugin's commands say the same.
  out["notification"] = Plugin{"notification", [impl](App&) -> Status {
                                 impl->plugin_commands["plugin:notification|is_permission_granted"] =
                                     [](App&, const std::shared_ptr<View>&, const Json&, const Resolver& r) {
                                       r.resolve(Json(true));
                                     };
                                 impl->plugin_commands["plugin:notification|request_permission"] =
                                     [](App&, const std::shared_ptr<View>&, const Json&, const Resolver& r) {
                                       r.resolve(Json("granted"));
                                     };
                                 impl->plugin_commands["plugin:notification|notify"] =
                                     [](App&, const std::shared_ptr<View>&, const Json& args, const Resolver& r) {
                                       // The fields may be nested or at the top level: {"options":
                                       // {"title": "Hi"}} and {"title": "Hi"} both give the title
                                       // "Hi".
                                       const Json& o = args.is_object() && args.contains("options") ? args["options"] : args;
                                       notify(text_field(o, "title"), text_field(o, "body"));
                                       // Resolves whether or not the notification could be shown;
                                       // failures are only logged.
                                       r.resolve(Json());
                                     };
                                 return {};
                               }};
  return out;
}

}  // namespace fw::gtk

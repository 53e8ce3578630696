#include "framework/gtk/instance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

constexpr const char* kTarget = "zeb_korvane_desktop_lib::desktop";
constexpr size_t kMaxHandOver = 64 * 1024;

void on_open(GApplication*, GFile** files, gint n, gchar*, gpointer data) {
  auto* self = static_cast<SingleInstance::OnUrls*>(data);
  std::vector<std::string> urls;
  for (gint i = 0; i < n; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  if (*self) (*self)(std::move(urls));
}

// A second start's connection: URL lines, then end of stream.
gboolean on_socket_run(GThreadedSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto* self = static_cast<SingleInstance::OnUrls*>(data);
  g_socket_set_timeout(g_socket_connection_get_socket(conn), 5);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  std::string text;
  char buf[4096];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof(buf), nullptr, nullptr);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxHandOver) return TRUE;  // not a second start of ours
  }
  std::vector<std::string> urls;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) urls.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!urls.empty() && *self) (*self)(std::move(urls));
  return TRUE;
}

}  // namespace

bool session_bus_reachable() {
  // Without an address GLib would try to autolaunch a bus through X11, which
  // leaves a daemon behind: only use a bus that is already there.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  return rt && *rt && std::filesystem::exists(std::filesystem::path(rt) / "bus");
}

SingleInstance::~SingleInstance() { release(); }

std::string SingleInstance::socket_path() {
  auto dir = app_data_dir();
  std::string p = dir ? (*dir / "instance.sock").string() : "";
  // sun_path holds 108 bytes: a deep data directory falls back to /tmp,
  // named after the directory so that two users or homes never meet.
  if (p.empty() || p.size() >= 100) {
    std::string key = dir ? dir->string() : "none";
    p = fmt::format("/tmp/zeb-korvane-{}-{:016x}.sock", getuid(), std::hash<std::string>{}(key));
  }
  return p;
}

SingleInstance::Claim SingleInstance::claim(const std::vector<std::string>& urls, OnUrls on_urls) {
  on_urls_ = std::move(on_urls);
  if (session_bus_reachable()) {
    bool failed = false;
    Claim c = claim_bus(urls, &failed);
    if (!failed) return c;
  }
  return claim_socket(urls);
}

SingleInstance::Claim SingleInstance::claim_bus(const std::vector<std::string>& urls, bool* failed) {
  std::string id = app_info().identifier;
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app, "open", G_CALLBACK(on_open), &on_urls_);
  GError* e = nullptr;
  if (!g_application_register(app, nullptr, &e)) {
    zlog::warn(kTarget, "single instance: session bus unusable ({}), using a socket", e ? e->message : "?");
    g_clear_error(&e);
    g_object_unref(app);
    *failed = true;
    return Claim::OwnInstance;
  }
  if (!g_application_get_is_remote(app)) {
    gapp_ = app;
    return Claim::Primary;
  }
  if (urls.empty()) {
    g_object_unref(app);
    return Claim::OwnInstance;
  }
  std::vector<GFile*> files;
  for (const auto& u : urls) files.push_back(g_file_new_for_uri(u.c_str()));
  g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
  // The call goes out asynchronously: make sure it has left before exiting.
  if (GDBusConnection* c = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(c, nullptr, nullptr);
  for (auto* f : files) g_object_unref(f);
  g_object_unref(app);
  return Claim::HandedOver;
}

SingleInstance::Claim SingleInstance::claim_socket(const std::vector<std::string>& urls) {
  std::string path = socket_path();
  if (auto dir = app_data_dir(); dir && path.rfind(dir->string(), 0) == 0) (void)ensure_private_dir(*dir);

  GSocketAddress* addr = g_unix_socket_address_new(path.c_str());
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
  g_object_unref(client);
  if (conn) {
    Claim c = Claim::OwnInstance;
    if (!urls.empty()) {
      std::string text;
      for (const auto& u : urls) text += u + "\n";
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
      if (g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr)) c = Claim::HandedOver;
    }
    g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
    g_object_unref(conn);
    g_object_unref(addr);
    // Nobody answered the hand-over: run, and take the URL ourselves.
    return c == Claim::HandedOver ? c : Claim::OwnInstance;
  }

  // No instance listens: a socket file left by a crash is stale.
  unlink(path.c_str());
  service_ = g_threaded_socket_service_new(2);
  GError* e = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &e)) {
    zlog::warn(kTarget, "single instance: cannot listen on {}: {}", path, e ? e->message : "?");
    g_clear_error(&e);
    g_object_unref(service_);
    service_ = nullptr;
    g_object_unref(addr);
    return Claim::OwnInstance;
  }
  g_object_unref(addr);
  chmod(path.c_str(), 0600);
  path_ = path;
  g_signal_connect(service_, "run", G_CALLBACK(on_socket_run), &on_urls_);
  g_socket_service_start(service_);
  return Claim::Primary;
}

void SingleInstance::release() {
  if (gapp_) {
    // Closing the connection drops the bus name at once.
    if (GDBusConnection* c = g_application_get_dbus_connection(gapp_)) g_dbus_connection_close_sync(c, nullptr, nullptr);
    gapp_ = nullptr;  // the object stays referenced: GApplication does not survive a closed bus
  }
  if (service_) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    service_ = nullptr;
    if (!path_.empty()) unlink(path_.c_str());
  }
}

}  // namespace fw::gtk

// The desktop framework's core, free of any GUI toolkit: the application
// builder, the registry of managed state, the command edge, events and URI
// schemes. A Host (framework/gtk for the product, framework/headless for
// tests) does the platform work behind one short interface; every decision
// about a call (capability, dispatch) is made here, the same for every host.
#pragma once
#include <cstdint>
#include <span>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/capability.h"
#include "framework/desktop.h"
#include "framework/desktop_shell.h"
#include "framework/ipc.h"
#include "framework/json.h"
#include "framework/panic.h"
#include "framework/result.h"

namespace fw {

class App;

// ---- managed state -------------------------------------------------------

// One object per type, looked up by type, alive until the process ends.
class Registry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    auto key = std::type_index(typeid(T));
    if (items_.count(key)) panic(std::string("state already managed: ") + typeid(T).name());
    items_[key] = std::static_pointer_cast<void>(std::move(value));
    order_.push_back(key);
  }
  template <class T>
  std::shared_ptr<T> shared() const {
    std::lock_guard lk(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  // The state; a missing type is a panic (a registration was forgotten).
  template <class T>
  T& get() const {
    auto p = shared<T>();
    if (!p) panic(std::string("state not managed: ") + typeid(T).name());
    return *p;
  }
  std::vector<std::type_index> order() const {
    std::lock_guard lk(mu_);
    return order_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> items_;
  std::vector<std::type_index> order_;
};

// ---- assets and URI schemes ---------------------------------------------

struct Asset {
  std::string bytes;
  std::string mime;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // path without leading slash, e.g. "index.html", "_next/static/x.js".
  virtual std::optional<Asset> get(const std::string& path) const = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  Headers headers;
  std::string body;
  std::string webview_label;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
// Asynchronous: the handler may answer later, from any thread, exactly once.
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

// ---- the context the application is built from --------------------------

// What a GUI host shows of the application (given to it when it is created,
// before the application is built): its names, its main window, its
// icon and the policy its content is served with.
struct AppInfo {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS; also the launcher entry's name
  std::vector<std::string> deep_link_schemes;
  desktop::WindowOptions main_window;
  // The Content-Security-Policy header of a response of this MIME type, if any.
  std::function<std::optional<std::string>(std::string_view mime)> csp_for;
  // The default window icon: icon_size x icon_size RGBA rows, top to bottom.
  std::span<const uint8_t> icon_rgba;
  int icon_size = 0;
  // Test builds only: the web views trust this PEM certificate for this host.
  std::string test_certificate_file;
  std::string test_certificate_host;
};

struct Context {
  OJson config;  // the generated configuration
  std::shared_ptr<AssetProvider> assets;
  // The capability tables the edge checks every call against; without them
  // no plugin command and no call of a remote page is allowed.
  std::shared_ptr<const config::CommandAuthority> authority;
};

// ---- run events ------------------------------------------------------------

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::optional<int> code;
  // Set by the handler on ExitRequested to keep running.
  bool prevent_exit = false;
};

// ---- the platform host -------------------------------------------------------

class Host {
 public:
  virtual ~Host() = default;
  virtual std::string name() const = 0;
  // Sends an event to every web view, or to the views of one window label.
  virtual void emit(const std::string& event, const Json& payload,
                    const std::optional<std::string>& target_label) = 0;
  // An event whose payload carries raw bytes under `field` (`payload` holds
  // the rest). A view that takes bytes gets them as a Uint8Array; any other
  // gets `as_text()`, the whole payload with the bytes as text.
  virtual void emit_bytes(const std::string& event, const Json& payload, const std::string& field,
                          std::string_view bytes, const std::function<Json()>& as_text,
                          const std::optional<std::string>& target_label) {
    (void)payload;
    (void)field;
    (void)bytes;
    emit(event, as_text(), target_label);
  }
  // How frames of an ordered channel reach the calling view.
  virtual Channel::Send channel_sender(const std::shared_ptr<Webview>& view, uint64_t channel_id) = 0;
  virtual std::shared_ptr<Webview> webview(const std::string& label) = 0;
  // Runs fn on the thread that owns windows (the main thread).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Builds windows and registers schemes; called once by App::run before the loop.
  virtual Status start(App& app) = 0;
  // URI schemes the host serves itself (beside the app's): their pages count
  // as the application's own.
  virtual std::vector<std::string> own_schemes() const { return {}; }
  // Runs a plugin command the host provides (windows, notifications, the
  // updater) after the edge's capability check; false when it has none of
  // that name. The call's resolver must be answered.
  virtual bool plugin_command(App& app, InvokeCall& call, const Json& args) { return false; }
  // The event loop; returns only in hosts that allow it (tests).
  virtual void run_loop(App& app) = 0;
  // Ends the process through the exit path (ExitRequested / Exit run events).
  virtual void request_exit(int code) = 0;
};

struct Plugin {
  std::string name;
  std::function<Status(App&)> setup;
};

using InvokeHandler = std::function<bool(App&, InvokeCall&)>;
// A command of a plugin ("plugin:<name>|<cmd>"), run after the capability
// check on the thread the call arrived on, with the call's arguments.
using PluginCommand = std::function<void(App&, InvokeCall&, const Json& args)>;
using SetupHook = std::function<Status(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

// ---- the application ---------------------------------------------------------

class App {
 public:
  Registry& registry() { return registry_; }
  template <class T>
  T& state() const { return registry_.get<T>(); }
  template <class T>
  std::shared_ptr<T> shared_state() const { return registry_.shared<T>(); }

  Host& host() { return *host_; }
  const Context& context() const { return context_; }

  void emit(const std::string& event, const Json& payload) { host_->emit(event, payload, std::nullopt); }
  void emit_bytes(const std::string& event, const Json& payload, const std::string& field, std::string_view bytes,
                  const std::function<Json()>& as_text) {
    host_->emit_bytes(event, payload, field, bytes, as_text, std::nullopt);
  }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) {
    host_->emit(event, payload, label);
  }

  // The command edge, for every host: the capability check, then a plugin
  // command or the command dispatcher (whose bodies run the origin guard).
  // An unknown command is answered "Command <name> not found".
  void invoke(InvokeCall call);
  // A plugin command (before start or on the main thread).
  void add_plugin_command(std::string name, PluginCommand command);

  const std::map<std::string, SchemeHandler>& schemes() const { return schemes_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  // The chrome the GUI host builds: the menu bar and the handlers of menu
  // and window events (absent when the builder was not given them).
  const std::optional<desktop::MenuBar>& menu_bar() const { return menu_bar_; }
  const desktop::MenuEventHandler& menu_event_handler() const { return on_menu_event_; }
  const desktop::WindowEventHandler& window_event_handler() const { return on_window_event_; }

  // Runs plugins' set-up steps, then the set-up hook, then the event loop.
  void run(RunEventHandler on_run_event);
  void dispatch_run_event(RunEvent& ev);

 private:
  friend class Builder;
  Registry registry_;
  std::unique_ptr<Host> host_;
  Context context_;
  std::map<std::string, SchemeHandler> schemes_;
  std::vector<Plugin> plugins_;
  std::optional<desktop::MenuBar> menu_bar_;
  desktop::MenuEventHandler on_menu_event_;
  desktop::WindowEventHandler on_window_event_;
  std::mutex plugin_mu_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
  std::atomic<uint64_t> next_event_id_{1};
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  RunEventHandler on_run_event_;
};

class Builder {
 public:
  Builder();
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    app_->registry_.manage<T>(std::move(value));
    return *this;
  }
  Builder& register_uri_scheme(std::string name, SchemeHandler handler);
  Builder& plugin(Plugin p);
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHook h);
  Builder& menu_bar(desktop::MenuBar bar);
  Builder& on_menu_event(desktop::MenuEventHandler handler);
  Builder& on_window_event(desktop::WindowEventHandler handler);
  // Builds the application: the host starts, the plugins' set-up steps run in
  // order, then the set-up hook. A failure is the build's error text.
  Result<std::shared_ptr<App>> build(Context ctx, std::unique_ptr<Host> host);

 private:
  std::shared_ptr<App> app_;
};

}  // namespace fw

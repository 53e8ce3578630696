// The desktop framework's core, free of any GUI toolkit: the application
// builder, the registry of managed state, commands, events and URI schemes.
// A Host (framework/gtk for the product, framework/headless for tests) does
// the platform work behind one short interface.
#pragma once
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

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

struct Context {
  OJson config;  // the generated configuration
  std::shared_ptr<AssetProvider> assets;
  std::any capabilities;  // the capability tables (backend/config)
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
  // How frames of an ordered channel reach the calling view.
  virtual Channel::Send channel_sender(const std::shared_ptr<Webview>& view, uint64_t channel_id) = 0;
  virtual std::shared_ptr<Webview> webview(const std::string& label) = 0;
  // Runs fn on the thread that owns windows (the main thread).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Builds windows and registers schemes; called once by App::run before the loop.
  virtual Status start(App& app) = 0;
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
  void emit_to(const std::string& label, const std::string& event, const Json& payload) {
    host_->emit(event, payload, label);
  }

  // Hands a call to the invoke handler; an unknown command is answered
  // "Command <name> not found".
  void invoke(InvokeCall call);

  const std::map<std::string, SchemeHandler>& schemes() const { return schemes_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  // Framework-level extras the GUI host reads (menus, window handlers): kept
  // by name so the core stays free of toolkit types.
  const std::map<std::string, std::any>& extras() const { return extras_; }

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
  std::map<std::string, std::any> extras_;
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
  Builder& extra(std::string key, std::any value);
  // Builds the application: the host starts, the plugins' set-up steps run in
  // order, then the set-up hook. A failure is the build's error text.
  Result<std::shared_ptr<App>> build(Context ctx, std::unique_ptr<Host> host);

 private:
  std::shared_ptr<App> app_;
};

}  // namespace fw

// The desktop host on GTK 3 and WebKitGTK: native windows that show the web
// front end from the content scheme, the bridge between page and back end,
// and the desktop plugins. This header is free of toolkit types; only the
// sources of this folder include GTK or WebKit.
//
// Extension points for later work:
// - window events: give the builder `on_window_event(handler)`; the host calls it on the main
//   thread for CloseRequested (set prevent_close to keep the window),
//   Destroyed, Focused, Moved and Resized;
// - windows: `app.shared_state<fw::desktop::Windows>()` creates further
//   windows, moves, sizes, shows, focuses and closes them by label;
// - opener, dialogs, process exit/restart, deep links: the service objects of
//   framework/desktop.h in the app's registry;
// - menus and the tray go in source files of their own in this folder that
//   read their model from the app (App::menu_bar(), menu and window event
//   handlers given to the builder).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/app.h"

namespace fw::gtk {

#ifdef ZK_TEST_BUILD
// How many page calls came through the web process's module and how many as
// script messages, since the start.
struct PageCallWays {
  uint64_t module = 0;
  uint64_t script = 0;
};
PageCallWays page_call_ways();
// How many batches of text events went to the page through the web
// process's module and how many as script calls, since the start.
struct EventBatchWays {
  uint64_t module = 0;
  uint64_t script = 0;
};
EventBatchWays event_batch_ways();
#endif

class GtkHost final : public Host {
 public:
  // Hands a deep link given on the command line to an instance that already
  // runs and ends the process (exit code 0) when there is one; opens the
  // display otherwise (ends the process with a message when there is none).
  static std::unique_ptr<GtkHost> create(AppInfo info, int argc, char** argv);
  ~GtkHost() override;

  std::string name() const override { return "gtk"; }
  void emit(const std::string& event, const Json& payload, const std::optional<std::string>& target_label) override;
  void emit_bytes(const std::string& event, const Json& payload, const std::string& field, std::string_view bytes,
                  const std::function<Json()>& as_text, const std::optional<std::string>& target_label) override;
  Channel::Send channel_sender(const std::shared_ptr<Webview>& view, uint64_t channel_id) override;
  std::shared_ptr<Webview> webview(const std::string& label) override;
  void run_on_main(std::function<void()> fn) override;
  Status start(App& app) override;
  [[noreturn]] void run_loop(App& app) override;
  void request_exit(int code) override;
  std::vector<std::string> own_schemes() const override;
  bool plugin_command(App& app, InvokeCall& call, const Json& args) override;

  // The desktop plugins by name: shell, opener, deep-link, updater, process,
  // dialog, notification.
  std::map<std::string, Plugin> plugins();

  // A URI scheme of the host itself (before start); its pages count as the
  // application's own, like the app's registered schemes.
  void add_scheme(std::string name, SchemeHandler handler);

  struct Impl;

 private:
  GtkHost();
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::gtk

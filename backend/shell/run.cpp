/*
 * Puts the application together and runs it until exit. build creates the context first, then
 * registers states, the URI scheme, the menu, plugins and commands on one Builder, and joins
 * builder, context and host in its last step. run turns a build error into a panic and gives the
 * event loop on_run_event, which performs the exit work. Objects that several parts need, such as
 * the preview and hot-update states, are created once and shared.
 */
#include "shell/self_update.h"
#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "apikeys/api_states.h"
#include "control/control_socket.h"
#include "control/control_state.h"
#include "framework/dirs.h"
#include "framework/log.h"
#include "monitor/monitor_state.h"
#include "remote/phone_push.h"
#include "remote/remote_state.h"
#include "remote/screen_remote.h"
#include "setup/daemon_state.h"
#include "shell/crash_guard.h"
#include "shell/exit_handler.h"
#include "framework/command.h"
#include "shell/hot_update.h"
#include "shell/keep_awake.h"
#include "shell/menu.h"
#include "shell/quit_guard.h"
#include "shell/window_state.h"
#include "terminal/file_preview_state.h"
#include "terminal/zebview.h"
#include "terminal/zebview_media.h"
#include "terminal/terminal_state.h"

namespace run {
namespace {

constexpr size_t kContextStack = 8u * 1024 * 1024;

// Lives on build_context's stack. The new thread writes it and the creator reads it after the
// join, so it needs no lock.
struct ContextJob {
  fw::Context ctx;
  bool panicked = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  fw::set_thread_name("generated-context");
  // A panic is caught inside this thread and reported through the flag, leaving the decision to
  // end the process to build_context.
  auto p = fw::catch_panic([&] {
#ifdef ZK_TEST_BUILD
    if (const char* t = std::getenv("ZK_TEST_CONTEXT_PANIC"); t && *t) fw::panic("context builder failed (test)");
#endif
    job->ctx = generated_context();
  });
  job->panicked = p.has_value();
  return nullptr;
}

// Builds the context on a thread with a large stack: the generated context is
// one very large function.
fw::Context build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t th;
  // pthread_create returns its error number instead of setting errno, which is why rc goes to
  // strerror.
  int rc = pthread_create(&th, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fw::panic(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  // The join has to come before job is read and before this frame, which holds job, goes away.
  pthread_join(th, nullptr);
  if (job.panicked) {
    std::fputs("error: the generated context panicked during creation\n", stderr);
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
    // explicit fflush above.
    std::_Exit(101);
  }
  return std::move(job.ctx);
}

fw::Plugin logging_plugin(bool to_stdout) {
  // The set-up step runs after this function has returned, so the flag is captured by value. GTK
  // and WebKit are held to warnings while the general level is Info, and without a log directory
  // log_dir keeps its default.
  return {"log", [to_stdout](fw::App&) -> fw::Status {
            zlog::Settings s;
            s.level = zlog::Level::Info;
            s.target_levels = {{"gtk", zlog::Level::Warn}, {"webkit", zlog::Level::Warn}};
            if (auto d = fw::app_log_dir()) s.log_dir = *d;
            s.to_stdout = to_stdout;
            zlog::install(s);
            return {};
          }};
}

// Keeps a plugin's name registered, with no set-up step, when the platform supplies none.
fw::Plugin noop_plugin(const char* name) { return {name, nullptr}; }

}  // namespace

void register_all_bodies();  // bodies.cpp

fw::Result<std::shared_ptr<fw::App>> build(std::unique_ptr<fw::Host> host, const Options& options) {
  // Installed first, so that a panic while the context is being built already meets the hook.
  crash_guard::install_panic_hook();
  fw::Context ctx = build_context();

  auto hot = std::make_shared<hot_update::HotUpdateState>();
  // The embedded provider is moved out of the context and into the overlay, which also takes
  // hot->active. That is why the hot-update state is created here, well before it is managed
  // below.
  std::shared_ptr<fw::AssetProvider> embedded = std::move(ctx.assets);
  ctx.assets = std::make_shared<hot_update::overlay::Empty>();
  ctx.assets = std::make_shared<hot_update::OverlayAssets>(std::move(embedded), hot->active);

  // One preview state serves the managed look-up, the URI scheme handler and the media server, so
  // all three work on the same object.
  auto preview = std::make_shared<file_preview::PreviewState>();
  fw::Builder b;
  b.manage(preview);
  b.register_uri_scheme(zebview::kScheme, zebview::handler(preview));
  b.manage(std::make_shared<zebview::MediaServer>(preview));
  if (auto s = menu::install(b); !s) return fw::err(fmt::format("error while building Zeb Korvane: {}", s.error()));
  b.plugin(logging_plugin(options.log_to_stdout));
  // The order of this list decides the registration order, not the order of the map. An "updater"
  // entry in platform_plugins is ignored.
  for (const char* name : {"shell", "opener", "deep-link", "updater", "process", "dialog", "notification"}) {
    auto it = options.platform_plugins.find(name);
    // The desktop's own updater replaces the platform's, which has no
    // builds to offer on this system.
    if (std::string_view(name) == "updater") b.plugin({"updater", self_update::startup});
    else b.plugin(it != options.platform_plugins.end() ? it->second : noop_plugin(name));
  }
  b.manage(std::make_shared<daemon_sv::DaemonState>());
  b.manage(std::make_shared<terminal::TerminalState>());
  b.manage(std::make_shared<control::ControlState>());
  b.manage(std::make_shared<remote::RemoteState>());
  b.manage(std::make_shared<phone_push::PushState>());
  b.manage(std::make_shared<api_cost::ApiCostState>());
  b.manage(std::make_shared<api_keys::ApiKeysState>());
  b.manage(std::make_shared<monitor::MonitorState>());
  b.manage(std::make_shared<screen_remote::ScreenState>());
  b.manage(std::make_shared<quit_guard::QuitGate>());
  b.manage(std::make_shared<window_state::WindowStateTracker>());
  b.manage(hot);
  b.plugin({"hot-update", hot_update::startup});
  register_all_bodies();
  b.invoke_handler(invoke_handler);
  if (options.run_setup_hook) b.setup(setup_hook);
  auto app = b.build(std::move(ctx), std::move(host));
  if (!app) return fw::err(fmt::format("error while building Zeb Korvane: {}", app.error()));
  return app;
}

void run(std::unique_ptr<fw::Host> gui_host, Options options) {
  // Marks the calling thread as the main one before anything is built; the event loop below runs
  // on this same thread.
  fw::mark_main_thread();
  auto app = build(std::move(gui_host), options);
  // build has installed the panic hook by now, so a build error is reported through it.
  if (!app) fw::panic(app.error());
  app.value()->run(on_run_event);
  // Keeps the [[noreturn]] promise once the event loop has returned.
  std::exit(0);
}

// Runs for the exit request and again for the exit itself; the second run
// finds nothing left to do.
void on_run_event(fw::App& app, fw::RunEvent& ev) {
  if (ev.kind != fw::RunEvent::Kind::ExitRequested && ev.kind != fw::RunEvent::Kind::Exit) return;
  exit_handler::run(app);
  // Only once the exit is certain: a restart's new process must not find
  // this one still listening.
  if (ev.kind == fw::RunEvent::Kind::Exit) control::stop_listening();
}

}  // namespace run

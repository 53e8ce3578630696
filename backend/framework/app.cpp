/*
 * Assembles an application from its parts and routes each call a page makes. The builder fills one
 * shared App, and `build` then hands it the context and host, starts the host and runs the set-up
 * steps, stopping at the first failure. After that, `invoke` authorizes a call and passes it to a
 * registered plugin command, the host or the command dispatcher, in which case the resolver
 * carries the answer back. Plugin commands sit behind a mutex; the other registrations have no
 * lock and belong before the build.
 */
#include "framework/app.h"

#include <fmt/format.h>

#include "framework/command.h"
#include "framework/page_protocol.h"

namespace fw {
namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the whole name.
bool is_plugin_command(std::string_view cmd) { return cmd.rfind("plugin:", 0) == 0; }

// A call with a payload that is not JSON gets an empty object, so a command looking up a field
// finds it missing instead of failing on the type.
Json args_of(const InvokeCall& call) {
  return std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : Json::object();
}

// A page may raise events itself: to every window, or to one by label.
void emit_from_page(App& app, const Json& args, const Resolver& r, bool targeted) {
  const char* cmd = targeted ? "emit_to" : "emit";
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
      !valid_event_name(args["event"].get<std::string>())) {
    r.reject(fmt::format("invalid args `event` for command `{}`: Event name must include only alphanumeric "
                         "characters, `-`, `/`, `:` and `_`.",
                         cmd));
    return;
  }
  Json payload = args.contains("payload") ? args["payload"] : Json();
  std::optional<std::string> label;
  if (targeted) {
    // The conditional yields a temporary copy, which the reference keeps alive. A missing target
    // becomes null, matches none of the forms below and is rejected. A string or an object's
    // string label names one window, while the kind "Any" leaves `label` empty and so reaches
    // every window.
    const Json& t = args.contains("target") ? args["target"] : Json();
    if (t.is_string()) label = t.get<std::string>();
    else if (t.is_object() && t.contains("label") && t["label"].is_string()) label = t["label"].get<std::string>();
    else if (!(t.is_object() && t.contains("kind") && t["kind"] == "Any")) {
      r.reject("invalid args `target` for command `emit_to`: expected a window label or {kind, label}");
      return;
    }
  }
  if (label) app.emit_to(*label, args["event"].get<std::string>(), payload);
  else app.emit(args["event"].get<std::string>(), payload);
  // The page's promise resolves with null once the host's emit has returned.
  r.resolve(Json());
}

}  // namespace

// Order matters: nothing is dispatched until authorization succeeds. A call without a view is
// checked with an empty label and an empty page address.
void App::invoke(InvokeCall call) {
  std::string label = call.webview ? call.webview->label() : std::string();
  std::string page;
  if (call.webview) {
    if (auto u = call.webview->url()) page = *u;
  }
  // Every call passes the capability check first: plugin commands and every
  // call of a page that is not the application's own need a grant. A view
  // whose URL cannot be read is nobody's own page.
  static const config::CommandAuthority kNothingGranted;
  const config::CommandAuthority& authority = context_.authority ? *context_.authority : kNothingGranted;
  // Pages served through the host's own schemes or those registered on the builder count as local
  // in the check.
  std::vector<std::string> local_schemes = host_ ? host_->own_schemes() : std::vector<std::string>{};
  for (const auto& [name, handler] : schemes_) local_schemes.push_back(name);
  if (auto s = config::authorize(authority, label, page, call.cmd, local_schemes); !s) {
    call.resolver.reject(s.error());
    return;
  }
  if (is_plugin_command(call.cmd)) {
    Json args = args_of(call);
    PluginCommand own;
    {
      // The command is copied out under the lock and run after its release. The mutex is not
      // recursive, so a command that registered another while it was held would deadlock.
      std::lock_guard lk(plugin_mu_);
      if (auto it = plugin_commands_.find(call.cmd); it != plugin_commands_.end()) own = it->second;
    }
    // A registered command takes precedence over one of the same name in the host. A panic is
    // caught here and turned into a rejection, so the page still gets an answer.
    auto p = catch_panic([&] {
      if (own) own(*this, call, args);
      else if (!host_ || !host_->plugin_command(*this, call, args))
        call.resolver.reject(fmt::format("Command {} not found", call.cmd));
    });
    if (p) call.resolver.reject(fmt::format("command {} panicked", call.cmd));
    return;
  }
  // A handler set on the builder replaces the default dispatcher entirely. Returning false means
  // it does not know the command, and the rejection is then made here.
  bool taken = invoke_handler_ ? invoke_handler_(*this, call) : run::invoke_handler(*this, call);
  if (!taken) call.resolver.reject(fmt::format("Command {} not found", call.cmd));
}

// Registering a name again replaces the earlier command, the built-in event commands included.
void App::add_plugin_command(std::string name, PluginCommand command) {
  std::lock_guard lk(plugin_mu_);
  plugin_commands_[std::move(name)] = std::move(command);
}

// The handler is stored before the loop starts, so the first run event already finds it. Set-up
// steps have run by then, in `build`.
void App::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  host_->run_loop(*this);
}

// The event is passed by reference, so a handler can set `prevent_exit` and the caller sees it.
// Without a handler the event stays unchanged.
void App::dispatch_run_event(RunEvent& ev) {
  if (on_run_event_) on_run_event_(*this, ev);
}

Builder::Builder() : app_(std::shared_ptr<App>(new App())) {
  // The event plugin belongs to the edge: every host's pages listen the same way.
  App* app = app_.get();
  app->add_plugin_command("plugin:event|listen", [](App& a, InvokeCall& c, const Json& args) {
    auto ls = c.webview ? c.webview->listeners() : nullptr;
    if (!ls) {
      c.resolver.reject("events are not delivered to this view");
      return;
    }
    // The ids come from one atomic counter for the whole application, so two views do not share an
    // id. A failed listen uses up its number, so gaps are normal.
    auto res = ls->listen(args, a.next_event_id_++);
    if (res) c.resolver.resolve(Json(res.value()));
    else c.resolver.reject(res.error());
  });
  app->add_plugin_command("plugin:event|unlisten", [](App&, InvokeCall& c, const Json& args) {
    auto ls = c.webview ? c.webview->listeners() : nullptr;
    if (!ls) {
      c.resolver.reject("events are not delivered to this view");
      return;
    }
    auto s = ls->unlisten(args);
    if (s) c.resolver.resolve(Json());
    else c.resolver.reject(s.error());
  });
  app->add_plugin_command("plugin:event|emit",
                          [](App& a, InvokeCall& c, const Json& args) { emit_from_page(a, args, c.resolver, false); });
  app->add_plugin_command("plugin:event|emit_to",
                          [](App& a, InvokeCall& c, const Json& args) { emit_from_page(a, args, c.resolver, true); });
}

// A second handler for the same name replaces the first.
Builder& Builder::register_uri_scheme(std::string name, SchemeHandler handler) {
  app_->schemes_[std::move(name)] = std::move(handler);
  return *this;
}

Builder& Builder::plugin(Plugin p) {
  app_->plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler h) {
  app_->invoke_handler_ = std::move(h);
  return *this;
}

Builder& Builder::setup(SetupHook h) {
  app_->setup_ = std::move(h);
  return *this;
}

Builder& Builder::menu_bar(desktop::MenuBar bar) {
  app_->menu_bar_ = std::move(bar);
  return *this;
}

Builder& Builder::on_menu_event(desktop::MenuEventHandler handler) {
  app_->on_menu_event_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(desktop::WindowEventHandler handler) {
  app_->on_window_event_ = std::move(handler);
  return *this;
}

// Context and host are in place before `start`, which receives the App and may use both. The host
// must not be null. Plugins are set up in the order they were added, after the host has started,
// so their steps can use it. On an error the remaining steps are skipped and nothing already done
// is undone here.
Result<std::shared_ptr<App>> Builder::build(Context ctx, std::unique_ptr<Host> host) {
  app_->context_ = std::move(ctx);
  app_->host_ = std::move(host);
  if (auto s = app_->host_->start(*app_); !s) return err(s.error());
  for (auto& p : app_->plugins_) {
    if (!p.setup) continue;
    if (auto s = p.setup(*app_); !s) return err(fmt::format("plugin {}: {}", p.name, s.error()));
  }
  if (app_->setup_) {
    if (auto s = app_->setup_(*app_); !s) return err(s.error());
  }
  // The builder keeps its own reference, so the App lives at least as long as the builder does.
  return app_;
}

}  // namespace fw

#include "framework/app.h"

#include <fmt/format.h>

namespace fw {

void App::invoke(InvokeCall call) {
  bool taken = false;
  if (invoke_handler_) taken = invoke_handler_(*this, call);
  if (!taken) call.resolver.reject(fmt::format("Command {} not found", call.cmd));
}

void App::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  host_->run_loop(*this);
}

void App::dispatch_run_event(RunEvent& ev) {
  if (on_run_event_) on_run_event_(*this, ev);
}

Builder::Builder() : app_(std::shared_ptr<App>(new App())) {}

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

Builder& Builder::extra(std::string key, std::any value) {
  app_->extras_[std::move(key)] = std::move(value);
  return *this;
}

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
  return app_;
}

}  // namespace fw

// The bridge in the web view: calls come in through a script message handler
// with a reply (the page's promise), pass the capability check, and go to the
// host's plugin commands or to the application's dispatcher. Events and
// channel frames go out as batched script evaluations, in the order they
// were queued, from any thread.
#include <fmt/format.h>

#include "config/capability.h"
#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

struct BridgeCtx {
  GtkHost::Impl* impl;
  std::weak_ptr<View> view;
};

// Holds the page's pending promise until the answer is ready. Created and
// answered on the main thread; the last reference may go on any thread, so
// the release is posted there.
class PendingReply {
 public:
  PendingReply(GtkHost::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : impl_(impl), reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    auto* r = reply_;
    auto* c = ctx_;
    impl_->post([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void send(const std::string& envelope_json) {
    JSCValue* v = jsc_value_new_from_json(ctx_, envelope_json.c_str());
    if (!v) {
      webkit_script_message_reply_return_error_message(reply_, "the answer is not valid JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  GtkHost::Impl* impl_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<BridgeCtx*>(data);
  auto v = ctx->view.lock();
  if (!v) return FALSE;
  char* text = jsc_value_to_json(value, 0);
  Json message = Json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  auto pending = std::make_shared<PendingReply>(ctx->impl, reply, jsc_value_get_context(value));
  GtkHost::Impl* impl = ctx->impl;
  Resolver resolver([impl, pending](bool ok, const Json& answer) {
    std::string envelope = to_json_text(reply_envelope(ok, answer));
    impl->post([pending, envelope] { pending->send(envelope); });
  });
  impl->handle_page_call(v, message.is_discarded() ? Json() : message, std::move(resolver));
  return TRUE;
}

std::shared_ptr<const config::CommandAuthority> authority_of(const App& app) {
  if (auto* a = std::any_cast<std::shared_ptr<const config::CommandAuthority>>(&app.context().capabilities); a && *a)
    return *a;
  return std::shared_ptr<const config::CommandAuthority>(&config::command_authority(), [](const auto*) {});
}

}  // namespace

void GtkHost::Impl::attach_bridge(const std::shared_ptr<View>& v, WebKitUserContentManager* ucm) {
  WebKitUserScript* script =
      webkit_user_script_new(internals_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kInvokeHandlerName, nullptr);
  auto* ctx = new BridgeCtx{this, v};
  g_signal_connect_data(ucm, fmt::format("script-message-with-reply-received::{}", kInvokeHandlerName).c_str(),
                        G_CALLBACK(on_script_message), ctx,
                        [](gpointer p, GClosure*) { delete static_cast<BridgeCtx*>(p); }, G_CONNECT_DEFAULT);
}

void GtkHost::Impl::handle_page_call(const std::shared_ptr<View>& v, const Json& message, Resolver resolver) {
  auto call = parse_page_call(message);
  if (!call) {
    resolver.reject(call.error());
    return;
  }
  std::string page;
  {
    std::lock_guard lk(v->mu);
    page = v->committed_uri;
  }
  // Every call passes the capability check first: plugin commands and every
  // call of a page that is not the application's own need a grant.
  auto authority = authority_of(*app);
  if (auto s = config::authorize(*authority, v->label, page, call->cmd, own_schemes); !s) {
    resolver.reject(s.error());
    return;
  }
  if (call->cmd.rfind("plugin:", 0) == 0) {
    auto it = plugin_commands.find(call->cmd);
    if (it == plugin_commands.end()) {
      resolver.reject(fmt::format("Command {} not found", call->cmd));
      return;
    }
    Json args = std::holds_alternative<Json>(call->payload) ? std::get<Json>(call->payload) : Json::object();
    if (auto p = catch_panic([&] { it->second(*app, v, args, resolver); }))
      resolver.reject(fmt::format("command {} panicked", call->cmd));
    return;
  }
  InvokeCall ic;
  ic.cmd = std::move(call->cmd);
  ic.payload = std::move(call->payload);
  ic.webview = std::make_shared<ViewHandle>(v);
  ic.resolver = std::move(resolver);
  app->invoke(std::move(ic));
}

void GtkHost::Impl::page_committed(const std::shared_ptr<View>& v, const std::string& uri) {
  std::lock_guard lk(v->mu);
  v->committed_uri = uri;
  // Listeners and undelivered callbacks belonged to the previous document.
  v->listeners.clear();
  v->pending.clear();
}

void GtkHost::Impl::enqueue(const std::shared_ptr<View>& v, uint64_t callback, std::string message) {
  bool schedule = false;
  {
    std::lock_guard lk(v->mu);
    if (!v->alive) return;
    v->pending.emplace_back(callback, std::move(message));
    if (!v->flush_scheduled) schedule = v->flush_scheduled = true;
  }
  if (!schedule) return;
  std::weak_ptr<View> weak = v;
  post([weak] {
    auto v = weak.lock();
    if (!v) return;
    std::vector<std::pair<uint64_t, std::string>> batch;
    {
      std::lock_guard lk(v->mu);
      batch.swap(v->pending);
      v->flush_scheduled = false;
    }
    if (!v->webview || batch.empty()) return;
    for (const auto& script : delivery_scripts(batch))
      webkit_web_view_evaluate_javascript(v->webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkHost::Impl::add_event_commands() {
  plugin_commands["plugin:event|listen"] = [this](App&, const std::shared_ptr<View>& v, const Json& args,
                                                  const Resolver& r) {
    uint64_t id = next_event_id++;
    std::lock_guard lk(v->mu);
    auto res = v->listeners.listen(args, id);
    if (res) r.resolve(Json(res.value()));
    else r.reject(res.error());
  };
  plugin_commands["plugin:event|unlisten"] = [](App&, const std::shared_ptr<View>& v, const Json& args,
                                                const Resolver& r) {
    std::lock_guard lk(v->mu);
    auto s = v->listeners.unlisten(args);
    if (s) r.resolve(Json());
    else r.reject(s.error());
  };
  // A page may raise events itself (to every window, or to one by label).
  auto emit_from_page = [](App& app, const Json& args, const Resolver& r, bool targeted) {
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
      const Json& t = args.contains("target") ? args["target"] : Json();
      if (t.is_string()) label = t.get<std::string>();
      else if (t.is_object() && t.contains("label") && t["label"].is_string()) label = t["label"].get<std::string>();
      else if (!(t.is_object() && t.value("kind", "") == "Any")) {
        r.reject("invalid args `target` for command `emit_to`: expected a window label or {kind, label}");
        return;
      }
    }
    if (label) app.emit_to(*label, args["event"].get<std::string>(), payload);
    else app.emit(args["event"].get<std::string>(), payload);
    r.resolve(Json());
  };
  plugin_commands["plugin:event|emit"] = [emit_from_page](App& app, const std::shared_ptr<View>&, const Json& args,
                                                          const Resolver& r) { emit_from_page(app, args, r, false); };
  plugin_commands["plugin:event|emit_to"] = [emit_from_page](App& app, const std::shared_ptr<View>&, const Json& args,
                                                             const Resolver& r) { emit_from_page(app, args, r, true); };
}

}  // namespace fw::gtk

// URI schemes in the web context: the content scheme (the front end from the
// asset provider) and every scheme the application or the host registered.
// Handlers answer asynchronously from any thread; the answer is handed to
// WebKit on the main thread.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <atomic>

#include "framework/gtk/content.h"
#include "framework/gtk/impl.h"
#include "framework/log.h"
#include "framework/pool.h"

namespace fw::gtk {
namespace {

// 64u << 20 is 67108864 bytes, or 64 MiB.
constexpr size_t kMaxRequestBody = 64u << 20;

// Made once for each scheme in register_schemes and passed to on_request as its data; the web
// context's destroy callback frees it.
struct SchemeEntry {
  GtkHost::Impl* impl;
  std::string name;
  SchemeHandler handler;
};

// One request in flight. Exactly one answer reaches WebKit: the handler's,
// or a 500 when every copy of the responder is dropped without one.
class InFlight {
 public:
  InFlight(GtkHost::Impl* impl, WebKitURISchemeRequest* req)
      : impl_(impl), req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  // The last copy of the responder may be dropped on any thread, so the final unref is posted too.
  // The closure takes copies of the members because this object is gone when it runs.
  ~InFlight() {
    auto* req = req_;
    bool answered = answered_.load();
    impl_->post([req, answered] {
      if (!answered) finish(req, SchemeResponse{500, {{"Content-Type", "text/plain"}}, "no answer"});
      g_object_unref(req);
    });
  }
  // The atomic exchange lets only the first answer through, even when two threads race. The posted
  // closure takes its own reference to the request, so it does not depend on this object's
  // lifetime.
  void answer(SchemeResponse resp) {
    if (answered_.exchange(true)) return;
    auto* req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
    impl_->post([req, resp = std::move(resp)]() mutable {
      finish(req, std::move(resp));
      g_object_unref(req);
    });
  }

  static void finish(WebKitURISchemeRequest* req, SchemeResponse resp) {
    gsize size = resp.body.size();
    // The stream needs bytes that outlive `resp`, so the body is copied and the GBytes owns the
    // copy. An empty body gives a null pointer with size 0, which is valid.
    GBytes* bytes = g_bytes_new_take(g_memdup2(resp.body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : resp.headers) {
      // WebKit takes the content type apart from the other headers, so it is set in both places,
      // whatever the case of its name.
      if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(r, v.c_str());
      soup_message_headers_append(headers, k.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
  }

 private:
  GtkHost::Impl* impl_;
  WebKitURISchemeRequest* req_;
  std::atomic<bool> answered_{false};
};

std::string read_body(WebKitURISchemeRequest* req) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof(buf), nullptr, nullptr);
    if (n <= 0 || body.size() + static_cast<size_t>(n) > kMaxRequestBody) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(in);
  return body;
}

// Copies all that the handler needs into a plain SchemeRequest, so the handler can carry it to
// another thread without touching WebKit objects.
void on_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  auto* impl = entry->impl;
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(req);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  }
  r.body = read_body(req);
  if (WebKitWebView* wv = webkit_uri_scheme_request_get_web_view(req))
    if (auto v = impl->find(wv)) r.webview_label = v->label;
  // Copies of the responder share this one object; when the last is gone, its destructor settles
  // the request.
  auto flight = std::make_shared<InFlight>(impl, req);
  SchemeResponder respond = [flight](SchemeResponse resp) { flight->answer(std::move(resp)); };
  // If the handler had already answered before it failed, this 500 is ignored.
  if (auto p = catch_panic([&] { entry->handler(*impl->app, std::move(r), respond); }))
    respond(SchemeResponse{500, {{"Content-Type", "text/plain"}}, "scheme handler failed"});
}

}  // namespace

void GtkHost::Impl::register_schemes() {
  std::map<std::string, SchemeHandler> all;
  // The content scheme reads packed (and maybe hot) files: off the main thread.
  all[kContentScheme] = [](App& app, SchemeRequest req, SchemeResponder respond) {
    // `app` is captured by reference and must outlive the task; the request and responder are
    // moved in.
    spawn_blocking([&app, req = std::move(req), respond = std::move(respond)] {
      respond(serve_content(*app.context().assets, req, app_info().csp_for));
    });
  };
  // Later entries replace earlier ones of the same name: the application's win over the content
  // scheme, and the host's over both. The map thus registers each name once.
  for (const auto& [name, h] : app->schemes()) all[name] = h;
  for (const auto& [name, h] : host_schemes) all[name] = h;

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  for (auto& [name, handler] : all) {
    if (name != kContentScheme) own_schemes.push_back(name);
    // The handler is moved out of `all`, which is not used for calls after this.
    auto* entry = new SchemeEntry{this, name, std::move(handler)};
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_request, entry,
                                           [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
    // Secure and CORS-enabled: fetch() and storage work as on https.
    webkit_security_manager_register_uri_scheme_as_secure(sm, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, name.c_str());
  }
}

}  // namespace fw::gtk

// Loaded into the web process. Takes the host's events into the page: those
// that carry raw bytes (terminal output) as one Uint8Array per message, so
// those bytes never take a text form on the way, the others as batches of
// text. Carries the page's calls to the host as text (see ../event_bytes.h).
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/gtk/allocator_pace.h"
#include "framework/gtk/event_bytes.h"

namespace {

using fw::gtk::kBytesInRingName;
using fw::gtk::kBytesMessageName;
using fw::gtk::kBytesReadyName;
using fw::gtk::kBytesRingName;
using fw::gtk::kInvokeAnswerName;
using fw::gtk::kInvokeMessageName;
using fw::gtk::kTextMessageName;
using fw::kInvokeHandlerName;
using fw::kNativePostName;

WebKitWebExtension* g_extension = nullptr;

// One stretch of a message's bytes.
struct Piece {
  const char* data;
  gsize size;
};

// The script context of the page's current top document, kept with the
// page from the moment its window object is made. Nothing here asks the page
// for its main frame: a page that is being torn down (its window closed, the
// application gone) still answers that question, with a frame it no longer
// has, and the web process dies on it.
constexpr const char* kDocumentKey = "zk-document";

JSCContext* document_of(WebKitWebPage* page) {
  return static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kDocumentKey));
}

// Calls the page's internals' `method` with the arguments `make` builds in
// the page's context: make(ctx, add) returns false when it cannot build them,
// else calls add with each argument's GType and value, as
// jsc_value_object_invoke_method takes them. False when the page has no
// document yet, no internals with that method (a page that is not the
// application's), the arguments could not be built, or the call threw.
template <typename Make>
bool call_internals(WebKitWebPage* page, const char* method, Make&& make) {
  JSCContext* ctx = document_of(page);
  if (!ctx) return false;
  // The call may start the next document, which replaces the page's.
  g_object_ref(ctx);
  bool ok = false;
  JSCValue* internals = jsc_context_get_value(ctx, "__ZEB_INTERNALS__");
  if (jsc_value_is_object(internals) && jsc_value_object_has_property(internals, method)) {
    ok = make(ctx, [&](auto... args) {
      JSCValue* result = jsc_value_object_invoke_method(internals, method, args..., G_TYPE_NONE);
      if (result) g_object_unref(result);
    });
    ok = ok && jsc_context_get_exception(ctx) == nullptr;
    jsc_context_clear_exception(ctx);
  }
  g_object_unref(internals);
  g_object_unref(ctx);
  return ok;
}

// Runs the page's __deliverBytes(header, bytes) with the pieces one after
// another as the bytes.
bool hand_to_page(WebKitWebPage* page, const char* header, const Piece* pieces, gsize count) {
  return call_internals(page, "__deliverBytes", [&](JSCContext* ctx, auto&& call) {
    gsize size = 0;
    for (gsize i = 0; i < count; ++i) size += pieces[i].size;
    // The engine keeps its array buffers in a heap of its own: the bytes
    // are copied there once.
    JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    auto* to = static_cast<char*>(jsc_value_typed_array_get_data(array, &length));
    const bool fits = to && length == size;
    if (fits) {
      for (gsize i = 0; i < count; ++i) {
        if (pieces[i].size > 0) std::memcpy(to, pieces[i].data, pieces[i].size);
        to += pieces[i].size;
      }
      call(G_TYPE_STRING, header, JSC_TYPE_VALUE, array);
    }
    g_object_unref(array);
    return fits;
  });
}

// Runs the page's __deliver with a batch of text events parsed (the JSON
// text of [callback, message] pairs); false as well when it is not JSON.
bool hand_text_to_page(WebKitWebPage* page, const char* batch) {
  return call_internals(page, "__deliver", [&](JSCContext* ctx, auto&& call) {
    JSCValue* pairs = jsc_value_new_from_json(ctx, batch);
    if (!pairs) return false;
    call(JSC_TYPE_VALUE, pairs);
    g_object_unref(pairs);
    return true;
  });
}

// The host's ring of shared memory, mapped to read, kept with the page.
struct Ring {
  const char* base = nullptr;
  gsize size = 0;
};
constexpr const char* kRingKey = "zk-event-ring";

void drop_ring(gpointer p) {
  auto* ring = static_cast<Ring*>(p);
  munmap(const_cast<char*>(ring->base), ring->size);
  delete ring;
}

void take_ring(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(t)")) || !fds || g_unix_fd_list_get_length(fds) < 1)
    return;
  guint64 size = 0;
  g_variant_get(params, "(t)", &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return;
  void* base = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  // Without it the page's bytes cannot be read: the host's messages that
  // name them are answered as not delivered.
  if (base == MAP_FAILED) {
    g_object_set_data(G_OBJECT(page), kRingKey, nullptr);
    return;
  }
  g_object_set_data_full(G_OBJECT(page), kRingKey, new Ring{static_cast<const char*>(base), size}, drop_ring);
}

bool bytes_in_ring(WebKitWebPage* page, GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sat)"))) return false;
  auto* ring = static_cast<Ring*>(g_object_get_data(G_OBJECT(page), kRingKey));
  if (!ring) return false;
  const char* header = nullptr;
  GVariant* where = nullptr;
  g_variant_get(params, "(&s@at)", &header, &where);
  gsize n = 0;
  const auto* places = static_cast<const guint64*>(g_variant_get_fixed_array(where, &n, sizeof(guint64)));
  std::vector<Piece> pieces;
  bool ok = n % 2 == 0;
  for (gsize i = 0; ok && i + 1 < n; i += 2) {
    const guint64 at = places[i];
    const guint64 size = places[i + 1];
    ok = at <= ring->size && size <= ring->size - at;
    if (ok) pieces.push_back({ring->base + at, size});
  }
  ok = ok && hand_to_page(page, header, pieces.data(), pieces.size());
  g_variant_unref(where);
  return ok;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kBytesRingName) == 0) {
    take_ring(page, message);
    return TRUE;
  }
  bool ok = false;
  if (g_strcmp0(name, kTextMessageName) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
      ok = hand_text_to_page(page, g_variant_get_string(params, nullptr));
  } else if (g_strcmp0(name, kBytesInRingName) == 0) {
    ok = bytes_in_ring(page, webkit_user_message_get_parameters(message));
  } else if (g_strcmp0(name, kBytesMessageName) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))) {
      const char* header = nullptr;
      GVariant* bytes = nullptr;
      g_variant_get(params, "(&s@ay)", &header, &bytes);
      gsize size = 0;
      const void* data = g_variant_get_fixed_array(bytes, &size, 1);
      const Piece piece{static_cast<const char*>(data), size};
      ok = hand_to_page(page, header, &piece, 1);
      g_variant_unref(bytes);
    }
  } else {
    return FALSE;
  }
  // The host counts the message as done on this answer, delivered or not,
  // and may then write over its bytes in the ring.
  webkit_user_message_send_reply(message, webkit_user_message_new(ok ? "delivered" : "not-delivered", nullptr));
  return TRUE;
}

// A page call on its way: the page's done function and the document it
// belongs to.
struct Call {
  JSCValue* done;
  JSCContext* ctx;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  auto* page = WEBKIT_WEB_PAGE(source);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, &error);
  // Cancelled: the view's side has gone (its window closed, or the
  // application ended) and this page goes with it; its script is not run.
  const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  const char* answer = nullptr;
  if (reply && g_strcmp0(webkit_user_message_get_name(reply), kInvokeAnswerName) == 0) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) answer = g_variant_get_string(params, nullptr);
  }
  // A page that has gone on to another document does not hear of the old
  // one's calls.
  if (!gone && document_of(page) == call->ctx) {
    JSCValue* r = jsc_value_function_call(call->done, G_TYPE_STRING, answer, G_TYPE_NONE);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(call->ctx);
  }
  if (reply) g_object_unref(reply);
  g_object_unref(call->done);
  g_object_unref(call->ctx);
  delete call;
}

// The window's post function: (text, done) → whether the call went out.
gboolean post(const char* text, JSCValue* done, gpointer data) {
  const guint64 page_id = GPOINTER_TO_SIZE(data);
  WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, page_id) : nullptr;
  if (!page || !text || !g_utf8_validate(text, -1, nullptr) || !done || !jsc_value_is_function(done)) return FALSE;
  auto* call = new Call{JSC_VALUE(g_object_ref(done)), jsc_value_get_context(done)};
  g_object_ref(call->ctx);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvokeMessageName, g_variant_new_string(text)),
                                       nullptr, on_answer, call);
  return TRUE;
}

// Whether the document's view takes page calls: only those views have the
// host's script message handler.
bool takes_calls(JSCContext* ctx) {
  static const std::string check = std::string("!!(window.webkit && window.webkit.messageHandlers && "
                                               "window.webkit.messageHandlers.") +
                                   kInvokeHandlerName + ")";
  JSCValue* answer = jsc_context_evaluate(ctx, check.c_str(), -1);
  const bool yes = answer && jsc_value_to_boolean(answer);
  if (answer) g_object_unref(answer);
  jsc_context_clear_exception(ctx);
  return yes;
}

// Each new document of a top frame becomes its page's document and, in a view
// that takes page calls, gets the post function before its first script runs.
void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  g_object_set_data_full(G_OBJECT(page), kDocumentKey, g_object_ref(ctx), g_object_unref);
  if (!takes_calls(ctx)) {
    g_object_unref(ctx);
    return;
  }
  JSCValue* fn = jsc_value_new_function(ctx, kNativePostName, G_CALLBACK(post),
                                        GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_BOOLEAN, 2,
                                        G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // Configurable, so that the internals script can take it off the window.
  jsc_value_object_define_property_data(global, kNativePostName, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kBytesReadyName, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  // The host does the same for its own allocator; see allocator_pace.h.
  (void)fw::gtk::slow_allocator_scavenger();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}

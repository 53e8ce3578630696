// The bridge in the web view: calls come in as JSON text through the web
// process's event module, or without it through a script message handler
// with a reply (the page's promise), and go to the command edge (App::invoke),
// which checks them and runs the host's plugin commands or the dispatcher. Events and
// channel frames go out as batched script evaluations, in the order they
// were queued, from any thread; events that carry many bytes go to the web
// process's event module as messages, their bytes in a ring shared with it.
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/delivery.h"
#include "framework/gtk/answer_on_main.h"
#include "framework/gtk/event_bytes.h"
#include "framework/gtk/impl.h"
#include "framework/json_text.h"
#include "framework/log.h"

namespace fw::gtk {

std::shared_ptr<EventRing> EventRing::create(size_t size) {
  int fd = memfd_create("zk-event-ring", MFD_CLOEXEC);
  if (fd < 0) {
    zlog::warn(kLogTarget, "no memory to share with the page: {}", std::strerror(errno));
    return nullptr;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    zlog::warn(kLogTarget, "no memory to share with the page: {}", std::strerror(errno));
    close(fd);
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    zlog::warn(kLogTarget, "no memory to share with the page: {}", std::strerror(errno));
    close(fd);
    return nullptr;
  }
  auto ring = std::make_shared<EventRing>(size);
  ring->fd = fd;
  ring->base = static_cast<char*>(base);
  return ring;
}

EventRing::~EventRing() {
  if (base) munmap(base, size());
  if (fd >= 0) close(fd);
}

namespace {

struct BridgeCtx {
  GtkHost::Impl* impl;
  std::weak_ptr<View> view;
};

// Holds the page's pending promise until the answer is ready. Created and
// answered on the main thread, and normally let go there with the answer; a
// last reference that goes elsewhere posts the release there.
class PendingReply {
 public:
  PendingReply(GtkHost::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : impl_(impl), reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    auto* r = reply_;
    auto* c = ctx_;
    auto release = [r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (is_main_thread()) release();
    else impl_->post(release);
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

// Holds a page call that came as a message from the web process's module
// (its JSON text) until the answer is ready; answered as a message with the
// answer's JSON text. Like PendingReply, released on the main thread.
class PendingAnswer {
 public:
  PendingAnswer(GtkHost::Impl* impl, WebKitUserMessage* message)
      : impl_(impl), message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  ~PendingAnswer() {
    auto* m = message_;
    if (is_main_thread()) g_object_unref(m);
    else impl_->post([m] { g_object_unref(m); });
  }
  void send(const std::string& envelope_json) {
    webkit_user_message_send_reply(
        message_, webkit_user_message_new(kInvokeAnswerName, g_variant_new_string(envelope_json.c_str())));
  }

 private:
  GtkHost::Impl* impl_;
  WebKitUserMessage* message_;
};

auto main_thread_of(GtkHost::Impl* impl) {
  return [impl](std::function<void()> task) { impl->post(std::move(task)); };
}

#ifdef ZK_TEST_BUILD
std::atomic<uint64_t> g_calls_by_module{0};
std::atomic<uint64_t> g_calls_by_script{0};
#endif

void take_page_call(GtkHost::Impl* impl, const std::shared_ptr<View>& v, const char* text, Resolver resolver) {
  auto message = parse_message(text ? text : "null");
  if (!message) {
    resolver.reject(message.error());
    return;
  }
  impl->handle_page_call(v, *message, std::move(resolver));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<BridgeCtx*>(data);
  auto v = ctx->view.lock();
  if (!v) return FALSE;
#ifdef ZK_TEST_BUILD
  g_calls_by_script.fetch_add(1);
#endif
  char* text = jsc_value_to_json(value, 0);
  auto pending = std::make_shared<PendingReply>(ctx->impl, reply, jsc_value_get_context(value));
  take_page_call(ctx->impl, v, text, answer_on_main(main_thread_of(ctx->impl), std::move(pending)));
  g_free(text);
  return TRUE;
}

// A page call through the module: {cmd, args?} or {cmd, bytes} as JSON text.
void on_invoke_message(GtkHost::Impl* impl, const std::shared_ptr<View>& v, WebKitUserMessage* message) {
#ifdef ZK_TEST_BUILD
  g_calls_by_module.fetch_add(1);
#endif
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* text = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(params, nullptr)
                         : nullptr;
  take_page_call(impl, v, text, answer_on_main(main_thread_of(impl), std::make_shared<PendingAnswer>(impl, message)));
}

// The web process's event module says its page can take raw bytes: it gets
// the view's shared ring (a new one for each process), then the bytes. It
// also brings the page's calls.
gboolean on_view_message(WebKitWebView* wv, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  auto* ctx = static_cast<BridgeCtx*>(data);
  if (g_strcmp0(name, kInvokeMessageName) == 0) {
    if (auto v = ctx->view.lock()) on_invoke_message(ctx->impl, v, message);
    // A view that is going away runs no command: the answer without text
    // fails the page's call.
    else webkit_user_message_send_reply(message, webkit_user_message_new(kInvokeAnswerName, nullptr));
    return TRUE;
  }
  if (g_strcmp0(name, kBytesReadyName) != 0) return FALSE;
  auto v = ctx->view.lock();
  if (!v) return TRUE;
  size_t ring_bytes = kEventRingBytes;
#ifdef ZK_TEST_BUILD
  // Tests make it small, or none, to send bytes in the messages too.
  if (const char* size = std::getenv("ZK_TEST_EVENT_RING_BYTES"); size && *size)
    ring_bytes = std::strtoull(size, nullptr, 10);
#endif
  auto ring = ring_bytes > 0 ? EventRing::create(ring_bytes) : nullptr;
  if (ring) {
    GUnixFDList* fds = g_unix_fd_list_new();
    GError* error = nullptr;
    if (g_unix_fd_list_append(fds, ring->fd, &error) < 0) {
      zlog::warn(kLogTarget, "the event ring cannot be shared: {}", error->message);
      g_error_free(error);
      ring.reset();
    } else {
      // Sent before any bytes: the page's messages arrive in order.
      webkit_web_view_send_message_to_page(
          wv,
          webkit_user_message_new_with_fd_list(kBytesRingName,
                                               g_variant_new("(t)", static_cast<guint64>(ring->size())), fds),
          nullptr, nullptr, nullptr);
    }
    g_object_unref(fds);
  }
  std::lock_guard lk(v->mu);
  v->takes_bytes = true;
  v->ring = std::move(ring);
  return TRUE;
}

}  // namespace

#ifdef ZK_TEST_BUILD
PageCallWays page_call_ways() { return {g_calls_by_module.load(), g_calls_by_script.load()}; }
#endif

namespace {

// Every view with a bridge, for the senders' wait (which has no host to ask).
std::mutex g_bridged_mu;
std::vector<std::weak_ptr<View>> g_bridged;

void await_room_in_every_view() {
  // The main thread is what delivers: it never waits here.
  if (is_main_thread()) return;
  std::vector<std::shared_ptr<View>> views;
  {
    std::lock_guard lk(g_bridged_mu);
    std::erase_if(g_bridged, [](const std::weak_ptr<View>& w) { return w.expired(); });
    for (auto& w : g_bridged)
      if (auto v = w.lock()) views.push_back(std::move(v));
  }
  for (auto& v : views) GtkHost::Impl::await_room(v);
}

}  // namespace

void GtkHost::Impl::attach_bridge(const std::shared_ptr<View>& v, WebKitUserContentManager* ucm) {
  {
    std::lock_guard lk(g_bridged_mu);
    g_bridged.push_back(v);
  }
  delivery::set_room_waiter(await_room_in_every_view);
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
  if (v->webview)
    g_signal_connect_data(v->webview, "user-message-received", G_CALLBACK(on_view_message), new BridgeCtx{this, v},
                          [](gpointer p, GClosure*) { delete static_cast<BridgeCtx*>(p); }, G_CONNECT_DEFAULT);
}

void GtkHost::Impl::handle_page_call(const std::shared_ptr<View>& v, const Json& message, Resolver resolver) {
  auto call = parse_page_call(message);
  if (!call) {
    resolver.reject(call.error());
    return;
  }
  // The capability check, plugin commands and dispatch are the edge's
  // (App::invoke); the bridge only says which view is calling.
  InvokeCall ic;
  ic.cmd = std::move(call->cmd);
  ic.payload = std::move(call->payload);
  ic.webview = std::make_shared<ViewHandle>(v);
  ic.resolver = std::move(resolver);
  app->invoke(std::move(ic));
}

void GtkHost::Impl::page_committed(const std::shared_ptr<View>& v, const std::string& uri) {
  {
    std::lock_guard lk(v->mu);
    v->committed_uri = uri;
    // Listeners and undelivered callbacks belonged to the previous document.
    v->listeners->clear();
    v->pending.clear();
    v->pending_bytes = 0;
    v->inflight_bytes = 0;
    v->inflight_calls = 0;
    ++v->document;
  }
  v->room.notify_all();
}

namespace {

// One delivery script the page is running; its bytes count against the
// view's queue until the page has run it.
struct InFlight {
  std::weak_ptr<View> view;
  uint64_t document;
  size_t bytes;
  // The calls and messages of one delivery round that the page has not
  // finished; the round counts as one of kDeliveryCallsInFlight until the
  // last of them is done.
  std::shared_ptr<int> round_left;
  // The pieces of the shared ring that the message's bytes lie in, if any.
  std::vector<RingPiece> pieces;
};

void deliver_pending(const std::shared_ptr<View>& v);

// The page has run one delivery (or it failed): its bytes leave the view's
// queue, and what waited for a free call goes.
void finish_delivery(std::unique_ptr<InFlight> f) {
  auto v = f->view.lock();
  if (!v) return;
  bool more = false;
  bool opened = false;
  {
    std::lock_guard lk(v->mu);
    if (v->document != f->document) return;
    const bool full = queue_full(*v);
    v->inflight_bytes -= std::min(v->inflight_bytes, f->bytes);
    opened = full && !queue_full(*v);
    if (--*f->round_left == 0 && v->inflight_calls > 0) --v->inflight_calls;
    // What queued up while the page was busy goes now, in one call.
    if (!v->pending.empty() && !v->flush_scheduled && v->inflight_calls < kDeliveryCallsInFlight)
      more = v->flush_scheduled = true;
  }
  // One sender is woken here; it wakes the next while room lasts (await_room),
  // so the main thread pays for one wake-up, not one per waiting tab.
  if (opened) v->room.notify_one();
  if (more) deliver_pending(v);
}

void delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InFlight> f(static_cast<InFlight*>(data));
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
    g_object_unref(value);
  finish_delivery(std::move(f));
}

void delivered_message(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InFlight> f(static_cast<InFlight*>(data));
  // Answered (or its process is gone): the module has handed the events to
  // the page, their bytes copied out of the ring.
  f->pieces.clear();
  GError* error = nullptr;
  if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(reply);
  if (error) {
    zlog::warn(kLogTarget, "events did not reach the page: {}", error->message);
    g_error_free(error);
  }
  finish_delivery(std::move(f));
}

#ifdef ZK_TEST_BUILD
std::atomic<uint64_t> g_batches_by_module{0};
std::atomic<uint64_t> g_batches_by_script{0};
#endif

// Hands a run of text events to the page, a message or call per batch.
void send_text_run(const std::shared_ptr<View>& v, uint64_t document,
                   const std::vector<std::pair<uint64_t, std::string>>& run, bool by_module, size_t& handed,
                   const std::shared_ptr<int>& round) {
  // Each batch goes as data, never as script source: to the web process's
  // module as a message, which hands it to the page; without the module,
  // as the argument of one constant function that the engine compiles once
  // (a script per batch left its text and code behind). The message spares
  // this process a script engine of its own, which the answer of every
  // call would otherwise need.
  for (auto& text : delivery_batches(run)) {
    handed += text.size();
    ++*round;
    const size_t size = text.size();
    // The variant takes the batch's own bytes (with the string's closing
    // NUL, which a string variant's data ends in) instead of a copy of up
    // to a MiB per call; it still checks them when they are read.
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariant* batch = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE);
    g_bytes_unref(bytes);
    text = std::string();
    if (by_module) {
#ifdef ZK_TEST_BUILD
      g_batches_by_module.fetch_add(1);
#endif
      webkit_web_view_send_message_to_page(v->webview, webkit_user_message_new(kTextMessageName, batch), nullptr,
                                           delivered_message, new InFlight{v, document, size, round, {}});
      continue;
    }
#ifdef ZK_TEST_BUILD
    g_batches_by_script.fetch_add(1);
#endif
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "batch", batch);
    // Held here and let go after the call: the call reads the arguments
    // without taking the floating reference.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(v->webview, delivery_function(), -1, arguments, nullptr, nullptr,
                                                   nullptr, delivered, new InFlight{v, document, size, round, {}});
    g_variant_unref(arguments);
  }
}

// Hands a run of events with bytes to the page's event module, one message
// per kBytesMessageTarget or so. Their senders wrote most of them into the
// view's ring already; the message names those pieces. The others are
// copied into one piece of the ring here where they fit, else carried in the
// message. A message takes events of one kind only.
void send_bytes_run(const std::shared_ptr<View>& v, uint64_t document, std::vector<PendingMessage>& run,
                    const std::shared_ptr<EventRing>& ring, size_t& handed, const std::shared_ptr<int>& round) {
  auto in_ring = [&](const PendingMessage& m) { return ring && m.piece.ring() == ring.get(); };
  size_t at = 0;
  while (at < run.size()) {
    const bool placed = in_ring(run[at]);
    size_t total = 0;
    size_t end = at;
    for (; end < run.size() && (end == at || total + run[end].byte_count() <= kBytesMessageTarget); ++end) {
      if (end > at && in_ring(run[end]) != placed) break;
      total += run[end].byte_count();
    }
    std::string header = "[";
    size_t offset = 0;
    for (size_t k = at; k < end; ++k) {
      auto& m = run[k];
      if (k > at) header += ',';
      header += fmt::format("[{},{},", m.callback, m.message);
      append_json(header, Json(m.field));
      header += fmt::format(",{},{}]", offset, m.byte_count());
      offset += m.byte_count();
    }
    header += ']';
    const size_t size = header.size() + total;
    handed += size;
    ++*round;
    auto* flight = new InFlight{v, document, size, round, {}};
    // (offset, length) of each piece, in order.
    std::vector<guint64> places;
    std::optional<size_t> place;
    if (placed) {
      for (size_t k = at; k < end; ++k) {
        places.push_back(run[k].piece.at());
        places.push_back(run[k].piece.size());
        flight->pieces.push_back(std::move(run[k].piece));
      }
    } else if ((place = ring && total > 0 ? ring->take(total) : std::nullopt)) {
      char* to = ring->base + *place;
      for (size_t k = at; k < end; ++k) {
        const std::string_view bytes = run[k].byte_view();
        if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
        to += bytes.size();
        run[k].drop_bytes();
      }
      places = {*place, total};
      flight->pieces.emplace_back(ring, *place, total);
    }
    WebKitUserMessage* message = nullptr;
    if (!places.empty()) {
      GVariant* where = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, places.data(), places.size(), sizeof(guint64));
      message = webkit_user_message_new(kBytesInRingName, g_variant_new("(s@at)", header.c_str(), where));
    } else {
      auto* owned = new std::string();
      owned->reserve(total);
      for (size_t k = at; k < end; ++k) {
        owned->append(run[k].byte_view());
        run[k].drop_bytes();
      }
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
      g_bytes_unref(bytes);
      message = webkit_user_message_new(kBytesMessageName, g_variant_new("(s@ay)", header.c_str(), data));
    }
    at = end;
    webkit_web_view_send_message_to_page(v->webview, message, nullptr, delivered_message, flight);
  }
}

// Main thread: hands everything queued for the view to its page, in order,
// a run of text events or of events with bytes at a time, as messages to the
// web process's module (text events as script calls where it is not there).
void deliver_pending(const std::shared_ptr<View>& v) {
  std::vector<PendingMessage> batch;
  uint64_t document = 0;
  bool takes_bytes = false;
  bool was_full = false;
  std::shared_ptr<EventRing> ring;
  {
    std::lock_guard lk(v->mu);
    was_full = queue_full(*v);
    batch.swap(v->pending);
    v->flush_scheduled = false;
    v->pending_bytes = 0;
    document = v->document;
    takes_bytes = v->takes_bytes;
    ring = v->ring;
  }
  size_t handed = 0;
  auto round = std::make_shared<int>(0);
  // The answers come back on this thread later, so counting after the
  // calls misses none.
  if (v->webview && !batch.empty()) {
    size_t i = 0;
    while (i < batch.size()) {
      size_t j = i;
      while (j < batch.size() && batch[j].has_bytes == batch[i].has_bytes) ++j;
      if (!batch[i].has_bytes) {
        std::vector<std::pair<uint64_t, std::string>> run;
        run.reserve(j - i);
        for (size_t k = i; k < j; ++k) run.emplace_back(batch[k].callback, std::move(batch[k].message));
        send_text_run(v, document, run, takes_bytes, handed, round);
      } else if (takes_bytes) {
        std::vector<PendingMessage> run(std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i)),
                                        std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(j)));
        send_bytes_run(v, document, run, ring, handed, round);
      } else {
        // Only a page whose process ended since they were queued: its
        // document, and every event queued for it, is gone.
        zlog::warn(kLogTarget, "{} events with bytes dropped: the page's process ended", j - i);
      }
      i = j;
    }
  }
  bool opened = false;
  {
    std::lock_guard lk(v->mu);
    if (v->document == document) {
      v->inflight_bytes += handed;
      if (*round > 0) ++v->inflight_calls;
    }
    // The queue's bytes became bytes in flight: room opens only where fewer
    // were handed than queued, or the document went with them.
    opened = was_full && !queue_full(*v);
  }
  if (opened) v->room.notify_one();
}

}  // namespace

#ifdef ZK_TEST_BUILD
EventBatchWays event_batch_ways() { return {g_batches_by_module.load(), g_batches_by_script.load()}; }
#endif

namespace {

void enqueue_message(GtkHost::Impl* impl, const std::shared_ptr<View>& v, PendingMessage message) {
  bool schedule = false;
  {
    std::lock_guard lk(v->mu);
    if (!v->alive) return;
    v->pending_bytes += message.message.size() + message.byte_count();
    v->pending.push_back(std::move(message));
    // With the page's calls all busy, the one that finishes next takes this
    // message along (delivered); a lone message goes at once.
    if (!v->flush_scheduled && v->inflight_calls < kDeliveryCallsInFlight) schedule = v->flush_scheduled = true;
  }
  if (!schedule) return;
  std::weak_ptr<View> weak = v;
  impl->post([weak] {
    if (auto v = weak.lock()) deliver_pending(v);
  });
}

}  // namespace

void GtkHost::Impl::enqueue(const std::shared_ptr<View>& v, uint64_t callback, std::string message) {
  enqueue_message(this, v, PendingMessage{callback, std::move(message), {}, {}, false, {}});
}

void GtkHost::Impl::enqueue_bytes(const std::shared_ptr<View>& v, PendingMessage message) {
  enqueue_message(this, v, std::move(message));
}

void GtkHost::Impl::await_room(const std::shared_ptr<View>& v, std::chrono::steady_clock::duration patience) {
  std::unique_lock lk(v->mu);
  const uint64_t document = v->document;
  v->room.wait_for(lk, patience, [&] {
    return !v->alive || v->document != document || !queue_full(*v);
  });
  // Room opened with one wake-up: pass it on to the next sender waiting,
  // whose bytes fit as well until the queue is full again.
  if (v->alive && !queue_full(*v)) v->room.notify_one();
}

bool GtkHost::plugin_command(App& app, InvokeCall& call, const Json& args) {
  auto it = impl_->plugin_commands.find(call.cmd);
  if (it == impl_->plugin_commands.end()) return false;
  auto* handle = dynamic_cast<ViewHandle*>(call.webview.get());
  if (!handle) {
    call.resolver.reject(fmt::format("Command {} not found", call.cmd));
    return true;
  }
  it->second(app, handle->view(), args, call.resolver);
  return true;
}

}  // namespace fw::gtk

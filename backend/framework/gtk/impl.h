// Internals of the GTK host shared by its source files. Everything marked
// "main thread" is touched only there; the rest is guarded by the named lock.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/desktop.h"
#include "framework/desktop_shell.h"
#include "framework/page_protocol.h"
#include "framework/ring_space.h"
#include "framework/gtk/host.h"

namespace fw::gtk {

inline constexpr const char* kLogTarget = "zeb_korvane_desktop_lib::desktop";

// Memory shared with a view's web process (its event module maps it to read):
// the bytes of events on their way to the page, in pieces given back when the
// page has taken them. Touched pages are reused from one message to the next,
// where a message that carries its bytes costs fresh shared memory each time.
// Senders write their events' bytes here on their own threads; the main
// thread only names the pieces to the page.
struct EventRing {
  explicit EventRing(size_t size) : space_(size) {}
  ~EventRing();
  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;
  // A ring of `size` bytes; null when the system gives none.
  static std::shared_ptr<EventRing> create(size_t size);

  size_t size() const { return space_.size(); }
  std::optional<size_t> take(size_t len) {
    std::lock_guard lk(mu_);
    return space_.take(len);
  }
  void give_back(size_t at) {
    std::lock_guard lk(mu_);
    space_.give_back(at);
  }

  int fd = -1;
  char* base = nullptr;

 private:
  std::mutex mu_;
  RingSpace space_;  // guarded by mu_
};

// Bytes written into a ring, given back when the piece goes (a dropped
// event, or a message the page has answered).
class RingPiece {
 public:
  RingPiece() = default;
  RingPiece(std::shared_ptr<EventRing> ring, size_t at, size_t size)
      : ring_(std::move(ring)), at_(at), size_(size) {}
  RingPiece(RingPiece&& o) noexcept : ring_(std::move(o.ring_)), at_(o.at_), size_(o.size_) { o.ring_.reset(); }
  RingPiece& operator=(RingPiece&& o) noexcept {
    if (this != &o) {
      release();
      ring_ = std::move(o.ring_);
      o.ring_.reset();
      at_ = o.at_;
      size_ = o.size_;
    }
    return *this;
  }
  ~RingPiece() { release(); }

  const EventRing* ring() const { return ring_.get(); }
  size_t at() const { return at_; }
  size_t size() const { return ring_ ? size_ : 0; }
  std::string_view bytes() const { return ring_ ? std::string_view(ring_->base + at_, size_) : std::string_view(); }

 private:
  void release() {
    if (ring_) ring_->give_back(at_);
    ring_.reset();
  }
  std::shared_ptr<EventRing> ring_;
  size_t at_ = 0;
  size_t size_ = 0;
};

// One window with its web view (one web view per window).
// An event for the page waiting for its turn: the message's JSON text, and
// for an event with raw bytes, the payload field they fill and the bytes:
// in the view's ring when its sender found room there, else in `bytes`.
struct PendingMessage {
  uint64_t callback = 0;
  std::string message;
  std::string field;
  std::string bytes;
  bool has_bytes = false;
  RingPiece piece;

  size_t byte_count() const { return bytes.size() + piece.size(); }
  std::string_view byte_view() const { return piece.ring() ? piece.bytes() : std::string_view(bytes); }
  // Once the bytes are copied on: their memory (or ring space) goes.
  void drop_bytes() {
    std::string().swap(bytes);
    piece = RingPiece();
  }
};

struct View {
  std::string label;
  GtkWidget* window = nullptr;       // main thread; null once destroyed
  WebKitWebView* webview = nullptr;  // main thread; null once destroyed
  bool provisional = false;          // main thread: a main-frame load has started, not yet committed
  bool first_load_logged = false;    // main thread
  int crashes = 0;                   // main thread: web process crashes in the current minute
  std::chrono::steady_clock::time_point crash_window;
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;  // main thread
  bool external_page = false;                                 // set at creation: no bridge
  std::function<bool(const std::string&)> on_navigation;      // main thread; may be empty
  std::function<void()> on_close_requested;                   // main thread; may be empty
  std::string load_failed_text;                               // set at creation; empty: WebKit's page

  mutable std::mutex mu;  // guards the fields below
  std::string committed_uri;  // the document that can be calling us
  bool alive = true;
  std::shared_ptr<PageListeners> listeners = std::make_shared<PageListeners>();
  std::vector<PendingMessage> pending;
  // The page's process has the event module (it said so when its page was
  // made): events go to it as messages, raw bytes and all. Until then, and
  // after the process ends, they go as text in script calls.
  bool takes_bytes = false;
  // Where those bytes go when they fit; null without one (they go in the
  // message then).
  std::shared_ptr<EventRing> ring;
  bool flush_scheduled = false;
  // Bytes queued here plus bytes of scripts handed to the page that it has
  // not finished running; a streaming sender waits while they pass
  // kViewQueueLimit (fw::delivery::await_room).
  size_t pending_bytes = 0;
  size_t inflight_bytes = 0;
  // Delivery rounds handed to the page that it has not finished running (a
  // round is everything queued when it went: calls of text events and
  // messages of events with bytes). While kDeliveryCallsInFlight are, new
  // messages wait in `pending` and go together in the next round once one
  // finishes: a busy stream then crosses into the page in a few large calls
  // instead of one per event (each call costs the page a message of its own
  // and the host a shared-memory copy).
  int inflight_calls = 0;
  uint64_t document = 0;  // advanced when a new document commits
  std::condition_variable room;
};

inline constexpr int kDeliveryCallsInFlight = 2;
// Bytes of one message of raw event bytes: a busy stream's events cross in
// few messages, and each stays small enough to be copied without stalls.
inline constexpr size_t kBytesMessageTarget = 256 * 1024;
// Events with fewer bytes go as text: a typed key's echo reached the page
// sooner that way than in a message of bytes (measured while text events
// still went as script calls; they now go as messages too, and the echo's
// time did not change).
inline constexpr size_t kBytesMessageMinimum = 16 * 1024;
// A view's shared ring: what the page may hold undelivered (kViewQueueLimit)
// with room to spare for senders that pass the limit's check together.
inline constexpr size_t kEventRingBytes = 16 * 1024 * 1024;
// How much undelivered event text one view may hold before senders wait.
inline constexpr size_t kViewQueueLimit = 8 * 1024 * 1024;
// Senders wait while this holds (with the view's lock held). Waking them
// only when it stops holding spares the page's many senders (a busy tab's
// emitter each) a wake-up per delivery that finds no room anyway.
inline bool queue_full(const View& v) { return v.pending_bytes + v.inflight_bytes >= kViewQueueLimit; }
// A page that runs nothing for this long no longer holds senders back.
inline constexpr std::chrono::seconds kViewQueuePatience{5};

// The back end's handle of a view: label and the committed URL, readable
// from any thread.
class ViewHandle : public Webview {
 public:
  explicit ViewHandle(std::shared_ptr<View> v) : v_(std::move(v)) {}
  std::string label() const override { return v_->label; }
  Result<std::string> url() const override;
  std::shared_ptr<PageListeners> listeners() const override;
  const std::shared_ptr<View>& view() const { return v_; }

 private:
  std::shared_ptr<View> v_;
};

// A command of a plugin ("plugin:<name>|<cmd>"), run on the main thread after
// the capability check.
using PluginCommand = std::function<void(App&, const std::shared_ptr<View>&, const Json& args, const Resolver&)>;

class SingleInstance;

struct GtkHost::Impl {
  App* app = nullptr;
  std::vector<std::string> argv;        // for a restart; deep links left out
  std::vector<std::string> start_urls;  // deep links given at start
  bool automation = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  WebKitWebContext* context = nullptr;  // main thread
  WebKitWebsiteDataManager* data_manager = nullptr;

  std::mutex views_mu;
  std::map<std::string, std::shared_ptr<View>> views;

  std::atomic<uint64_t> next_event_id{1};
  std::atomic<bool> exiting{false};

  std::map<std::string, SchemeHandler> host_schemes;  // added before start
  std::vector<std::string> own_schemes;                // every scheme but the content one: local for the ACL
  std::map<std::string, PluginCommand> plugin_commands;  // main thread after start

  std::shared_ptr<desktop::DeepLinks> deep_links = std::make_shared<desktop::DeepLinks>();
  std::unique_ptr<SingleInstance> instance;

  // ---- host.cpp
  void post(std::function<void()> fn);
  // Runs fn on the main thread and waits for it (inline when already there).
  template <class F>
  auto on_main(F fn) -> decltype(fn());
  std::shared_ptr<View> find(const std::string& label);
  std::shared_ptr<View> find(WebKitWebView* wv);
  std::vector<std::shared_ptr<View>> all_views();
  void begin_exit(int code, bool restart);
  void deliver_deep_links(const std::vector<std::string>& urls);

  // ---- window.cpp
  Status create_window(const desktop::WindowOptions& opts, bool main_window);
  void window_destroyed(const std::shared_ptr<View>& v);
  void dispatch_window_event(desktop::WindowEvent& ev);
  void request_close(const std::shared_ptr<View>& v);
  std::shared_ptr<desktop::Windows> windows_service();

  // ---- bridge.cpp
  void attach_bridge(const std::shared_ptr<View>& v, WebKitUserContentManager* ucm);
  void handle_page_call(const std::shared_ptr<View>& v, const Json& message, Resolver resolver);
  void enqueue(const std::shared_ptr<View>& v, uint64_t callback, std::string message);
  void enqueue_bytes(const std::shared_ptr<View>& v, PendingMessage message);
  // Waits while the view holds more undelivered event text than it may, at
  // most `patience`.
  static void await_room(const std::shared_ptr<View>& v,
                         std::chrono::steady_clock::duration patience = kViewQueuePatience);
  void page_committed(const std::shared_ptr<View>& v, const std::string& uri);

  // ---- menubar.cpp
  // The content of the main window with the app's menu bar above it (the
  // content alone when the app gives no menu bar).
  GtkWidget* with_menu_bar(const std::shared_ptr<View>& v, GtkWidget* content);

  // ---- screens.cpp
  std::shared_ptr<desktop::Screens> screens_service();

  // ---- schemes.cpp
  void register_schemes();

  // ---- automation.cpp
  void enable_automation();
};

template <class F>
auto GtkHost::Impl::on_main(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (is_main_thread()) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto fut = done->get_future();
  post([done, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      done->set_value();
    } else {
      done->set_value(fn());
    }
  });
  return fut.get();
}

// The main window label and the window event handler (if the app set one).
const char* main_label();

// What the application gave the host when it was created; set once, before
// any window exists.
const AppInfo& app_info();

// A session bus is there to use (instance.cpp): GLib is never left to
// autolaunch one.
bool session_bus_reachable();

// Desktop services put into the app's registry at start (tray.cpp, badge.cpp).
std::shared_ptr<desktop::Trays> make_trays(GtkHost::Impl* impl);
std::shared_ptr<desktop::Badge> make_badge(GtkHost::Impl* impl);
// "application://<desktop file id>", the launcher entry the badge names.
std::string launcher_app_uri();

// Same scheme, host and port: the only way a document's URL changes without
// a new document (history.pushState and fragments).
bool same_site(const std::string& a, const std::string& b);

}  // namespace fw::gtk

// The page-call protocol of the command edge, free of toolkit types: the
// internals script, the call and answer formats, event listeners and the
// scripts that deliver callbacks. A host's bridge (framework/gtk/bridge.cpp)
// only moves these texts in and out of its web view.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ipc.h"
#include "framework/json.h"
#include "framework/page_call_names.h"
#include "framework/result.h"

namespace fw {

// Injected at document start into the top frame of every page: defines
// window.__ZEB_INTERNALS__ {invoke, transformCallback, unregisterCallback}.
const std::string& internals_script();

// How deep a message may nest. Copying, comparing and writing a value recurse
// once per level, so a page cannot be allowed to choose the depth.
inline constexpr size_t kMaxMessageDepth = 512;

// Parses the JSON text of a message (a page call, a harness line) after
// checking its nesting depth, without recursion. Failures:
// "invalid IPC message: nested deeper than 512 levels",
// "invalid IPC message: not JSON".
Result<Json> parse_message(std::string_view text);

// One call as the page posts it: {cmd, args?} or {cmd, bytes:[..]}.
struct PageCall {
  std::string cmd;
  Payload payload = Json::object();
};
Result<PageCall> parse_page_call(const Json& message);

// The answer the page's promise resolves with; the internals script turns
// {"err":..} into a rejection with that value unchanged.
Json reply_envelope(bool ok, const Json& value);

// Event names: letters, digits, '-', '/', ':' and '_' (as "deep-link://new-url").
bool valid_event_name(std::string_view name);

// The event listeners of one page. Ids come from the caller so they stay
// unique across pages and reloads.
class Listeners {
 public:
  struct Listener {
    std::string event;
    uint64_t handler = 0;  // the page's callback id
  };
  // "plugin:event|listen" {event, target:{kind:"Any"}, handler} → the event id.
  Result<uint64_t> listen(const Json& args, uint64_t new_id);
  // "plugin:event|unlisten" {event, eventId}; an unknown id is not an error.
  Status unlisten(const Json& args);
  // (event id, callback id) of every listener of `event`, in order of listening.
  std::vector<std::pair<uint64_t, uint64_t>> of(std::string_view event) const;
  void clear() { by_id_.clear(); }
  size_t size() const { return by_id_.size(); }

 private:
  std::map<uint64_t, Listener> by_id_;
};

// The listeners of the document a view shows now, shared by the view (which
// delivers events) and the edge (which runs listen and unlisten). Any thread.
class PageListeners {
 public:
  Result<uint64_t> listen(const Json& args, uint64_t new_id) {
    std::lock_guard lk(mu_);
    return listeners_.listen(args, new_id);
  }
  Status unlisten(const Json& args) {
    std::lock_guard lk(mu_);
    return listeners_.unlisten(args);
  }
  std::vector<std::pair<uint64_t, uint64_t>> of(std::string_view event) const {
    std::lock_guard lk(mu_);
    return listeners_.of(event);
  }
  // A new document: the old one's listeners are gone with it.
  void clear() {
    std::lock_guard lk(mu_);
    listeners_.clear();
  }

 private:
  mutable std::mutex mu_;
  Listeners listeners_;
};

// The message a listener's callback receives: {event, id, payload}.
std::string event_message(const std::string& event, uint64_t id, const std::string& payload_json);

// JSON arrays of [callback id, message] that hand the pairs to the page in
// order, several per array, each at most about `max_bytes` long (a single
// larger message gets an array of its own). Each goes to the page as data,
// not script source (through the web process's module, or as the argument
// of delivery_function): the engine neither compiles nor keeps the text of
// each one.
std::vector<std::string> delivery_batches(const std::vector<std::pair<uint64_t, std::string>>& batch,
                                          size_t max_bytes = 1u << 20);

// The body of the function that hands one delivery batch (its argument
// `batch`, a JSON array text) to the page's callbacks.
const char* delivery_function();

// JSON text of a value that never fails on invalid UTF-8.
std::string to_json_text(const Json& v);

}  // namespace fw

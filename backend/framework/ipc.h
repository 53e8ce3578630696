// What crosses between the front end and the back end: calls with a resolver
// that answers exactly once, and ordered channels.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace fw {

class PageListeners;

// A web view as the back end sees it: its window label and current URL.
class Webview {
 public:
  virtual ~Webview() = default;
  virtual std::string label() const = 0;
  // The URL the view shows now; a failure text when it cannot be read.
  virtual Result<std::string> url() const = 0;
  // The event listeners of the document it shows; none where the host
  // delivers no events to pages.
  virtual std::shared_ptr<PageListeners> listeners() const { return nullptr; }
};

// Answers a call exactly once. Copies share one answer; the first answer
// wins, later ones are ignored. A call whose every copy is dropped without an
// answer fails with kDroppedText so the front end's promise never hangs.
class Resolver {
 public:
  using Deliver = std::function<void(bool ok, const Json& value)>;
  inline static const char* kDroppedText = "command ended without an answer";

  Resolver() = default;
  explicit Resolver(Deliver deliver);
  void resolve(const Json& value) const;
  void reject(const std::string& message) const;
  // Result<Json> in, answer out.
  void answer(const Result<Json>& r) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// Payload of a call: normally a JSON object, sometimes raw bytes.
using Payload = std::variant<Json, std::vector<uint8_t>>;

struct InvokeCall {
  std::string cmd;
  Payload payload = Json::object();
  std::shared_ptr<Webview> webview;
  Resolver resolver;
};

// An ordered channel: each message goes out as {index, message}; the end
// marker {index, end:true} carries the number of data messages. The front end
// reorders by index. The end marker is sent by close() or by the destructor of
// the last copy. A host's sender answers false when the frame could not be
// handed to the page (the view is gone, or the host refuses it).
class Channel {
 public:
  using Send = std::function<bool(const Json& frame)>;
  Channel(uint64_t id, Send send);
  uint64_t id() const;
  // False when the channel is closed or the host refused the frame.
  bool send(const Json& message) const;
  void close() const;
  bool closed() const;

  // "__CHANNEL__:<id>" → id.
  static std::optional<uint64_t> parse_ref(const Json& value);

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

}  // namespace fw

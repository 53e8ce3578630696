/*
 * Delivers call answers and channel frames through callbacks given at construction. Resolver and
 * Channel are thin handles whose copies share one heap state, so an answer or a close made through
 * one copy holds for the others. When the last copy goes, the destructor of that state sends what
 * is still owed: a failure answer or the end marker.
 */
#include "framework/ipc.h"

namespace fw {

struct Resolver::Shared {
  Deliver deliver;
  std::atomic<bool> done{false};
  ~Shared() {
    if (!done.exchange(true) && deliver) deliver(false, Json(kDroppedText));
  }
};

Resolver::Resolver(Deliver deliver) : s_(std::make_shared<Shared>()) { s_->deliver = std::move(deliver); }

void Resolver::resolve(const Json& value) const {
  if (s_ && !s_->done.exchange(true) && s_->deliver) s_->deliver(true, value);
}

void Resolver::reject(const std::string& message) const {
  if (s_ && !s_->done.exchange(true) && s_->deliver) s_->deliver(false, Json(message));
}

void Resolver::answer(const Result<Json>& r) const {
  if (r.ok()) resolve(r.value());
  else reject(r.error());
}

bool Resolver::answered() const { return s_ && s_->done.load(); }

struct Channel::Shared {
  uint64_t id;
  Send send;
  std::mutex mu;
  uint64_t next = 0;
  bool closed = false;
  ~Shared() {
    std::lock_guard lk(mu);
    if (!closed && send) send(Json{{"index", next}, {"end", true}});
  }
};

Channel::Channel(uint64_t id, Send send) : s_(std::make_shared<Shared>()) {
  s_->id = id;
  s_->send = std::move(send);
}

uint64_t Channel::id() const { return s_->id; }

bool Channel::send(const Json& message) const {
  // The sender runs with mu held, and std::mutex is not recursive, so it must not call back into
  // this channel.
  std::lock_guard lk(s_->mu);
  if (s_->closed) return false;
  // The index is taken and the frame handed over under one lock, so frames
  // leave in index order.
  return s_->send(Json{{"index", s_->next++}, {"message", message}});
}

void Channel::close() const {
  std::lock_guard lk(s_->mu);
  if (s_->closed) return;
  s_->closed = true;
  // next is not advanced here: after messages 0, 1 and 2 the marker carries 3.
  s_->send(Json{{"index", s_->next}, {"end", true}});
}

bool Channel::closed() const {
  std::lock_guard lk(s_->mu);
  return s_->closed;
}

std::optional<uint64_t> Channel::parse_ref(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  static const std::string prefix = "__CHANNEL__:";
  if (s.rfind(prefix, 0) != 0 || s.size() == prefix.size()) return std::nullopt;
  uint64_t id = 0;
  for (size_t i = prefix.size(); i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(s[i] - '0');
    // Tested before multiplying, so id cannot wrap: after 1844674407370955161 a digit 5 still fits
    // and gives UINT64_MAX, while a 6 is refused.
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

}  // namespace fw

/*
 * Pairs each queued request with the connection that waits for its answer. The socket side calls
 * add_pending, then enqueue, waits on the slot and calls finish; the web view side calls take,
 * then respond. Registering has to come before enqueue, because respond drops an answer whose id
 * is not in the table.
 */
#include "control/control_state.h"

#include <algorithm>

namespace control {

bool ReplySlot::offer(fw::Json value) {
  {
    std::lock_guard lk(mu_);
    if (value_) return false;
    value_ = std::move(value);
  }
  cv_.notify_all();
  return true;
}

std::optional<fw::Json> ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, deadline, [this] { return value_.has_value(); });
  if (!value_) return std::nullopt;
  // Moving the answer out leaves value_ engaged, so a later offer is still refused and the answer
  // can be fetched only once.
  return std::move(value_);
}

fw::Result<std::shared_ptr<ReplySlot>> ControlState::add_pending(const std::string& id) {
  auto g = pending.lock();
  if (!g) return fw::err("중복 id");
  auto [it, inserted] = (*g)->try_emplace(id, nullptr);
  if (!inserted) return fw::err("중복 id");
  it->second = std::make_shared<ReplySlot>();
  return it->second;
}

uint64_t ControlState::enqueue(const std::string& id, const std::string& method, fw::Json params) {
  // The number is drawn before the queue is locked, so with concurrent callers queue order may
  // differ from number order; seq serves only as an identity.
  uint64_t seq = next_seq++;
  fw::Json req = fw::Json::object();
  req["id"] = id;
  req["method"] = method;
  req["params"] = std::move(params);
  auto g = queue.lock();
  if (g) (*g)->push_back({seq, std::move(req)});
  return seq;
}

void ControlState::finish(const std::string& id, const std::shared_ptr<ReplySlot>& slot, uint64_t seq,
                          bool timed_out) {
  {
    auto p = pending.lock_ignore_poison();
    // When respond has already erased this entry and another connection has registered the same id
    // since, the slot pointers differ and the newer entry stays.
    if (auto it = p->find(id); it != p->end() && it->second == slot) p->erase(it);
  }
  if (!timed_out) return;
  auto q = queue.lock_ignore_poison();
  q->erase(std::remove_if(q->begin(), q->end(), [&](const Queued& r) { return r.seq == seq; }), q->end());
}

fw::Result<fw::Json> ControlState::take() {
  std::vector<Queued> taken;
  {
    auto g = queue.lock();
    if (!g) return fw::err(g.error());
    taken.swap(**g);
  }
  fw::Json out = fw::Json::array();
  for (auto& r : taken) out.push_back(std::move(r.request));
  return out;
}

fw::Status ControlState::respond(const std::string& id, fw::Json response) {
  std::shared_ptr<ReplySlot> slot;
  {
    auto g = pending.lock();
    if (!g) return fw::err(g.error());
    auto it = (*g)->find(id);
    if (it == (*g)->end()) return {};
    slot = std::move(it->second);
    (*g)->erase(it);
  }
  // Offered after the table's lock is released; never blocks.
  slot->offer(std::move(response));
  return {};
}

}  // namespace control

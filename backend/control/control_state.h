// The control socket's request queue: requests wait in `queue` until the web
// view takes them, and each connection waits on its own reply slot in
// `pending` until the web view answers. The two locks are never held at
// once, so a command of the web view never waits for a socket thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"
#include "framework/result.h"

namespace control {

// A channel of capacity one: the first offer is kept, later ones are
// dropped; offering never blocks.
class ReplySlot {
 public:
  // False when an answer is already there.
  bool offer(fw::Json value);
  // The answer, or nothing when none came before `deadline`.
  std::optional<fw::Json> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<fw::Json> value_;
};

struct ControlState {
  std::atomic<uint64_t> next_seq{1};
  fw::Mutex<std::unordered_map<std::string, std::shared_ptr<ReplySlot>>> pending;
  // Each queued request carries a number of its own, so that a withdrawn
  // request never takes a later request under the same id with it.
  struct Queued {
    uint64_t seq;
    fw::Json request;
  };
  fw::Mutex<std::vector<Queued>> queue;

  // The socket side: registers `id` as waiting. Fails with "중복 id" when
  // that id already waits (or the table's lock is poisoned).
  fw::Result<std::shared_ptr<ReplySlot>> add_pending(const std::string& id);
  // Appends {id, method, params} to the queue (skipped when its lock is
  // poisoned); the request's number in the queue.
  uint64_t enqueue(const std::string& id, const std::string& method, fw::Json params);
  // After the wait: the id stops waiting (unless the entry is already
  // another connection's); on a time-out the request also leaves the queue
  // so that a late take does not perform it.
  void finish(const std::string& id, const std::shared_ptr<ReplySlot>& slot, uint64_t seq, bool timed_out);

  // control_take: the whole queue in arrival order, leaving it empty.
  fw::Result<fw::Json> take();
  // control_respond: hands `response` to the connection waiting under `id`;
  // an unknown id changes nothing.
  fw::Status respond(const std::string& id, fw::Json response);
};

}  // namespace control

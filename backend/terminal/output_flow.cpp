#include "terminal/output_flow.h"

namespace terminal {

void OutputFlow::sent(uint64_t seq, size_t bytes) {
  std::lock_guard lk(mu_);
  sent_total_ += bytes;
  outstanding_.emplace_back(seq, sent_total_);
}

void OutputFlow::acked(uint64_t seq) {
  {
    std::lock_guard lk(mu_);
    armed_ = true;
    ++acks_;
    // Seqs only grow, so everything up to `seq` sits at the front. A batch
    // sent with seq 0 (scrollback unusable) goes with the next acknowledgement.
    while (!outstanding_.empty() && outstanding_.front().first <= seq) {
      acked_total_ = outstanding_.front().second;
      outstanding_.pop_front();
    }
  }
  room_.notify_all();
}

void OutputFlow::rejoin() {
  {
    std::lock_guard lk(mu_);
    outstanding_.clear();
    acked_total_ = sent_total_;
  }
  room_.notify_all();
}

void OutputFlow::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  room_.notify_all();
}

bool OutputFlow::wait_for_room() {
  std::unique_lock lk(mu_);
  if (closed_ || !armed_ || unacked_locked() <= marks_.high) return false;
  for (;;) {
    uint64_t acks_before = acks_;
    bool moved = room_.wait_for(lk, marks_.patience, [&] {
      return closed_ || unacked_locked() <= marks_.low || acks_ != acks_before;
    });
    if (closed_ || unacked_locked() <= marks_.low) return true;
    if (!moved) {
      // Nobody acknowledged for a whole patience: the page is gone.
      outstanding_.clear();
      acked_total_ = sent_total_;
      armed_ = false;
      return true;
    }
  }
}

size_t OutputFlow::unacked() const {
  std::lock_guard lk(mu_);
  return unacked_locked();
}

bool OutputFlow::armed() const {
  std::lock_guard lk(mu_);
  return armed_;
}

}  // namespace terminal

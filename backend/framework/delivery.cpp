/*
 * Keeps one process-wide callback in an atomic; senders load it once, and null means no wait.
 */
#include "framework/delivery.h"

#include <atomic>

namespace fw::delivery {
namespace {
std::atomic<RoomWaiter> g_waiter{nullptr};
}  // namespace

void set_room_waiter(RoomWaiter waiter) { g_waiter.store(waiter); }

void await_room() {
  if (RoomWaiter w = g_waiter.load()) w();
}

}  // namespace fw::delivery

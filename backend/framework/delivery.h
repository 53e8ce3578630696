// Back-pressure for threads that stream events to the pages (terminal
// output): such a sender calls await_room() before each event. The window
// host installs the wait, which holds the sender while a page has more
// undelivered events than it may, so that a slow page slows the sender
// instead of growing a queue. Without a window host it returns at once.
#pragma once

namespace fw::delivery {

using RoomWaiter = void (*)();

// Installed once by the window host; the waiter must return at once on the
// main thread (which is what delivers).
void set_room_waiter(RoomWaiter waiter);
void await_room();

}  // namespace fw::delivery

// The quit handshake with the page: quitting from the application's own
// controls (the menu's Quit and Close Window, the main window's close button)
// asks the page first, and goes ahead by itself when the page does not answer
// within two seconds.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/app.h"

namespace quit_guard {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::quit_guard";
inline constexpr const char* kEvent = "quit-request";
inline constexpr std::chrono::milliseconds kWatchdogDelay{2000};

// Request n has token n; it counts as acknowledged once acked >= n.
struct QuitGate {
  std::atomic<uint64_t> requested{0};
  std::atomic<uint64_t> acked{0};
};

// Asks the page ("quit-request", no payload) and starts a watchdog that
// exits the application with code 0 unless the page acknowledges in time.
// `delay` is shortened by tests only.
void request(fw::App& app, std::chrono::milliseconds delay = kWatchdogDelay);

// The watchdog thread's body.
void watchdog(fw::App& app, std::shared_ptr<QuitGate> gate, uint64_t token, std::chrono::milliseconds delay);

// quit_ack and quit_app.
void register_commands();

}  // namespace quit_guard

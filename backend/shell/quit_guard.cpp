/*
 * Asks the page before quitting and exits anyway when no answer comes. A request takes the next
 * number from the shared QuitGate, emits the event and starts a watchdog thread; quit_ack raises
 * the acknowledged count, which the watchdog compares with its number after sleeping.
 */
#include "shell/quit_guard.h"

#include <thread>

#include "framework/log.h"
#include "framework/pool.h"
#include "framework/command.h"

namespace quit_guard {
namespace {

// Whole seconds are written as such: 2000 ms gives "2s", 1500 ms gives "1500ms".
std::string delay_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

void request(fw::App& app, std::chrono::milliseconds delay) {
  auto gate = app.shared_state<QuitGate>();
  if (!gate) {
    zlog::warn(kTarget, "[quit] QuitGate 상태 없음 — 그대로 종료한다");
    app.host().request_exit(0);
    return;
  }
  // fetch_add returns the old count, so the first token is 1, above the initial acked of 0.
  uint64_t token = gate->requested.fetch_add(1, std::memory_order_acq_rel) + 1;
  try {
    app.emit(kEvent, fw::Json());
  } catch (const std::exception& e) {
    // The watchdog still starts after a failed emit, so the quit goes ahead without the page.
    zlog::warn(kTarget, "failed to emit {}: {}", kEvent, e.what());
  }
  fw::App* a = &app;
  fw::spawn_thread("quit-watchdog", [a, gate, token, delay] { watchdog(*a, gate, token, delay); }).detach();
}

void watchdog(fw::App& app, std::shared_ptr<QuitGate> gate, uint64_t token, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // With requests 1 and 2 open, one acknowledgement sets acked to 2 and both watchdogs stand down.
  if (gate->acked.load(std::memory_order_acquire) >= token) return;
  zlog::warn(kTarget, "[quit] 웹이 {} 안에 응답하지 않아 그대로 종료한다", delay_text(delay));
  app.host().request_exit(0);
}

void register_commands() {
  using namespace run::rows;
  run::define({"quit_ack", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto& gate = c.state<QuitGate>();
    // One acknowledgement covers every request made so far. The counter only
    // grows: an acknowledgement that read an older count must not lower it
    // under a concurrent one that read a newer count.
    uint64_t seen = gate.requested.load(std::memory_order_acquire);
    uint64_t cur = gate.acked.load(std::memory_order_acquire);
    while (cur < seen && !gate.acked.compare_exchange_weak(cur, seen, std::memory_order_release,
                                                            std::memory_order_acquire)) {
    }
    return fw::Json();
  });
  run::define({"quit_app", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    c.app.host().request_exit(0);
    return fw::Json();
  });
}

}  // namespace quit_guard

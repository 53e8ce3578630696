/*
 * Turns a count into the number shown on the launcher entry and remembers it for current(). In
 * set(), a missing main window ends the call with nothing changed; otherwise shown() caps the
 * count, and the desktop's service is called before the number is kept.
 */
#include "shell/badge.h"

#include <algorithm>
#include <mutex>

#include "framework/desktop.h"
#include "framework/desktop_shell.h"
#include "framework/command.h"

namespace badge {
namespace {

std::mutex g_mu;
std::optional<uint32_t> g_current;

bool has_main_window(fw::App& app) {
  auto w = app.shared_state<fw::desktop::Windows>();
  if (!w || !w->labels) return false;
  auto labels = w->labels();
  return std::find(labels.begin(), labels.end(), "main") != labels.end();
}

}  // namespace

std::optional<uint32_t> shown(uint32_t count) {
  if (count == 0) return std::nullopt;
  // With the cap at 99, a count of 7 stays 7 and 250 becomes 99.
  return std::min(count, kMaxShown);
}

fw::Status set(fw::App& app, uint32_t count) {
  if (!has_main_window(app)) return {};
  auto value = shown(count);
  // Kept under the lock while shown, so two calls cannot leave the shown
  // number and the kept one apart.
  std::lock_guard lk(g_mu);
  // Without a Badge service the number is still kept, so current() answers even where nothing can
  // be drawn.
  if (auto b = app.shared_state<fw::desktop::Badge>(); b && b->set) ZK_TRY(b->set("main", value));
  g_current = value;
  return {};
}

std::optional<uint32_t> current() {
  std::lock_guard lk(g_mu);
  return g_current;
}

void register_commands() {
  using namespace run::rows;
  run::define({"set_dock_badge", Sync, {req("count", T::U32)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    uint64_t count = c.u64("count");
    if (auto s = set(c.app, static_cast<uint32_t>(count)); !s) return fw::err("set dock badge failed: " + s.error());
    return fw::Json();
  });
}

}  // namespace badge

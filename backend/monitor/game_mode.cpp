#include "monitor/game_mode.h"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "framework/desktop.h"
#include "framework/log.h"
#include "framework/pool.h"

namespace game_mode {
namespace {

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void emit_status(fw::App& app, const GameModeStatus& s) {
  try {
    app.emit(kEvent, to_json(s));
  } catch (const std::exception&) {
  }
}

void watch(fw::App& app, std::shared_ptr<fw::desktop::TrayIcon> tray) {
  auto h = home();
  if (!h) return;
  GameModeStatus previous = read_status(*h);
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    previous = poll_once(app, *tray, *h, previous);
  }
}

}  // namespace

fw::Json to_json(const GameModeStatus& s) {
  fw::Json j = fw::Json::object();
  j["available"] = s.available;
  j["on"] = s.on;
  return j;
}

fw::Result<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return fw::err("HOME 을 알 수 없습니다");
  return std::filesystem::path(h);
}

std::filesystem::path script(const std::filesystem::path& home) { return home / ".zeb-korvane" / "bin" / "game-mode"; }

bool script_ok(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

GameModeStatus read_status(const std::filesystem::path& home) {
  const auto dot = home / ".zeb-korvane";
  GameModeStatus s;
  s.available = script_ok(script(home));
  s.on = exists_following_links(dot / "heavy.paused") || exists_following_links(dot / "heavy.budget");
  return s;
}

fw::desktop::TrayOptions tray_options(const std::optional<GameModeStatus>& status) {
  using fw::desktop::TrayItem;
  fw::desktop::TrayOptions o;
  o.id = kTrayId;
  o.tooltip = "Zeb Korvane";
  o.menu_on_left_click = true;
  o.default_icon = true;
  o.items.push_back(TrayItem{TrayItem::Kind::Normal, kShowItem, "Zeb Korvane 열기", true, false});
  o.items.push_back(TrayItem{TrayItem::Kind::Separator, "", "", true, false});
  o.items.push_back(TrayItem{TrayItem::Kind::Check, kGameModeItem, "게임 모드(무거운 작업 줄이기)",
                             status && status->available, status && status->on});
  return o;
}

void install_tray(fw::App& app) {
  std::optional<GameModeStatus> status;
  if (auto h = home()) status = read_status(*h);
  auto trays = app.shared_state<fw::desktop::Trays>();
  if (!trays || !trays->create) {
    zlog::warn(kTarget, "tray: {}", "no tray in this host");
    return;
  }
  auto tray = trays->create(tray_options(status), on_tray_event);
  if (!tray) {
    zlog::warn(kTarget, "tray: {}", tray.error());
    return;
  }
  fw::App* a = &app;
  auto icon = *tray;
  try {
    fw::spawn_thread("game-mode-tray", [a, icon] { watch(*a, icon); }).detach();
  } catch (const std::exception& e) {
    zlog::warn(kTarget, "tray: {}", e.what());
  }
}

GameModeStatus poll_once(fw::App& app, fw::desktop::TrayIcon& tray, const std::filesystem::path& home,
                         const GameModeStatus& previous) {
  GameModeStatus now = read_status(home);
  if (now == previous) return previous;
  (void)tray.set_enabled(kGameModeItem, now.available);
  (void)tray.set_checked(kGameModeItem, now.on);
  emit_status(app, now);
  return now;
}

void on_tray_event(fw::App& app, const std::string& id) {
  if (id == kShowItem) {
    auto w = app.shared_state<fw::desktop::Windows>();
    if (!w) return;
    // show() also un-minimises.
    if (w->show) (void)w->show("main");
    if (w->focus) (void)w->focus("main");
    return;
  }
  if (id == kGameModeItem) {
    // Switching runs the user's script, which this build does not run yet.
    fw::spawn_thread("game-mode-toggle", [] {
      zlog::warn(kTarget, "tray game mode: {}", "switching game mode is not available in this build");
    }).detach();
  }
}

}  // namespace game_mode

// Game mode as the tray sees it: whether the user's game-mode script is
// installed and whether heavy work is held back now. The state lives in
// files that the user's tooling writes under ~/.zeb-korvane.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "framework/app.h"
#include "framework/desktop_shell.h"
#include "framework/json.h"
#include "framework/result.h"

namespace game_mode {

inline constexpr const char* kTarget = "zeb_korvane_desktop_lib::game_mode";
inline constexpr const char* kEvent = "game-mode-changed";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kShowItem = "tray-show";
inline constexpr const char* kGameModeItem = "tray-game-mode";
inline constexpr std::chrono::seconds kPollInterval{10};

// One job of the work limiter's report.
struct WorkJob {
  std::string name;
  std::string kind;   // "heavy" or "batch"
  uint32_t procs = 0;
  double cpu = 0;     // percent of one core
  uint64_t mem_mb = 0;
  std::string state;  // "paused", "running" or "limited"
  friend bool operator==(const WorkJob&, const WorkJob&) = default;
};

struct GameModeStatus {
  bool available = false;  // the game-mode script is installed
  bool on = false;         // heavy work is paused or limited
  bool auto_on = false;    // switched on because a game runs
  std::optional<std::string> game;
  bool held_off = false;
  std::string level = "limit";  // "pause" or "limit"
  uint8_t budget_pct = 25;
  std::vector<WorkJob> jobs;
  uint32_t queue = 0;
  uint64_t jobs_at = 0;
  friend bool operator==(const GameModeStatus&, const GameModeStatus&) = default;
};

// The work limiter's report is read only up to this size and this many jobs
// (the agents' activity view reads the same file with the same limits).
inline constexpr size_t kReportMax = 65'536;
inline constexpr size_t kReportJobs = 20;

fw::Json to_json(const GameModeStatus& s);

// $HOME, or "HOME 을 알 수 없습니다".
fw::Result<std::filesystem::path> home();
// ~/.zeb-korvane/bin/game-mode
std::filesystem::path script(const std::filesystem::path& home);
// A regular file by its own metadata (a symbolic link does not count).
bool script_ok(const std::filesystem::path& path);
// Never fails: unreadable files count as missing.
GameModeStatus read_status(const std::filesystem::path& home);

// Runs the user's game-mode script with `args` (only HOME and PATH, 20 s, its
// own process group) and reads the status it left.
fw::Result<GameModeStatus> run_script(const std::filesystem::path& home, const std::vector<std::string>& args);

// The commands game_mode_status, game_mode_set and game_mode_level.
void register_commands();

// The blocking task of game_mode_set and game_mode_level: a failure that
// escapes `body` comes back as the error "게임 모드 작업 실패: <what>".
fw::Result<fw::Json> run_task(const std::function<fw::Result<fw::Json>()>& body);

// The tray menu: "tray-show", a separator, "tray-game-mode".
fw::desktop::TrayOptions tray_options(const std::optional<GameModeStatus>& status);

// Builds the tray icon "main-tray" and starts its watcher; logs "tray: {}"
// and goes on without a tray when that fails.
void install_tray(fw::App& app);

// One round of the watcher: when the status differs from `previous`, the
// check item follows it and "game-mode-changed" goes to the pages.
GameModeStatus poll_once(fw::App& app, fw::desktop::TrayIcon& tray, const std::filesystem::path& home,
                         const GameModeStatus& previous);

// The tray's menu choices.
void on_tray_event(fw::App& app, const std::string& id);

}  // namespace game_mode

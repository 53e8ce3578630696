/*
 * Keeps game mode's state in small files under the dot folder in the home directory and changes it
 * only by running an external shell script. `read_status` rebuilds a whole status from those files
 * on each call, and nothing here caches it between commands. Two routes lead to the script, the
 * app commands and the tray's check item, and both go through `run_script`, which re-reads the
 * files afterwards. A detached thread started by `install_tray` polls the same files, so changes
 * made outside the app also reach the tray and the listeners of `kEvent`.
 */
#include "monitor/game_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "framework/command.h"
#include "framework/desktop.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/panic.h"
#include "framework/pool.h"
#include "framework/text.h"
#include "monitor/sysmem.h"
#include "platform/process.h"

namespace game_mode {
namespace {

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A failed emit is dropped: this runs on the polling and toggle threads, where an escaping
// exception would end the process.
void emit_status(fw::App& app, const GameModeStatus& s) {
  try {
    app.emit(kEvent, to_json(s));
  } catch (const std::exception&) {
  }
}

std::chrono::milliseconds poll_interval() {
#ifdef ZK_TEST_BUILD
  if (const char* v = std::getenv("ZK_TEST_GAME_MODE_POLL_MS")) return std::chrono::milliseconds(std::atoll(v));
#endif
  return kPollInterval;
}

// The timeout message in `run_script` spells out 20 seconds, so the two must change together.
std::chrono::milliseconds script_deadline() {
#ifdef ZK_TEST_BUILD
  if (const char* v = std::getenv("ZK_TEST_GAME_MODE_DEADLINE_MS")) return std::chrono::milliseconds(std::atoll(v));
#endif
  return std::chrono::seconds(20);
}

// Ends at once without a home folder; otherwise it loops for the life of the process. The shared
// pointer keeps the icon alive for that time. The first read is only a baseline and emits nothing.
void watch(fw::App& app, std::shared_ptr<fw::desktop::TrayIcon> tray) {
  auto h = home();
  if (!h) return;
  GameModeStatus previous = read_status(*h);
  for (;;) {
    std::this_thread::sleep_for(poll_interval());
    previous = poll_once(app, *tray, *h, previous);
  }
}

using sysmem::parse_byte;
using sysmem::trim_blank;

std::optional<std::string> read_text(const std::filesystem::path& p) {
  auto r = fw::read_file(p, 1 << 20);
  if (!r) return std::nullopt;
  return *r;
}

// Accepts JSON integers of zero or more. A float such as 3.0, a string or a negative number gives
// none, and the caller then keeps its default.
std::optional<uint64_t> non_negative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// The first `n` characters of a text without its control characters.
std::string clean_name(const std::string& raw, size_t n) {
  std::string out;
  size_t kept = 0;
  for (char32_t c : text::decode_lossy(raw)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    // Counts code points, not bytes, and skipped control characters use up none of `n`. With n =
    // 2, "a", tab, "bc" gives "ab": "c" arrives when `kept` is already 2.
    if (kept++ == n) break;
    text::append_utf8(out, c);
  }
  return out;
}

// Only a known `state` is required; without it the entry is dropped. Every other field falls back
// to a default when it is missing or of the wrong type.
std::optional<WorkJob> job_of(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto str = [&](const char* k) -> const std::string* {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* state = str("state");
  if (!state || (*state != "paused" && *state != "running" && *state != "limited")) return std::nullopt;
  WorkJob w;
  w.state = *state;
  w.name = str("name") ? clean_name(*str("name"), 60) : "?";
  w.kind = str("kind") && *str("kind") == "heavy" ? "heavy" : "batch";
  if (auto it = j.find("procs"); it != j.end())
    if (auto n = non_negative(*it); n && *n <= 9999) w.procs = static_cast<uint32_t>(*n);
  if (auto it = j.find("cpu"); it != j.end() && it->is_number()) {
    double c = it->get<double>();
    // Out-of-range figures are pulled to the nearest bound (12500 becomes 10000), unlike `procs`,
    // where a value above 9999 is ignored. The finite test comes first because clamping does not
    // remove a NaN.
    w.cpu = std::isfinite(c) ? std::clamp(c, 0.0, 10'000.0) : 0;
  }
  if (auto it = j.find("memMb"); it != j.end())
    if (auto n = non_negative(*it)) w.mem_mb = *n;
  return w;
}

}  // namespace

fw::Json to_json(const GameModeStatus& s) {
  fw::Json jobs = fw::Json::array();
  for (const auto& w : s.jobs) {
    fw::Json o = fw::Json::object();
    o["name"] = w.name;
    o["kind"] = w.kind;
    o["procs"] = w.procs;
    o["cpu"] = w.cpu;
    o["memMb"] = w.mem_mb;
    o["state"] = w.state;
    jobs.push_back(std::move(o));
  }
  fw::Json j = fw::Json::object();
  j["available"] = s.available;
  j["on"] = s.on;
  j["auto"] = s.auto_on;
  j["game"] = s.game ? fw::Json(*s.game) : fw::Json(nullptr);
  j["heldOff"] = s.held_off;
  j["level"] = s.level;
  j["budgetPct"] = s.budget_pct;
  j["jobs"] = std::move(jobs);
  j["queue"] = s.queue;
  j["jobsAt"] = s.jobs_at;
  return j;
}

fw::Result<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise the paths built from it would be relative to the
  // working directory.
  if (!h || !*h) return fw::err("HOME 을 알 수 없습니다");
  return std::filesystem::path(h);
}

std::filesystem::path script(const std::filesystem::path& home) { return fw::dot_dir(home) / "bin" / "game-mode"; }

// `lstat` does not follow links, so a symlink is refused even when it points to a regular file.
// The execute bit is not needed, since `run_script` hands the path to a shell as an argument.
bool script_ok(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Has no failure result: each file that is missing or unreadable leaves its part of the status at
// a default.
GameModeStatus read_status(const std::filesystem::path& home) {
  const auto dot = fw::dot_dir(home);
  GameModeStatus s;
  if (auto a = read_text(dot / "gamemode.auto")) {
    std::string_view first = *a;
    first = trim_blank(first.substr(0, first.find('\n')));
    // A blank first line leaves `game` unset, while `auto_on` below still turns true because it
    // depends on the file's existence alone.
    if (!first.empty()) s.game = text::is_utf8(first) ? text::take_chars(first, 60) : text::take_chars(text::lossy_utf8(first), 60);
  }
  std::optional<uint8_t> budget;
  if (auto b = read_text(dot / "heavy.budget")) budget = parse_byte(trim_blank(*b));
  uint8_t level_pct = 25;
  std::string level_text = read_text(dot / "gamemode.level").value_or("");
  std::string_view lv = trim_blank(level_text);
  if (lv == "pause") {
    s.level = "pause";
  } else {
    s.level = "limit";
    // The number starts after the six characters of "limit ", so "limit 40" gives 40; text that
    // does not parse gives 25.
    if (lv.size() > 5 && lv.starts_with("limit ")) level_pct = parse_byte(trim_blank(lv.substr(6))).value_or(25);
  }
  // A readable budget wins over the level file, and the result is held to 5..90, the range
  // `game_mode_level` accepts. A budget of 95 with "limit 40" gives 90; no budget with "limit 3"
  // gives 5.
  s.budget_pct = std::clamp<uint8_t>(budget.value_or(level_pct), 5, 90);

  const auto report = dot / "work-status.json";
  struct stat st {};
  // Type and size are checked before opening, so a link, a pipe or an oversized report is passed
  // over and the job fields keep their defaults.
  if (::lstat(report.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kReportMax) {
    if (auto body = read_text(report)) {
      // With exceptions turned off, malformed JSON comes back as a discarded value, which fails
      // the object test below.
      auto j = nlohmann::json::parse(*body, nullptr, false);
      if (j.is_object()) {
        if (auto it = j.find("updatedAt"); it != j.end())
          if (auto n = non_negative(*it)) s.jobs_at = *n;
        if (auto it = j.find("queue"); it != j.end())
          if (auto n = non_negative(*it); n && *n <= 999) s.queue = static_cast<uint32_t>(*n);
        if (auto it = j.find("jobs"); it != j.end() && it->is_array()) {
          // The limit counts entries examined, not accepted, so rejected entries use up places
          // too.
          for (size_t i = 0; i < it->size() && i < kReportJobs; ++i)
            if (auto w = job_of((*it)[i])) s.jobs.push_back(std::move(*w));
        }
      }
    }
  }
  s.available = script_ok(script(home));
  // Either marker file means on, whatever it holds; an unparsable budget still counts.
  s.on = exists_following_links(dot / "heavy.paused") || exists_following_links(dot / "heavy.budget");
  s.auto_on = exists_following_links(dot / "gamemode.auto");
  s.held_off = exists_following_links(dot / "gamemode.off");
  return s;
}

// Blocks until the script ends or the deadline passes, so call it off the main thread. Success
// carries the status read from the files afterwards, not anything the script printed or its exit
// code.
fw::Result<GameModeStatus> run_script(const std::filesystem::path& home, const std::vector<std::string>& args) {
  const auto path = script(home);
  if (!script_ok(path)) return fw::err("게임 모드 스크립트가 없습니다");
  platform::Command cmd;
  cmd.program = ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh";
  cmd.args.push_back(path.string());
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  // The script sees only these two variables, so it cannot depend on the environment the app was
  // started from.
  cmd.env = platform::Environment::only({{"HOME", home.string()}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}});
  platform::RunOptions o;
  o.out.capture = false;
  o.err.capture = false;
  o.deadline = script_deadline();
  o.grace = std::chrono::milliseconds(0);
  o.kind = "game-mode";
  auto r = platform::run(cmd, o);
  if (!r) return fw::err("게임 모드 실행 실패: " + r.error());
  if (r->timed_out || !r->wait_error.empty()) return fw::err("게임 모드 전환이 20초 안에 끝나지 않았습니다");
  return read_status(home);
}

fw::Result<fw::Json> run_task(const std::function<fw::Result<fw::Json>()>& body) {
  fw::Result<fw::Json> out = fw::err("");
  if (auto failure = fw::catch_panic([&] { out = body(); })) return fw::err("게임 모드 작업 실패: " + *failure);
  return out;
}

void register_commands() {
  using namespace run::rows;
  // Reading a few small files is quick enough for `Sync`; the two commands that wait for the
  // script are `Blocking`.
  run::define({"game_mode_status", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto h = home();
    if (!h) return h.failure();
    return to_json(read_status(*h));
  });
  run::define({"game_mode_set", Blocking, {req("on", T::Bool)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto h = home();
    if (!h) return h.failure();
    const bool on = c.boolean("on");
    return run_task([&]() -> fw::Result<fw::Json> {
      auto s = run_script(*h, {on ? "on" : "off"});
      if (!s) return s.failure();
      return to_json(*s);
    });
  });
  run::define({"game_mode_level", Blocking, {req("level", T::String), req("pct", T::U8)}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto h = home();
    if (!h) return h.failure();
    const std::string level = c.str("level");
    const uint64_t p = c.u64("pct");
    std::vector<std::string> args;
    // `pct` must be sent in both modes but is ignored for "pause".
    if (level == "pause") args = {"level", "pause"};
    else if (level == "limit" && p >= 5 && p <= 90) args = {"level", "limit", std::to_string(p)};
    else return fw::err("게임 모드 방식이 올바르지 않습니다");
    return run_task([&]() -> fw::Result<fw::Json> {
      auto s = run_script(*h, args);
      if (!s) return s.failure();
      return to_json(*s);
    });
  });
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
  // Without a status the item is greyed out and unticked. Its id is the one `poll_once` updates
  // and `on_tray_event` matches.
  o.items.push_back(TrayItem{TrayItem::Kind::Check, kGameModeItem, "게임 모드(무거운 작업 줄이기)",
                             status && status->available, status && status->on});
  return o;
}

// Every failure here is logged and leaves the app running without a tray or without polling.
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
    // The detached thread keeps a raw pointer to the app, so the app must outlive it; the icon is
    // shared by copy.
    fw::spawn_thread("game-mode-tray", [a, icon] { watch(*a, icon); }).detach();
  } catch (const std::exception& e) {
    zlog::warn(kTarget, "tray: {}", e.what());
  }
}

GameModeStatus poll_once(fw::App& app, fw::desktop::TrayIcon& tray, const std::filesystem::path& home,
                         const GameModeStatus& previous) {
  GameModeStatus now = read_status(home);
  // An unchanged status touches neither the tray nor the listeners, so an idle poll costs only the
  // file reads.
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
    fw::App* a = &app;
    try {
      // The script may take up to its deadline, so it runs on its own thread and the tray callback
      // returns at once.
      fw::spawn_thread("game-mode-toggle", [a] {
        auto h = home();
        if (!h) return;
        // The direction comes from the files at the moment of the click, since the tick may lag by
        // one poll interval. The tick itself is corrected by the next `poll_once`.
        auto now = read_status(*h);
        auto s = run_script(*h, {now.on ? "off" : "on"});
        if (s) emit_status(*a, *s);
        else zlog::warn(kTarget, "tray game mode: {}", s.error());
      }).detach();
    } catch (const std::exception& e) {
      zlog::warn(kTarget, "tray game mode: {}", e.what());
    }
  }
}

}  // namespace game_mode

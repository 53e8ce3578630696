/*
 * Tests how the main window's frame is read from its file, fitted to the monitors present and
 * written back when it changes. Restore, flush and the window events share one WindowStateTracker,
 * and until restore has set its restored flag neither flush nor an event records anything. Moves
 * and resizes start a flusher thread that writes later, so tests wait for flusher_running to drop
 * before they read the file. The close button is covered as well: it is turned into a quit request
 * that the QuitGate counts.
 */
#include "shell/window_state.h"

#include <sys/stat.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "shell/quit_guard.h"
#include "testing/desktop_fakes.h"
#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using fw::desktop::Monitor;
using fw::desktop::WindowEvent;
using window_state::Saved;
using zk_test::TempHome;
using zk_test::TestApp;
namespace fsys = std::filesystem;

// ---- the file --------------------------------------------------------------------

TEST(WindowStateFile, WritesCompactJsonWithKeysInOrder) {
  // The values are x, y, w, h, savedAt and maximized, in that order, whereas the JSON keys come
  // out in alphabetical order.
  Saved s{-10, 20, 1000, 700, 1700000000, true};
  EXPECT_EQ(window_state::to_json(s), R"({"h":700,"maximized":true,"savedAt":1700000000,"w":1000,"x":-10,"y":20})");
  EXPECT_EQ(window_state::parse(window_state::to_json(s)), s);
}

TEST(WindowStateFile, ReadsOnlyWholeNumbersWithinTheLimits) {
  struct Case {
    const char* text;
    // x and y may run from -32768 to 32768 and sizes from 1 to 8192. One bad or absent coordinate
    // or size discards the whole record, but a bad savedAt or maximized only falls back to 0 or
    // false. The 20-digit x is the largest unsigned 64-bit number: cast to a signed type it would
    // become -1 and pass as a valid position.
    std::optional<Saved> want;
  } cases[] = {
      {R"({"x":1,"y":2,"w":1000,"h":700})", Saved{1, 2, 1000, 700, 0, false}},
      {R"({"x":-32768,"y":32768,"w":8192,"h":1,"maximized":true,"savedAt":9})", Saved{-32768, 32768, 8192, 1, 9, true}},
      {R"({"x":1,"y":2,"w":1000,"h":700,"maximized":"yes","savedAt":-5})", Saved{1, 2, 1000, 700, 0, false}},
      {R"({"x":1,"y":2,"w":1000,"h":700,"savedAt":1.5})", Saved{1, 2, 1000, 700, 0, false}},
      {R"({"x":1,"y":2,"w":8193,"h":700})", std::nullopt},
      {R"({"x":40000,"y":2,"w":1000,"h":700})", std::nullopt},
      {R"({"x":10.5,"y":2,"w":1000,"h":700})", std::nullopt},
      {R"({"x":1,"y":2,"w":0,"h":700})", std::nullopt},
      {R"({"x":1,"y":-32769,"w":10,"h":700})", std::nullopt},
      {R"({"x":18446744073709551615,"y":2,"w":10,"h":10})", std::nullopt},
      {R"({"x":1,"y":2,"w":"1000","h":700})", std::nullopt},
      {R"({"x":1,"y":2,"w":1000})", std::nullopt},
      {R"([1,2,3,4])", std::nullopt},
      {R"({"x":1,)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(window_state::parse(c.text), c.want) << c.text;
}

// ---- placement ----------------------------------------------------------------------

struct PlaceCase {
  const char* what;
  Saved saved;
  double scale;
  std::vector<Monitor> monitors;
  int w, h;
  // nullopt means there was no monitor to place the window on, so only its size is known.
  std::optional<std::pair<int, int>> pos;
};

// The minimum is 940x640 times the scale, so scale 2 asks for 1880x1280; a scale below 1 or NaN
// counts as 1. A frame that still shows enough keeps its position, even when it has to grow. One
// that is lost is centred on the nearest monitor.
TEST(WindowStatePlace, KeepsVisibleFramesAndBringsLostOnesBack) {
  // Side by side these two span a box of 4480 by 1440. A frame 6000 wide is cut to 4480 and its x
  // moves from -100 to 0, the only place where it fits.
  const Monitor left{0, 0, 1920, 1080}, right{1920, 0, 2560, 1440};
  // Centring adds half of the spare space to the monitor's origin. For a 940x640 window on the
  // left monitor that is (1920-940)/2 = 490 and (1080-640)/2 = 220. On the right one a 1200 wide
  // window lands at 1920 + (2560-1200)/2 = 2600. When the minimum exceeds the monitor the spare
  // space is negative: (800-940)/2 = -70.
  PlaceCase cases[] = {
      {"no monitors: sizes only", {5000, 5000, 1000, 700}, 1.0, {}, 1000, 700, std::nullopt},
      {"no monitors: grown to the minimum", {0, 0, 500, 300}, 1.0, {}, 940, 640, std::nullopt},
      {"visible: unchanged", {100, 100, 1200, 800}, 1.0, {left, right}, 1200, 800, std::pair{100, 100}},
      {"visible on the second monitor", {2000, 100, 1200, 800}, 1.0, {left, right}, 1200, 800, std::pair{2000, 100}},
      {"visible but under the minimum", {100, 100, 600, 400}, 1.0, {left}, 940, 640, std::pair{100, 100}},
      {"scale 2 doubles the minimum", {100, 100, 1000, 700}, 2.0, {left, right}, 1880, 1280, std::pair{100, 100}},
      {"scale below 1 counts as 1", {100, 100, 600, 400}, 0.5, {left}, 940, 640, std::pair{100, 100}},
      {"NaN scale counts as 1", {100, 100, 600, 400}, std::nan(""), {left}, 940, 640, std::pair{100, 100}},
      {"wider than all monitors: shrunk into their box", {-100, 50, 6000, 900}, 1.0, {left, right}, 4480, 900,
       std::pair{0, 50}},
      {"taller than the box: moved up into it", {10, 900, 1000, 2000}, 1.0, {left}, 1000, 1080, std::pair{10, 0}},
      {"100 px of 800 showing: re-centred on the nearest", {-700, 100, 800, 600}, 1.0, {left}, 940, 640,
       std::pair{490, 220}},
      {"monitor gone: centred on the nearest one", {5000, 200, 1200, 800}, 1.0, {left, right}, 1200, 800,
       std::pair{1920 + 680, 320}},
      {"larger than the nearest monitor: shrunk to it", {-5000, 0, 3000, 2000}, 1.0, {left, right}, 1920, 1080,
       std::pair{0, 0}},
      {"minimum larger than the monitor: placed left of and above it", {-5000, 0, 100, 100}, 1.0, {{0, 0, 800, 600}},
       940, 640, std::pair{-70, -20}},
      {"tie: the first monitor wins", {950, -3000, 100, 100}, 1.0, {{0, 0, 1000, 600}, {1000, 0, 1000, 600}}, 940,
       640, std::pair{30, -20}},
  };
  // In the tie case the saved frame is 100 wide at x = 950, so its centre is at 1000, right on the
  // border of the two monitors. The first one is taken, giving x = (1000-940)/2 = 30.
  for (const auto& c : cases) {
    auto p = window_state::place(c.saved, c.scale, c.monitors);
    EXPECT_EQ(p.width, c.w) << c.what;
    EXPECT_EQ(p.height, c.h) << c.what;
    EXPECT_EQ(p.position, c.pos) << c.what;
  }
}

// ---- restore, flush and the window events -----------------------------------------

class WindowStateAppTest : public ::testing::Test {
 protected:
  TempHome home;
  zk_test::FakeWindows windows;
  // Declared after windows because make_app already uses that member during construction.
  std::unique_ptr<TestApp> app = make_app();

  std::unique_ptr<TestApp> make_app() {
    auto a = TestApp::make<window_state::WindowStateTracker, quit_guard::QuitGate>();
    a->app().registry().manage(windows.service());
    a->app().registry().manage(zk_test::fake_screens({{0, 0, 1920, 1080}}));
    return a;
  }
  window_state::WindowStateTracker& tracker() { return app->app().state<window_state::WindowStateTracker>(); }
  fsys::path file() const { return home.data_dir() / "window-state.json"; }
  std::optional<std::string> stored() {
    if (!fsys::exists(file())) return std::nullopt;
    return zk_test::slurp(file());
  }
  void event(WindowEvent::Kind kind, const std::string& label = "main") {
    WindowEvent ev;
    ev.kind = kind;
    ev.label = label;
    // prevent_close is lost with the local event, so the close-button test builds its own events
    // to read it.
    run::on_window_event(app->app(), ev);
  }
  // Waits for the flusher to finish its round.
  void wait_flusher() {
    // Gives up after 1000 rounds of 10 ms, about ten seconds, so that a stuck flusher fails the
    // test and does not hang it.
    for (int i = 0; i < 1000 && tracker().flusher_running.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(tracker().flusher_running.load());
  }
  ~WindowStateAppTest() override {
    // Threads started by the events hold the app: let them end first.
    for (int i = 0; i < 1000 && tracker().flusher_running.load(); ++i) std::this_thread::sleep_for(10ms);
    auto& gate = app->app().state<quit_guard::QuitGate>();
    // The close-button test leaves one request open; setting both counters equal marks it as
    // answered before the app goes away.
    gate.acked = gate.requested.load();
  }
};

TEST_F(WindowStateAppTest, RestoreAppliesSizeThenPositionThenMaximize) {
  home.write_data("window-state.json", R"({"h":700,"maximized":true,"savedAt":3,"w":1000,"x":40,"y":30})");
  window_state::restore(app->app());
  EXPECT_EQ(windows.recorded(), (std::vector<std::string>{"size 1000x700", "position 40,30", "maximize"}));
  EXPECT_TRUE(tracker().restored.load());
  // saved is guarded by the tracker's mutex, while restored is atomic and can be read without it.
  std::lock_guard lk(tracker().mu);
  EXPECT_EQ(tracker().saved, (Saved{40, 30, 1000, 700, 3, true}));
}

TEST_F(WindowStateAppTest, UnusableFilesRestoreNothingButStillMarkTheTrackerRestored) {
  const std::string good = R"({"h":700,"w":1000,"x":40,"y":30})";
  // The fourth text is valid JSON padded with spaces to 4097 bytes, so its size alone is the
  // reason it is refused.
  for (const std::string& text : {std::string(R"({"h":700,"w":8193,"x":40,"y":30})"),
                                  std::string(R"({"h":700,"w":1000,"x":40000,"y":30})"),
                                  std::string(R"({"h":700,"w":1000,"x":10.5,"y":30})"),
                                  good + std::string(4097 - good.size(), ' '), std::string("not json")}) {
    // Reset each round, otherwise the flag left by the first file would satisfy the check for all
    // the others.
    tracker().restored = false;
    home.write_data("window-state.json", text);
    window_state::restore(app->app());
    EXPECT_TRUE(windows.recorded().empty()) << text.substr(0, 40);
    EXPECT_TRUE(tracker().restored.load());
  }
  // 4096 bytes is still read.
  home.write_data("window-state.json", good + std::string(4096 - good.size(), ' '));
  window_state::restore(app->app());
  // Size and position only, as this file does not ask for a maximized window.
  EXPECT_EQ(windows.recorded().size(), 2u);
}

TEST_F(WindowStateAppTest, RestoreWithoutAFileOrAWindowIsSilent) {
  window_state::restore(app->app());
  EXPECT_TRUE(tracker().restored.load());
  home.write_data("window-state.json", R"({"h":700,"w":1000,"x":40,"y":30})");
  windows.exists = false;
  window_state::restore(app->app());
  EXPECT_TRUE(windows.recorded().empty());
  std::lock_guard lk(tracker().mu);
  EXPECT_TRUE(tracker().saved.has_value()) << "the record is seeded before the window is looked up";
}

TEST_F(WindowStateAppTest, AFailedStepIsLoggedAndTheOthersStillRun) {
  zk_test::LogCapture log;
  windows.fail_set_size = "too big";
  home.write_data("window-state.json", R"({"h":700,"w":1000,"x":40,"y":30})");
  window_state::restore(app->app());
  log.stop();
  // The fake lists the size call even though it failed, so this shows what was attempted.
  EXPECT_EQ(windows.recorded(), (std::vector<std::string>{"size 1000x700", "position 40,30"}));
  // Only this module's lines: a background task of an earlier test may still
  // log while the capture runs.
  std::vector<std::string> mine;
  for (const auto& l : log.lines())
    if (l.starts_with("window_state")) mine.push_back(l);
  EXPECT_EQ(mine, std::vector<std::string>{"window_state: set_size 실패: too big"});
}

TEST_F(WindowStateAppTest, FlushWritesOnlyChangesAndNeverMinimizedOrFullscreenFrames) {
  window_state::flush(app->app());
  EXPECT_FALSE(stored()) << "nothing before the restore";
  window_state::restore(app->app());

  windows.set_frame(10, 20, 1100, 750);
  window_state::flush(app->app());
  auto first = stored();
  ASSERT_TRUE(first);
  auto j = fw::Json::parse(*first);
  EXPECT_EQ(j["x"], 10);
  EXPECT_EQ(j["w"], 1100);
  EXPECT_EQ(j["maximized"], false);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With the file gone, any write would bring it back and be noticed. It also shows that the
  // comparison is with the frame held in memory, not with the file.
  fsys::remove(file());
  window_state::flush(app->app());
  EXPECT_FALSE(stored()) << "the same frame again writes nothing";

  windows.geometry.minimized = true;
  // The frame changes as well, so the minimized flag alone must hold the write back. The
  // fullscreen check below relies on this same changed frame.
  windows.set_frame(0, 0, 200, 100);
  window_state::flush(app->app());
  EXPECT_FALSE(stored());
  windows.geometry.minimized = false;
  windows.geometry.fullscreen = true;
  window_state::flush(app->app());
  EXPECT_FALSE(stored());
  windows.geometry.fullscreen = false;
  windows.set_frame(0, 0, 0, 100);
  window_state::flush(app->app());
  EXPECT_FALSE(stored()) << "a zero size is not a frame";
}

TEST_F(WindowStateAppTest, AMaximizedWindowKeepsItsLastNormalFrame) {
  window_state::restore(app->app());
  windows.set_frame(10, 20, 1100, 750);
  window_state::flush(app->app());
  windows.geometry.maximized = true;
  windows.set_frame(0, 0, 1920, 1080);
  // Only the maximized flag is taken over here. Storing 1920x1080 as the frame would lose the size
  // the window returns to when it is no longer maximized.
  window_state::flush(app->app());
  auto j = fw::Json::parse(*stored());
  EXPECT_EQ(j["x"], 10);
  EXPECT_EQ(j["w"], 1100);
  EXPECT_EQ(j["h"], 750);
  EXPECT_EQ(j["maximized"], true);
}

TEST_F(WindowStateAppTest, MovesWriteTheFileOnceTheWindowIsStill) {
  event(WindowEvent::Kind::Moved);
  EXPECT_FALSE(tracker().flusher_running.load()) << "events before the restore are not recorded";
  window_state::restore(app->app());

  windows.set_frame(300, 200, 1000, 700);
  event(WindowEvent::Kind::Moved, "settings");
  EXPECT_FALSE(tracker().flusher_running.load()) << "only the main window counts";
  // Even rounds resize and odd ones move, so both kinds are shown to count.
  for (int i = 0; i < 5; ++i) event(i % 2 ? WindowEvent::Kind::Moved : WindowEvent::Kind::Resized);
  // The flag is already up when the event handler returns. wait_flusher depends on this, or it
  // could return before the thread had begun.
  EXPECT_TRUE(tracker().flusher_running.load());
  wait_flusher();
  ASSERT_TRUE(stored());
  auto j = fw::Json::parse(*stored());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"h", "maximized", "savedAt", "w", "x", "y"}));
  EXPECT_EQ(j["x"], 300);
  EXPECT_EQ(j["y"], 200);

  // A later move starts a new flusher.
  windows.set_frame(310, 210, 1000, 700);
  event(WindowEvent::Kind::Moved);
  wait_flusher();
  EXPECT_EQ(fw::Json::parse(*stored())["x"], 310);
}

TEST_F(WindowStateAppTest, TheCloseButtonIsPreventedAndAsksToQuit) {
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  ev.label = "main";
  run::on_window_event(app->app(), ev);
  EXPECT_TRUE(ev.prevent_close);
  EXPECT_EQ(app->app().state<quit_guard::QuitGate>().requested.load(), 1u);
  bool asked = false;
  for (const auto& l : app->output()) asked |= l.value("event", "") == "quit-request";
  EXPECT_TRUE(asked);

  WindowEvent other;
  other.kind = WindowEvent::Kind::CloseRequested;
  other.label = "service";
  run::on_window_event(app->app(), other);
  EXPECT_FALSE(other.prevent_close);
  // Still 1 from the main window's request: closing another window neither asks to quit nor is
  // held back.
  EXPECT_EQ(app->app().state<quit_guard::QuitGate>().requested.load(), 1u);
}

}  // namespace

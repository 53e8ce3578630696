// Screen sharing on an X server of its own (1280 × 800): a session streams to
// a client that acknowledges every frame at once, first while a window redraws
// on every frame, then while the screen stands still. Prints frames per
// second and bytes per frame of each, and the median time of one grab and
// encode of the whole screen. Goals: 8 frames per second or more while
// redrawn, grab + encode under 25 ms, one frame per 10 s while still.
//   bench_screen_stream [redrawn seconds] [still seconds]   (default 6 and 21)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "framework/command.h"
#include "framework/headless/host.h"
#include "remote/remote_state.h"
#include "remote/screen_remote.h"
#include "shell/run.h"
// After the project headers: Xlib's macros (Status, Bool) would rename theirs.
#include <X11/Xlib.h>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fw::Json;

namespace {

pid_t start_xvfb(std::string& display) {
  for (int n = 560; n < 640; ++n) {
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      continue;
    display = ":" + std::to_string(n);
    std::vector<std::string> args = {"Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return 0;
    for (int i = 0; i < 500 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return pid;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}

// A full-screen window; redraw() paints new blocks over part of it.
struct Painter {
  Display* dpy = XOpenDisplay(nullptr);
  Window win = 0;
  GC gc = nullptr;
  std::mt19937 rng{7};
  Painter() {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect, &a);
    XMapRaised(dpy, win);
    gc = XCreateGC(dpy, win, 0, nullptr);
    for (int i = 0; i < 400; ++i) block();
    XSync(dpy, False);
  }
  void block() {
    XSetForeground(dpy, gc, rng() & 0xFFFFFF);
    XFillRectangle(dpy, win, gc, static_cast<int>(rng() % 1240), static_cast<int>(rng() % 780), 8 + rng() % 120,
                   6 + rng() % 18);
  }
  void redraw() {
    for (int i = 0; i < 60; ++i) block();
    XSync(dpy, False);
  }
};

struct Stream {
  std::mutex mu;
  size_t frames = 0;
  size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int redrawn_s = argc > 1 ? std::atoi(argv[1]) : 6;
  const int still_s = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string display;
  const pid_t xvfb = start_xvfb(display);
  if (!xvfb) {
    std::fprintf(stderr, "bench_screen_stream: Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  char tmpl[] = "/tmp/zk.XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  {
    const fs::path data = home / ".local/share/com.zeb-works.korvane";
    fs::create_directories(data / "remote");
    std::ofstream(data / "remote/devices.json")
        << R"([{"deviceId":"ph-A","name":"Bench","pub":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","pairedAt":1,"auto":false}])";
    std::ofstream(data / "screen-remote.json") << R"({"enabled":true})";
  }

  Painter painter;
  Stream stream;
  std::shared_ptr<fw::App> app;
  auto host = std::make_unique<fw::headless::HeadlessHost>([&](const std::string& line) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.contains("channel") || !j["frame"].contains("message")) return;
    Json rec = Json::parse(j["frame"]["message"].get<std::string>());
    {
      std::lock_guard lk(stream.mu);
      stream.frames += 1;
      stream.bytes += rec["jpeg"].get<std::string>().size() / 4 * 3;
    }
    // The client acknowledges at once.
    (void)screen_remote::screen_ack(app->state<screen_remote::ScreenState>(), "ph-A", rec["seq"].get<uint64_t>());
  });
  run::Options opts;
  opts.log_to_stdout = false;
  opts.run_setup_hook = false;
  auto built = run::build(std::move(host), opts);
  if (!built) {
    std::fprintf(stderr, "bench_screen_stream: %s\n", built.error().c_str());
    return 1;
  }
  app = *built;
  auto invoke = [&](const std::string& cmd, Json args) {
    std::promise<std::pair<bool, Json>> done;
    auto fut = done.get_future();
    fw::InvokeCall c;
    c.cmd = cmd;
    c.payload = std::move(args);
    c.webview = std::make_shared<fw::headless::HeadlessWebview>("main", std::string("zk://localhost/"));
    c.resolver = fw::Resolver([&done](bool ok, const Json& v) { done.set_value({ok, v}); });
    app->invoke(std::move(c));
    return fut.get();
  };

  // Grab and encode alone.
  auto backend = app->state<screen_remote::ScreenState>().backend();
  std::vector<double> total, grab, encode;
  for (int i = 0; i < 33; ++i) {
    painter.redraw();
    auto t0 = Clock::now();
    auto pic = backend->grab(0, 1280);
    auto t1 = Clock::now();
    auto jpeg = pic ? backend->encode(*pic, 0.6f) : fw::Result<std::vector<uint8_t>>(fw::err(pic.error()));
    auto t2 = Clock::now();
    if (!jpeg) {
      std::fprintf(stderr, "bench_screen_stream: %s\n", jpeg.error().c_str());
      return 1;
    }
    if (i < 2) continue;  // the first grabs set up the shared memory
    total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    grab.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    encode.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  for (auto* v : {&total, &grab, &encode}) std::sort(v->begin(), v->end());
  std::printf("grab + encode 1280x800 at 0.6: median %.1f ms (%.1f..%.1f, %zu runs; grab %.1f, encode %.1f)  goal < 25 ms\n",
              total[total.size() / 2], total.front(), total.back(), total.size(), grab[grab.size() / 2],
              encode[encode.size() / 2]);

  auto started = invoke("screen_start", Json{{"deviceId", "ph-A"}, {"onFrame", "__CHANNEL__:1"}});
  if (!started.first || started.second["started"] != true) {
    std::fprintf(stderr, "bench_screen_stream: screen_start: %s\n", started.second.dump().c_str());
    return 1;
  }
  auto phase = [&](const char* name, int seconds, bool redraw, const char* goal) {
    {
      std::lock_guard lk(stream.mu);
      stream.frames = 0;
      stream.bytes = 0;
    }
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
      if (redraw) painter.redraw();
      std::this_thread::sleep_for(std::chrono::milliseconds(redraw ? 20 : 100));
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::lock_guard lk(stream.mu);
    std::printf("%s: %zu frames in %.1f s = %.2f frames/s, %.0f bytes/frame  %s\n", name, stream.frames, s,
                stream.frames / s, stream.frames ? static_cast<double>(stream.bytes) / stream.frames : 0.0, goal);
  };
  phase("redrawn every frame", redrawn_s, true, "goal >= 8 frames/s");
  // One frame of the last redraw may still go out as the screen settles.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  phase("still", still_s, false, "goal: 1 frame per 10 s");

  invoke("screen_kill", Json::object());
  for (int i = 0; i < 200 && app->state<screen_remote::ScreenState>().hub.lock_ignore_poison()->active; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  std::fflush(stdout);
  std::_Exit(0);
}

// Screen sharing on an X server of its own (2560 × 1600, shared at
// 1280 × 800): a session streams to a client that acknowledges every frame at
// once, first while a window redraws on every frame, then while the screen
// stands still. Prints frames per second, bytes and CPU time per frame of
// each, and the median time of one grab and encode of the whole screen.
// The baseline, in the same run and interleaved with the session's rounds:
// ffmpeg grabbing the same screen through x11grab, scaling it to the same size
// by area and encoding MJPEG, as fast as it goes while the same window
// redraws (its process's CPU time over the frames it wrote).
// Goals: 9 frames per second or more while redrawn at no more than 1.5× the
// baseline's CPU per frame, one frame per 10 s while still.
//   bench_screen_stream [redrawn seconds] [still seconds] [rounds]
//   (default 6, 21 and 3; ffmpeg missing: the baseline is left out)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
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
    std::vector<std::string> args = {"Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", "2560x1600x24"};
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
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 2560, 1600, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect, &a);
    XMapRaised(dpy, win);
    gc = XCreateGC(dpy, win, 0, nullptr);
    for (int i = 0; i < 1600; ++i) block();
    XSync(dpy, False);
  }
  void block() {
    XSetForeground(dpy, gc, rng() & 0xFFFFFF);
    XFillRectangle(dpy, win, gc, static_cast<int>(rng() % 2480), static_cast<int>(rng() % 1560), 16 + rng() % 240,
                   12 + rng() % 36);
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

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f (%.1f..%.1f)", median(v), v.empty() ? 0 : v.front(), v.empty() ? 0 : v.back());
  return buf;
}

struct Figures {
  double fps = 0, cpu_per_frame = 0, bytes_per_frame = 0;
};

// ffmpeg x11grab → area scale → MJPEG for `frames` frames while `painter`
// redraws; none when ffmpeg cannot run.
std::optional<Figures> ffmpeg_round(const std::string& display, int frames, const std::function<void()>& redraw) {
  const std::string out = "/tmp/zk-bench-ffmpeg-" + std::to_string(::getpid()) + ".mjpeg";
  std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "x11grab", "-framerate", "60",
                                   "-video_size", "2560x1600", "-i", display, "-vf", "scale=1280:800:flags=area",
                                   "-c:v", "mjpeg", "-q:v", "9", "-frames:v", std::to_string(frames), out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage ru{};
  for (;;) {
    redraw();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    if (r < 0) return std::nullopt;
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::error_code ec;
  const auto size = fs::file_size(out, ec);
  fs::remove(out, ec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const double cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  return Figures{frames / s, cpu / frames, ec ? 0.0 : static_cast<double>(size) / frames};
}

}  // namespace

int main(int argc, char** argv) {
  const int redrawn_s = argc > 1 ? std::atoi(argv[1]) : 6;
  const int still_s = argc > 2 ? std::atoi(argv[2]) : 21;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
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
  screen_remote::Picture pic;
  for (int i = 0; i < 33; ++i) {
    painter.redraw();
    auto t0 = Clock::now();
    auto grabbed = backend->grab_into(0, 1280, pic);
    auto t1 = Clock::now();
    auto jpeg = grabbed ? backend->encode(pic, 0.6f) : fw::Result<std::vector<uint8_t>>(fw::err(grabbed.error()));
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
  std::printf("grab + encode 2560x1600 -> 1280x800 at 0.6: median %.1f ms (%.1f..%.1f, %zu runs; grab %.1f, encode %.1f)\n",
              total[total.size() / 2], total.front(), total.back(), total.size(), grab[grab.size() / 2],
              encode[encode.size() / 2]);

  auto start = [&] {
    auto started = invoke("screen_start", Json{{"deviceId", "ph-A"}, {"onFrame", "__CHANNEL__:1"}});
    if (!started.first || started.second["started"] != true) {
      std::fprintf(stderr, "bench_screen_stream: screen_start: %s\n", started.second.dump().c_str());
      std::_Exit(1);
    }
  };
  auto stop = [&] {
    invoke("screen_kill", Json::object());
    for (int i = 0; i < 200 && app->state<screen_remote::ScreenState>().hub.lock_ignore_poison()->active; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto phase = [&](int seconds, bool redraw) {
    {
      std::lock_guard lk(stream.mu);
      stream.frames = 0;
      stream.bytes = 0;
    }
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
      if (redraw) painter.redraw();
      std::this_thread::sleep_for(std::chrono::milliseconds(redraw ? 20 : 100));
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_ms() - c0;
    std::lock_guard lk(stream.mu);
    const double n = static_cast<double>(stream.frames);
    return Figures{n / s, n ? cpu / n : 0.0, n ? static_cast<double>(stream.bytes) / n : 0.0};
  };
  // Rounds of the session and of ffmpeg in turn, so that both meet the same
  // load of the shared machine.
  std::vector<double> fps, cpu, bytes, base_fps, base_cpu, base_bytes, ratio;
  bool baseline = true;
  for (int r = 0; r < rounds; ++r) {
    start();
    const Figures app_round = phase(redrawn_s, true);
    stop();
    fps.push_back(app_round.fps);
    cpu.push_back(app_round.cpu_per_frame);
    bytes.push_back(app_round.bytes_per_frame / 1024);
    if (!baseline) continue;
    auto base = ffmpeg_round(display, std::max(30, redrawn_s * 30), [&] { painter.redraw(); });
    if (!base) {
      std::printf("baseline: ffmpeg did not run (install it with apt); left out\n");
      baseline = false;
      continue;
    }
    base_fps.push_back(base->fps);
    base_cpu.push_back(base->cpu_per_frame);
    base_bytes.push_back(base->bytes_per_frame / 1024);
    ratio.push_back(app_round.cpu_per_frame / base->cpu_per_frame);
  }
  std::printf("redrawn every frame, %d rounds of %d s (median (min..max)):\n", rounds, redrawn_s);
  std::printf("  session: %s frames/s, %s ms CPU/frame, %s KiB/frame   goal >= 9 frames/s\n", spread(fps).c_str(),
              spread(cpu).c_str(), spread(bytes).c_str());
  if (baseline)
    std::printf("  ffmpeg x11grab -> area scale -> MJPEG: %s frames/s, %s ms CPU/frame, %s KiB/frame\n"
                "  CPU per frame, session / ffmpeg (pair by pair): %.2f (%.2f..%.2f)   goal <= 1.5\n",
                spread(base_fps).c_str(), spread(base_cpu).c_str(), spread(base_bytes).c_str(), median(ratio),
                *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
  start();
  // One frame of the last redraw may still go out as the screen settles.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Figures still = phase(still_s, false);
  std::printf("still: %.2f frames/s over %d s, %.0f bytes/frame   goal: 1 frame per 10 s\n", still.fps, still_s,
              still.bytes_per_frame);

  stop();
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  std::fflush(stdout);
  std::_Exit(0);
}

// The desktop screen back end against an X server of the test's own: two
// monitors side by side on one 2560 × 800 screen, a window painted with a
// known pattern, and real input arriving at that window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "remote/tests/screen_fixture.h"
// After the project headers: Xlib's macros (Status, Bool) would rename theirs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>

// Declared by hand for posix_spawnp, so that the X server inherits the test's environment.
extern char** environ;

namespace {

using namespace screen_test;

// Returns what the command printed. A command that cannot be run gives an empty string and its
// exit status is dropped, so callers must judge by the output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The shell prints where it finds the tool and stays silent otherwise.
bool have(const char* tool) { return !run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

// An X server with the two monitors; DISPLAY points at it while it lives.
class OwnX {
 public:
  // Tries display numbers until a server comes up. Afterwards either pid_ names a running server
  // and DISPLAY points at it, or pid_ is 0.
  OwnX() {
    for (int n = 480; n < 560; ++n) {
      if (taken(n)) continue;
      // What a killed server left: its socket would look like ours at once.
      std::error_code ec;
      std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(n), ec);
      display_ = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", display_, "-noreset", "-nolisten", "tcp", "-screen", "0", "2560x800x24"};
      std::vector<char*> argv;
      // These pointers lead into the strings of args, which must stay unchanged until the spawn.
      // The list ends with a null pointer, as exec requires.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      // Descriptor 2 is standard error, so the server's messages stay out of the test output.
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
      posix_spawn_file_actions_destroy(&fa);
      // If the program cannot be started at all, another display number would not help, so the
      // search ends here.
      if (!pid_) return;
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      // The socket is the sign that the server is ready. If it does not appear in time, this
      // server is stopped and the next number is tried.
      if (wait_for([&] { return std::filesystem::exists(sock); })) break;
      stop();
    }
    if (!pid_) return;
    old_display_ = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    ::setenv("DISPLAY", display_.c_str(), 1);
    // Pixels over millimetres, then the offset: two monitors of 1280 × 800, the second starting at
    // x = 1280. The tool finds the server through DISPLAY, which must therefore be set already.
    run("xrandr --setmonitor L 1280/339x800/212+0+0 screen >/dev/null 2>&1");
    run("xrandr --setmonitor R 1280/339x800/212+1280+0 none >/dev/null 2>&1");
  }
  // The server goes first, then DISPLAY returns to its earlier value, or is removed if it had
  // none.
  ~OwnX() {
    stop();
    if (old_display_) ::setenv("DISPLAY", old_display_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  bool up() const { return pid_ != 0; }

 private:
  // A display is taken while its lock names a live process. A server that
  // was killed leaves its lock and socket behind; the next server on that
  // display takes the lock over.
  static bool taken(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    if (!lock) return false;
    long pid = 0;
    lock >> pid;
    // Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
    // someone else. A lock without a readable number leaves pid at 0 and counts as taken.
    return pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }
  // Waits for the process so that it leaves no zombie. Clearing pid_ makes a second call do
  // nothing, and shows up() that the server is gone.
  void stop() {
    if (!pid_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  pid_t pid_ = 0;
  std::string display_;
  std::optional<std::string> old_display_;
};

// A full-screen window in four colour blocks that records its input.
class TestWindow {
 public:
  // Connects to whatever DISPLAY names, so the server must be up first. The reader thread is
  // started last: after that only the thread uses the connection, until the destructor has joined
  // it.
  TestWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, so window coordinates equal screen
    // coordinates.
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 2560, 800, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    // The server must have mapped the window before it is painted and given the focus, since
    // drawing on an unmapped window is lost and focusing it is an error.
    XSync(dpy_, False);
    paint();
    // Key events go to the window with the focus, and no window manager is there to set it.
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    reader_ = std::thread([this] { read(); });
  }
  // The thread must have ended before the connection it reads from is closed.
  ~TestWindow() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // One recorded event. The position stays 0 for keys, and detail stays 0 for motion.
  struct Seen {
    int type;
    unsigned detail;  // button, or keysym for key presses
    unsigned state;
    int x, y;
  };
  // Returns a copy, so the caller can go through it while the reader adds more.
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    seen_.clear();
  }
  // While held, events wait in the connection unread, as for a client that is
  // busy elsewhere.
  void hold(bool on) { held_ = on; }

 private:
  // Four blocks, each 640 wide, in red, green, blue and light grey, with a black band across them
  // from y = 400 to 600. The frame test reads single pixels from this layout.
  void paint() {
    GC gc = XCreateGC(dpy_, win_, 0, nullptr);
    const unsigned long colours[] = {0xC02020, 0x20C020, 0x2020C0, 0xE0E0E0};
    for (int i = 0; i < 4; ++i) {
      XSetForeground(dpy_, gc, colours[i]);
      XFillRectangle(dpy_, win_, gc, i * 640, 0, 640, 800);
    }
    XSetForeground(dpy_, gc, 0x000000);
    XFillRectangle(dpy_, win_, gc, 0, 400, 2560, 200);
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  void read() {
    while (!stop_) {
      // XNextEvent blocks when the queue is empty, so it is called only after XPending has found
      // something. That lets the thread notice stop_ and held_.
      while (!held_ && XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        std::lock_guard lk(mu_);
        // Xlib caches the key map. Without this refresh, a key whose symbol was changed would be
        // looked up under its old one.
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        else if (ev.type == Expose) continue;
        else if (ev.type == ButtonPress || ev.type == ButtonRelease)
          seen_.push_back({ev.type, ev.xbutton.button, ev.xbutton.state, ev.xbutton.x, ev.xbutton.y});
        else if (ev.type == MotionNotify)
          seen_.push_back({ev.type, 0, ev.xmotion.state, ev.xmotion.x, ev.xmotion.y});
        else if (ev.type == KeyPress)
          seen_.push_back({ev.type, static_cast<unsigned>(XLookupKeysym(&ev.xkey, 0)), ev.xkey.state, 0, 0});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::thread reader_;
  // Both flags are set by the test's thread and read by the reader, so they are atomic. The list
  // of events has the mutex instead.
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Width, height and RGB bytes of a binary PPM.
struct Ppm {
  int w = 0, h = 0;
  std::string rgb;
};
// Accepts only 8-bit data whose length fits the header. A failed tool gives empty output and ends
// up as nullopt here.
std::optional<Ppm> read_ppm(const std::string& data) {
  Ppm p;
  int maxval = 0, used = 0;
  // The %n stores how far the header reaches and is not counted in the return value, so three
  // matches are complete.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxval, &used) != 3 || maxval != 255) return std::nullopt;
  // Exactly one whitespace byte separates the header from the pixels.
  p.rgb = data.substr(static_cast<size_t>(used) + 1);
  // Makes sure that each pixel within the width and height can be indexed.
  if (p.rgb.size() != static_cast<size_t>(p.w) * p.h * 3) return std::nullopt;
  return p;
}

class ScreenX11 : public ScreenApp {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once, so x_ stays null, and TearDown takes that as the sign that
    // there is nothing to undo.
    for (const char* tool : {"Xvfb", "xrandr", "xdotool", "djpeg", "import", "convert"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    x_ = std::make_unique<OwnX>();
    ASSERT_TRUE(x_->up()) << "Xvfb did not start";
    ScreenApp::SetUp();
    app_up_ = true;
    // Replaces the fake back end with the real one. The server must be up by now, because DISPLAY
    // tells the back end where to connect.
    state().set_backend(screen_remote::make_desktop_backend());
    window_ = std::make_unique<TestWindow>();
    ASSERT_TRUE(window_->ok());
  }
  // Undoes SetUp in reverse. The application and the window need a live server: by default Xlib
  // ends the whole process when its connection breaks.
  void TearDown() override {
    if (!x_) return;
    if (app_up_) ScreenApp::TearDown();
    window_.reset();
    x_.reset();
  }
  zk_test::Answer input(const Json& in) { return call("screen_input", {{"deviceId", "ph-A"}, {"input", in}}); }
  // Brings a session to the point where input is accepted, then forgets the events seen so far, so
  // that a test counts only its own.
  void control_on() {
    enable();
    ASSERT_TRUE(start("ph-A", 1).ok);
    ASSERT_TRUE(input(Json{{"type", "control"}, {"on", true}}).ok);
    window_->clear();
  }
  // Waits for at least n events of one type and returns those it has, also when time runs out.
  // Callers therefore check the size before they index.
  std::vector<TestWindow::Seen> wait_seen(size_t n, int type) {
    std::vector<TestWindow::Seen> out;
    wait_for([&] {
      // Each look starts from the full list again, so what the last look gathered must go.
      out.clear();
      for (const auto& s : window_->seen())
        if (s.type == type) out.push_back(s);
      return out.size() >= n;
    });
    return out;
  }

  std::unique_ptr<OwnX> x_;
  bool app_up_ = false;  // the base fixture was set up, so it is torn down
  std::unique_ptr<TestWindow> window_;
};

TEST_F(ScreenX11, DisplaysPermissionsAndBounds) {
  auto backend = state().backend();
  auto p = backend->permissions();
  EXPECT_TRUE(p.screen);
  EXPECT_TRUE(p.input);
  EXPECT_FALSE(backend->locked());
  enable();
  auto d = call("screen_displays", {{"deviceId", "ph-A"}});
  ASSERT_TRUE(d.ok) << d.value.dump();
  const Json& list = d.value["displays"];
  // The two monitors plus the entry for all of them, which comes first.
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0].dump(), R"({"id":0,"name":"모든 화면","main":false,"width":2560.0,"height":800.0})");
  EXPECT_EQ(list[1]["width"], 1280.0);
  EXPECT_EQ(list[2]["width"], 1280.0);
  EXPECT_EQ(list[2]["name"], "디스플레이 2");
  auto r = backend->bounds(2);
  ASSERT_TRUE(r.ok());
  // The left edge of the second monitor, in coordinates of the whole screen.
  EXPECT_EQ(r->x, 1280);
  EXPECT_FALSE(backend->bounds(9).ok());
  EXPECT_EQ(call("open_screen_settings").error().rfind("open settings failed: ", 0), 0u);
}

// Takes a real picture, encodes and decodes it, and compares it with what another program reads
// from the same screen.
TEST_F(ScreenX11, AFrameOfAllDisplaysMatchesTheScreen) {
  auto backend = state().backend();
  // The second argument caps the width, so 2560 × 800 comes out halved as 1280 × 400.
  auto pic = backend->grab(0, 1280);
  ASSERT_TRUE(pic.ok()) << pic.error();
  EXPECT_EQ(pic->width, 1280u);
  EXPECT_EQ(pic->height, 400u);
  auto jpeg = backend->encode(*pic, 0.6f);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  const std::string dir = home_.dir().string();
  {
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before djpeg reads it.
    std::ofstream(dir + "/f.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  }
  auto frame = read_ppm(run("djpeg -ppm " + dir + "/f.jpg"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->w, 1280);
  EXPECT_EQ(frame->h, 400);
  // The exclamation mark forces exactly this size, so the two pictures can be compared byte by
  // byte.
  auto screen = read_ppm(run("import -window root png:- 2>/dev/null | convert png:- -scale 1280x400! ppm:-"));
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->w, 1280);
  ASSERT_EQ(screen->h, 400);
  // The mean difference per colour byte. JPEG loss and another way of scaling change single pixels
  // a little, while a shifted or wrong picture would go well above 4.
  double diff = 0;
  for (size_t i = 0; i < frame->rgb.size(); ++i)
    diff += std::abs(static_cast<int>(static_cast<uint8_t>(frame->rgb[i])) - static_cast<uint8_t>(screen->rgb[i]));
  diff /= frame->rgb.size();
  EXPECT_LT(diff, 4.0);
  // The colour blocks sit where the window painted them.
  auto px = [&](int x, int y, int c) { return static_cast<uint8_t>(frame->rgb[(static_cast<size_t>(y) * 1280 + x) * 3 + c]); };
  // The frame has half the screen's size, so 160, 100 is the screen's 320, 200, in the middle of
  // the first block.
  EXPECT_GT(px(160, 100, 0), 160);  // red block
  EXPECT_GT(px(480, 100, 1), 160);  // green block
  EXPECT_GT(px(800, 100, 2), 160);  // blue block
  // Row 250 is row 500 of the screen, inside the band from 400 to 600.
  EXPECT_LT(px(800, 250, 2), 40);   // the black band

  // One monitor alone, and a frame through a real session.
  auto right = backend->grab(2, 1280);
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(right->width, 1280u);
  // Pixel 100, 100 of the second monitor is 1380, 100 on the screen, inside the blue block. Blue
  // is the first of the four bytes.
  EXPECT_EQ(right->pixels[(100 * 1280 + 100) * 4 + 0], 0xC0);  // blue block's blue byte
  enable();
  ASSERT_TRUE(start("ph-A", 1).ok);
  ASSERT_TRUE(wait_frames(1, 1));
  EXPECT_EQ(frames(1)[0]["width"], 1280);
  EXPECT_EQ(frames(1)[0]["height"], 400);
  EXPECT_EQ(frames(1)[0]["pointWidth"], 2560.0);
}

TEST_F(ScreenX11, PointerInputLandsWhereAsked) {
  control_on();
  ASSERT_TRUE(input(Json{{"type", "tap"}, {"x", 1}, {"y", 1}}).ok);
  // Asks the server itself where the pointer is: the last pixel of 2560 × 800.
  EXPECT_EQ(run("xdotool getmouselocation --shell | head -2"), "X=2559\nY=799\n");
  auto presses = wait_seen(1, ButtonPress);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].detail, 1u);

  window_->clear();
  ASSERT_TRUE(input(Json{{"type", "double_tap"}, {"x", 0.5}, {"y", 0.5}}).ok);
  presses = wait_seen(2, ButtonPress);
  ASSERT_EQ(presses.size(), 2u);
  // Half of 2560. This is also the first column of the second monitor, so the point refers to the
  // whole screen.
  EXPECT_EQ(presses[0].x, 1280);
  EXPECT_EQ(presses[1].detail, 1u);

  window_->clear();
  ASSERT_TRUE(input(Json{{"type", "long_press"}, {"x", 0.25}, {"y", 0.25}}).ok);
  presses = wait_seen(1, ButtonPress);
  ASSERT_EQ(presses.size(), 1u);
  // Button 3 is the right button in X.
  EXPECT_EQ(presses[0].detail, 3u);

  window_->clear();
  // Runs from 256, 80 to 512, 400.
  ASSERT_TRUE(input(Json{{"type", "drag"}, {"from", {{"x", 0.1}, {"y", 0.1}}}, {"to", {{"x", 0.2}, {"y", 0.5}}}, {"ms", 100}}).ok);
  auto moves = wait_seen(6, MotionNotify);
  size_t held = 0;
  for (const auto& m : moves) held += (m.state & Button1Mask) != 0;
  // The button must be down during the moves, or the window would see mere pointer motion. One of
  // the six may come before the press.
  EXPECT_GE(held, 5u);
  auto release = wait_seen(1, ButtonRelease);
  ASSERT_FALSE(release.empty());
  EXPECT_EQ(release.back().x, 512);
  EXPECT_EQ(release.back().y, 400);

  window_->clear();
  // X reports the wheel as buttons: 5 is down and 4 is up. A dy of -80 gives two steps down, and
  // 10, though small, still gives one step up.
  ASSERT_TRUE(input(Json{{"type", "scroll"}, {"dx", 0}, {"dy", -80}}).ok);
  ASSERT_TRUE(input(Json{{"type", "scroll"}, {"dx", 0}, {"dy", 10}}).ok);
  presses = wait_seen(3, ButtonPress);
  std::vector<unsigned> buttons;
  for (const auto& p : presses) buttons.push_back(p.detail);
  EXPECT_EQ(buttons, (std::vector<unsigned>{5, 5, 4}));
}

TEST_F(ScreenX11, KeysAndText) {
  control_on();
  // On this back end "cmd" is sent as the left Control key, which goes down before the letter so
  // that the letter carries the modifier.
  ASSERT_TRUE(input(Json{{"type", "key"}, {"name", "c"}, {"mods", {"cmd"}}}).ok);
  auto keys = wait_seen(2, KeyPress);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].detail, static_cast<unsigned>(XK_Control_L));
  EXPECT_EQ(keys[1].detail, static_cast<unsigned>(XK_c));
  EXPECT_TRUE(keys[1].state & ControlMask);

  window_->clear();
  ASSERT_TRUE(input(Json{{"type", "key"}, {"name", "pageup"}}).ok);
  keys = wait_seen(1, KeyPress);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].detail, static_cast<unsigned>(XK_Prior));

  // Typed text: a client reads it under the characters' symbols, however
  // late it gets round to the events (here: only after typing has returned
  // and the next text has been typed).
  window_->clear();
  window_->hold(true);
  ASSERT_TRUE(input(Json{{"type", "text"}, {"s", "한글 ok"}}).ok);
  ASSERT_TRUE(input(Json{{"type", "text"}, {"s", "é!"}}).ok);
  window_->hold(false);
  // Five characters from the first text and two from the second.
  keys = wait_seen(7, KeyPress);
  std::vector<unsigned> syms;
  for (const auto& k : keys) syms.push_back(k.detail);
  // A character without an older symbol of its own has the keysym 0x1000000 plus its code point,
  // so U+D55C gives 0x100D55C. The reader looks up the unshifted symbol, so '!' must be on its key
  // without shift.
  EXPECT_EQ(syms, (std::vector<unsigned>{0x100D55C, 0x100AE00, ' ', 'o', 'k', XK_eacute, '!'}));
}

}  // namespace

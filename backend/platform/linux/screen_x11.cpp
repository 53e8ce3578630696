// The screen back end over X11: monitors from RandR, grabs of the root
// window through the shared-memory extension, input through XTEST, JPEG
// through libjpeg-turbo. One pixel is one point.
#include "platform/screen_backend.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <turbojpeg.h>
// Xlib's macro would rename the result type below.
#undef Status

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace screen_remote {
namespace {

constexpr const char* kListFailed = "화면 목록을 읽지 못했습니다";
constexpr const char* kGrabFailed = "화면을 캡처하지 못했습니다";
constexpr const char* kNoSource = "입력 소스를 만들지 못했습니다";
constexpr const char* kKeyFailed = "키 입력을 만들지 못했습니다";
constexpr const char* kMouseFailed = "마우스 입력을 만들지 못했습니다";

// Xlib's default error handler ends the process. Errors of our own
// connections are recorded instead; any other connection's errors go to the
// handler that was there before (the toolkit's, in the desktop window).
std::mutex g_err_mu;
std::set<Display*> g_ours;
int g_last_error = 0;
XErrorHandler g_prev_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lk(g_err_mu);
    if (g_ours.count(d)) {
      g_last_error = e->error_code ? e->error_code : 1;
      return 0;
    }
  }
  return g_prev_handler ? g_prev_handler(d, e) : 0;
}

void on_io_exit(Display*, void*) {
  // The server went away: the connection is dropped and reopened on next use
  // (see Connection::broken); the process goes on.
}

// One connection to the X server, opened on first use and reopened after the
// server was lost. Callers hold `mu` while they use `dpy`.
struct Connection {
  std::mutex mu;
  Display* dpy = nullptr;
  bool broken = false;

  Display* get() {
    if (dpy && !broken) return dpy;
    if (dpy) {
      std::lock_guard lk(g_err_mu);
      g_ours.erase(dpy);
      dpy = nullptr;  // a lost connection cannot be closed safely; it is left
    }
    broken = false;
    static std::once_flag once;
    std::call_once(once, [] { g_prev_handler = XSetErrorHandler(on_x_error); });
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    XSetIOErrorExitHandler(dpy, [](Display* d, void* self) {
      static_cast<Connection*>(self)->broken = true;
      on_io_exit(d, nullptr);
    }, this);
    std::lock_guard lk(g_err_mu);
    g_ours.insert(dpy);
    return dpy;
  }
  // Waits for the server to process what was sent; false when it answered
  // an error.
  bool sync() {
    {
      std::lock_guard lk(g_err_mu);
      g_last_error = 0;
    }
    XSync(dpy, False);
    std::lock_guard lk(g_err_mu);
    return g_last_error == 0 && !broken;
  }
};

struct Monitor {
  Rect rect;
  std::string name;
  bool primary = false;
};

std::optional<std::vector<Monitor>> monitors(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  std::vector<Monitor> out;
  int ev = 0, er = 0;
  if (XRRQueryExtension(dpy, &ev, &er)) {
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(dpy, root, True, &n);
    for (int i = 0; m && i < n; ++i) {
      Monitor mon;
      mon.rect = Rect{static_cast<double>(m[i].x), static_cast<double>(m[i].y), static_cast<double>(m[i].width),
                      static_cast<double>(m[i].height)};
      mon.primary = m[i].primary;
      if (char* name = m[i].name ? XGetAtomName(dpy, m[i].name) : nullptr) {
        mon.name = name;
        XFree(name);
      }
      out.push_back(std::move(mon));
    }
    if (m) XRRFreeMonitors(m);
  }
  if (out.empty()) {
    // No RandR monitors: the whole screen is the one display.
    Screen* s = DefaultScreenOfDisplay(dpy);
    out.push_back(Monitor{Rect{0, 0, static_cast<double>(WidthOfScreen(s)), static_cast<double>(HeightOfScreen(s))},
                          "", true});
  }
  return out;
}

std::string display_name(const Monitor& m, size_t position) {
  if (m.primary) return "주 디스플레이";
  if (m.name.rfind("eDP", 0) == 0 || m.name.rfind("LVDS", 0) == 0) return "내장 디스플레이";
  return "디스플레이 " + std::to_string(position + 1);
}

KeySym keysym_of_code(uint16_t code) {
  switch (code) {
    case 0: return XK_a;
    case 1: return XK_s;
    case 3: return XK_f;
    case 6: return XK_z;
    case 7: return XK_x;
    case 8: return XK_c;
    case 9: return XK_v;
    case 15: return XK_r;
    case 37: return XK_l;
    case 36: return XK_Return;
    case 48: return XK_Tab;
    case 49: return XK_space;
    case 51: return XK_BackSpace;
    case 53: return XK_Escape;
    case 115: return XK_Home;
    case 116: return XK_Prior;
    case 117: return XK_Delete;
    case 119: return XK_End;
    case 121: return XK_Next;
    case 123: return XK_Left;
    case 124: return XK_Right;
    case 125: return XK_Down;
    case 126: return XK_Up;
  }
  return NoSymbol;
}

KeySym keysym_of_char(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

void pause_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class X11Backend : public Backend {
 public:
  ~X11Backend() override {
    // The process keeps its connections to the end, and no request goes to
    // the server here (its display may be gone already; the server drops
    // the attachment with the connection). The kept shared-memory image and
    // its mapping are this object's own to release.
    std::lock_guard lk(cap_.mu);
    if (shm_img_) {
      shmdt(shm_.shmaddr);
      shm_img_->data = nullptr;
      XDestroyImage(shm_img_);
      shm_img_ = nullptr;
    }
  }

  Permissions permissions() override {
    Permissions p;
    {
      std::lock_guard lk(cap_.mu);
      if (Display* d = cap_.get()) {
        XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
        p.screen = cap_.sync() && img;
        if (img) XDestroyImage(img);
      }
    }
    std::lock_guard lk(in_.mu);
    if (Display* d = in_.get()) {
      int ev = 0, er = 0, major = 0, minor = 0;
      p.input = XTestQueryExtension(d, &ev, &er, &major, &minor);
    }
    return p;
  }

  fw::Result<std::vector<DisplayInfo>> displays() override {
    std::lock_guard lk(cap_.mu);
    Display* d = cap_.get();
    if (!d) return fw::err(kListFailed);
    auto mons = monitors(d);
    if (!mons) return fw::err(kListFailed);
    std::vector<DisplayInfo> out;
    for (size_t i = 0; i < mons->size(); ++i) {
      const Monitor& m = (*mons)[i];
      out.push_back(DisplayInfo{static_cast<uint32_t>(i + 1), display_name(m, i), m.primary, m.rect.width,
                                m.rect.height});
    }
    return out;
  }

  fw::Result<Rect> bounds(uint32_t id) override {
    std::lock_guard lk(cap_.mu);
    Display* d = cap_.get();
    if (!d) return fw::err(kListFailed);
    auto mons = monitors(d);
    if (!mons) return fw::err(kListFailed);
    if (id == 0) {
      std::vector<Rect> rects;
      for (const auto& m : *mons) rects.push_back(m.rect);
      auto u = union_rect(rects);
      if (!u) return fw::err(kListFailed);
      return *u;
    }
    if (id > mons->size()) return fw::err("없는 화면입니다");
    return (*mons)[id - 1].rect;
  }

  bool locked() override {
    std::lock_guard lk(cap_.mu);
    Display* d = cap_.get();
    if (!d) return true;
    int ev = 0, er = 0;
    if (XScreenSaverQueryExtension(d, &ev, &er)) {
      if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
        const bool on = XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) && info->state == ScreenSaverOn;
        XFree(info);
        if (on) return true;
      }
    }
    if (DPMSQueryExtension(d, &ev, &er) && DPMSCapable(d)) {
      CARD16 level = 0;
      BOOL enabled = False;
      if (DPMSInfo(d, &level, &enabled) && enabled && level != DPMSModeOn) return true;
    }
    return false;
  }

  fw::Result<Picture> grab(uint32_t id, uint32_t largest_edge) override {
    Picture p;
    if (auto st = grab_into(id, largest_edge, p); !st) return fw::err(st.error());
    return p;
  }

  fw::Status grab_into(uint32_t id, uint32_t largest_edge, Picture& out) override {
    std::lock_guard lk(cap_.mu);
    Display* d = cap_.get();
    if (!d) return fw::err(kGrabFailed);
    auto mons = monitors(d);
    if (!mons) return fw::err(kListFailed);
    std::vector<Rect> rects;
    if (id == 0) {
      for (const auto& m : *mons) rects.push_back(m.rect);
      if (!union_rect(rects)) return fw::err(kListFailed);
    } else {
      if (id > mons->size()) return fw::err(kGrabFailed);
      rects.push_back((*mons)[id - 1].rect);
    }
    std::erase_if(rects, [](const Rect& r) { return !(r.width > 0) || !(r.height > 0); });
    // One display (or all displays being one): scaled straight out of the
    // server's image into the caller's buffer, with no canvas and no copy.
    if (rects.size() == 1) {
      auto img = grab_image(d, rects[0]);
      if (!img) return fw::err(img.error());
      const auto w = static_cast<uint32_t>(img->image->width), h = static_cast<uint32_t>(img->image->height);
      const auto [dw, dh] = fit_dims(w, h, largest_edge);
      resample_into(reinterpret_cast<const uint8_t*>(img->image->data), w, h,
                    static_cast<size_t>(img->image->bytes_per_line), dw, dh, out);
      return {};
    }
    std::vector<DisplayImage> parts;
    for (const auto& r : rects) {
      auto img = grab_image(d, r);
      if (!img) return fw::err(img.error());
      Picture p;
      const auto w = static_cast<uint32_t>(img->image->width), h = static_cast<uint32_t>(img->image->height);
      resample_into(reinterpret_cast<const uint8_t*>(img->image->data), w, h,
                    static_cast<size_t>(img->image->bytes_per_line), w, h, p);
      parts.push_back(DisplayImage{r, std::move(p)});
    }
    auto all = compose_displays(parts, largest_edge);
    if (!all) return fw::err(kListFailed);
    out = std::move(*all);
    return {};
  }

  fw::Result<Picture> shrink(const Picture& picture, float factor) override {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 4)
      return fw::err("이미지를 만들지 못했습니다");
    const auto [w, h] = shrunk_dims(picture.width, picture.height, factor);
    return resample(picture.pixels.data(), picture.width, picture.height, static_cast<size_t>(picture.width) * 4, w, h);
  }

  fw::Result<std::vector<uint8_t>> encode(const Picture& picture, float quality) override {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 4)
      return fw::err("이미지를 만들지 못했습니다");
    // The encoder and its output buffer stay with the thread: a stream
    // encodes frame after frame of one size, and a buffer as large as the
    // worst case would otherwise be fresh memory every time.
    thread_local std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    thread_local std::vector<unsigned char> buf;
    if (!tj) tj.reset(tjInitCompress());
    if (!tj) return fw::err("JPEG 인코더를 만들지 못했습니다");
    const unsigned long room = tjBufSize(static_cast<int>(picture.width), static_cast<int>(picture.height), TJSAMP_420);
    if (room == static_cast<unsigned long>(-1)) return fw::err("JPEG 인코딩 실패");
    if (buf.size() < room) buf.resize(room);
    unsigned char* out = buf.data();
    unsigned long size = 0;
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    const int rc = tjCompress2(tj.get(), picture.pixels.data(), static_cast<int>(picture.width),
                               static_cast<int>(picture.width) * 4, static_cast<int>(picture.height), TJPF_BGRX, &out,
                               &size, TJSAMP_420, q, TJFLAG_NOREALLOC);
    if (rc != 0 || size == 0) return fw::err("JPEG 인코딩 실패");
    return std::vector<uint8_t>(out, out + size);
  }

  fw::Status post(const InputAction& action) override {
    std::lock_guard lk(in_.mu);
    Display* d = in_.get();
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &ev, &er, &major, &minor)) return fw::err(kNoSource);
    auto status = run_plan(d, plan_input(action));
    XSync(d, False);
    return status;
  }

 private:
  // An image of the server's: the shared-memory one kept for the next grab,
  // or one of its own that goes with this.
  struct Grabbed {
    XImage* image = nullptr;
    bool owned = false;
    Grabbed(XImage* i, bool o) : image(i), owned(o) {}
    Grabbed(Grabbed&& o) noexcept : image(std::exchange(o.image, nullptr)), owned(o.owned) {}
    Grabbed(const Grabbed&) = delete;
    ~Grabbed() {
      if (owned && image) XDestroyImage(image);
    }
  };

  // The root window's pixels of one rectangle (clipped to the screen), BGRX.
  fw::Result<Grabbed> grab_image(Display* d, const Rect& r) {
    Screen* s = DefaultScreenOfDisplay(d);
    const int x = std::max(0, static_cast<int>(r.x)), y = std::max(0, static_cast<int>(r.y));
    const int w = std::min(static_cast<int>(r.x + r.width), WidthOfScreen(s)) - x;
    const int h = std::min(static_cast<int>(r.y + r.height), HeightOfScreen(s)) - y;
    if (w <= 0 || h <= 0) return fw::err(kGrabFailed);
    XImage* img = shm_grab(d, x, y, w, h);
    Grabbed g(img, img == nullptr);
    if (!img) {
      g.image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                          ZPixmap);
      if (!cap_.sync() || !g.image) return fw::err(kGrabFailed);
    }
    const XImage* i = g.image;
    if (i->bits_per_pixel != 32 || i->byte_order != LSBFirst || i->red_mask != 0xFF0000 || i->green_mask != 0xFF00 ||
        i->blue_mask != 0xFF || i->width != w || i->height != h)
      return fw::err(kGrabFailed);
    return std::move(g);
  }

  // A grab through shared memory into an image kept for the next grab of the
  // same size; null when the extension is missing or refused.
  XImage* shm_grab(Display* d, int x, int y, int w, int h) {
    if (shm_failed_ || !XShmQueryExtension(d)) return nullptr;
    if (!shm_img_ || shm_img_->width != w || shm_img_->height != h || shm_dpy_ != d) {
      drop_shm();
      Screen* s = DefaultScreenOfDisplay(d);
      XImage* img = XShmCreateImage(d, DefaultVisualOfScreen(s), DefaultDepthOfScreen(s), ZPixmap, nullptr, &shm_,
                                    static_cast<unsigned>(w), static_cast<unsigned>(h));
      if (!img) return nullptr;
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
      if (shm_.shmid < 0) {
        XDestroyImage(img);
        return nullptr;
      }
      shm_.shmaddr = img->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_) && cap_.sync();
      // Marked for removal now, so the segment goes with the last detach even
      // if the process ends without cleaning up.
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      if (!attached) {
        if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        img->data = nullptr;
        XDestroyImage(img);
        shm_failed_ = true;  // e.g. a server on another machine
        return nullptr;
      }
      shm_img_ = img;
      shm_dpy_ = d;
    }
    if (!XShmGetImage(d, DefaultRootWindow(d), shm_img_, x, y, AllPlanes) || !cap_.sync()) {
      drop_shm();
      return nullptr;
    }
    return shm_img_;
  }

  void drop_shm() {
    if (!shm_img_) return;
    if (shm_dpy_ == cap_.dpy && !cap_.broken) {
      XShmDetach(shm_dpy_, &shm_);
      XSync(shm_dpy_, False);
    }
    shmdt(shm_.shmaddr);
    shm_img_->data = nullptr;
    XDestroyImage(shm_img_);
    shm_img_ = nullptr;
  }

  // Keycodes without any symbol, lent to characters the keyboard map lacks.
  std::vector<KeyCode> spare_keycodes(Display* d) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    std::vector<KeyCode> out;
    for (int kc = hi; map && kc >= lo && out.size() < 16; --kc) {
      bool empty = true;
      for (int k = 0; k < per; ++k)
        if (map[(kc - lo) * per + k] != NoSymbol) empty = false;
      if (empty) out.push_back(static_cast<KeyCode>(kc));
    }
    if (map) XFree(map);
    return out;
  }

  fw::Status key(Display* d, KeySym sym, bool down) {
    const KeyCode kc = XKeysymToKeycode(d, sym);
    if (!kc) return fw::err(kKeyFailed);
    XTestFakeKeyEvent(d, kc, down, CurrentTime);
    return {};
  }

  fw::Status modifiers(Display* d, const Modifiers& m, bool down) {
    std::vector<KeySym> syms;
    if (m.command || m.control) syms.push_back(XK_Control_L);
    if (m.option) syms.push_back(XK_Alt_L);
    if (m.shift) syms.push_back(XK_Shift_L);
    if (!down) std::reverse(syms.begin(), syms.end());
    for (KeySym s : syms)
      if (auto st = key(d, s, down); !st) return st;
    return {};
  }

  // A client reads a key's symbol when it gets round to the event, from the
  // map as it is then, not as it was when the key was pressed. So a lent
  // keycode keeps its character until it is lent again, and the keycodes are
  // lent in turn across texts: a client must fall a whole round of spare keys
  // behind before it could read the wrong character.
  fw::Status type_chunk(Display* d, const std::u16string& chunk) {
    if (spares_.empty() || spare_dpy_ != d) {
      spares_ = spare_keycodes(d);
      spare_dpy_ = d;
      next_spare_ = 0;
    }
    if (spares_.empty()) return fw::err(kKeyFailed);
    size_t used = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      char32_t cp = chunk[i];
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < chunk.size()) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (chunk[i + 1] - 0xDC00);
        ++i;
      }
      const KeyCode kc = spares_[next_spare_];
      next_spare_ = (next_spare_ + 1) % spares_.size();
      // A keycode lent again within one text: let clients read the earlier
      // character under its symbol first.
      if (used >= spares_.size()) pause_ms(20);
      ++used;
      KeySym syms[2] = {keysym_of_char(cp), keysym_of_char(cp)};
      XChangeKeyboardMapping(d, kc, 2, syms, 1);
      XSync(d, False);
      XTestFakeKeyEvent(d, kc, True, CurrentTime);
      XTestFakeKeyEvent(d, kc, False, CurrentTime);
      XSync(d, False);
    }
    return {};
  }

  fw::Status run_plan(Display* d, const std::vector<InputEvent>& plan) {
    using K = InputEvent::Kind;
    for (const auto& e : plan) {
      switch (e.kind) {
        case K::Wait:
          XFlush(d);
          pause_ms(e.wait_ms);
          break;
        case K::Move:
        case K::Dragged:
          if (!XTestFakeMotionEvent(d, -1, static_cast<int>(std::floor(e.x)), static_cast<int>(std::floor(e.y)),
                                    CurrentTime))
            return fw::err(kMouseFailed);
          break;
        case K::Down:
        case K::Up:
          if (!XTestFakeButtonEvent(d, e.right ? 3 : 1, e.kind == K::Down, CurrentTime)) return fw::err(kMouseFailed);
          break;
        case K::Scroll: {
          auto wheel = [&](int32_t delta, unsigned plus, unsigned minus) {
            if (delta == 0) return;
            const int32_t steps = std::max<int32_t>(1, std::abs(delta) / 40);
            for (int32_t i = 0; i < steps; ++i) {
              XTestFakeButtonEvent(d, delta > 0 ? plus : minus, True, CurrentTime);
              XTestFakeButtonEvent(d, delta > 0 ? plus : minus, False, CurrentTime);
            }
          };
          wheel(e.dy, 4, 5);
          wheel(e.dx, 6, 7);
          break;
        }
        case K::KeyDown:
        case K::KeyUp: {
          const KeySym sym = keysym_of_code(e.key_code);
          if (sym == NoSymbol) return fw::err(kKeyFailed);
          const bool down = e.kind == K::KeyDown;
          if (down) {
            if (auto st = modifiers(d, e.modifiers, true); !st) return st;
            if (auto st = key(d, sym, true); !st) return st;
          } else {
            if (auto st = key(d, sym, false); !st) return st;
            if (auto st = modifiers(d, e.modifiers, false); !st) return st;
          }
          break;
        }
        case K::Text:
          if (auto st = type_chunk(d, e.text); !st) return st;
          break;
      }
    }
    XSync(d, False);
    return {};
  }

  Connection cap_, in_;
  XShmSegmentInfo shm_{};
  XImage* shm_img_ = nullptr;
  Display* shm_dpy_ = nullptr;
  bool shm_failed_ = false;
  std::vector<KeyCode> spares_;
  size_t next_spare_ = 0;
  Display* spare_dpy_ = nullptr;
};

}  // namespace

std::shared_ptr<Backend> make_desktop_backend() { return std::make_shared<X11Backend>(); }

}  // namespace screen_remote

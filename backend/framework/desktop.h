// What the desktop plugins offer the rest of the back end, free of toolkit
// types. The GUI host's plugins put these service objects into the app's
// registry while the app is built; code elsewhere looks them up with
// `app.shared_state<fw::desktop::Opener>()` and so on. In hosts without
// windows (the harness, tests) they are absent unless a test registers its
// own, so callers treat a null pointer as "not available here".
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace fw {
class App;
}

namespace fw::desktop {

// ---- opener: URLs and files in the user's applications ------------------------

struct Opener {
  // Opens a URL with the user's default handler for its scheme.
  std::function<Status(const std::string& url)> open_url;
  // Opens a file or folder with its default application.
  std::function<Status(const std::string& path)> open_path;
  // Shows the item selected in the file manager (its folder when the file
  // manager cannot select).
  std::function<Status(const std::string& path)> reveal_item_in_dir;
};

// ---- dialog: native dialogs -------------------------------------------------------

struct FileDialog {
  std::string title;
  std::optional<std::string> start_dir;
  bool directory = false;  // choose a folder instead of a file
  bool save = false;       // a save dialog (ignored for folders)
};

struct MessageDialog {
  std::string title;
  std::string message;
  enum class Kind { Info, Warning, Error } kind = Kind::Info;
  bool ok_cancel = false;  // two buttons; the answer tells which was pressed
};

struct Dialogs {
  // Both may be called from any thread; `done` runs on the main thread with
  // the chosen path (none when cancelled) or whether OK was pressed.
  std::function<void(FileDialog, std::function<void(std::optional<std::string>)> done)> pick;
  std::function<void(MessageDialog, std::function<void(bool)> done)> message;
};

// ---- process: exit and restart ----------------------------------------------------

struct Process {
  // Both go through the exit path (ExitRequested, Exit); restart then starts
  // the same executable again. Any thread.
  std::function<void(int code)> exit;
  std::function<void()> restart;
};

// ---- deep links ---------------------------------------------------------------------

// URLs of the application's own scheme that the system opened with it. The URLs
// given at start are `current()`; URLs handed over later by a second start go to
// every handler (and, as the event "deep-link://new-url", to the pages).
class DeepLinks {
 public:
  using Handler = std::function<void(const std::vector<std::string>& urls)>;

  void on_open_url(Handler h) {
    std::lock_guard lk(mu_);
    handlers_.push_back(std::move(h));
  }
  std::vector<std::string> current() const {
    std::lock_guard lk(mu_);
    return current_;
  }
  // Called by the plugin; handlers run on the calling thread, outside the lock.
  void deliver(const std::vector<std::string>& urls) {
    std::vector<Handler> hs;
    {
      std::lock_guard lk(mu_);
      current_ = urls;
      hs = handlers_;
    }
    for (auto& h : hs) h(urls);
  }
  void set_current(std::vector<std::string> urls) {
    std::lock_guard lk(mu_);
    current_ = std::move(urls);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> current_;
  std::vector<Handler> handlers_;
};

// ---- windows --------------------------------------------------------------------------

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Moved, Resized };
  Kind kind = Kind::CloseRequested;
  std::string label;
  bool focused = false;           // Focused
  int x = 0, y = 0;               // Moved: outer position, physical pixels
  int width = 0, height = 0;      // Resized: inner size, physical pixels
  bool prevent_close = false;     // CloseRequested: set to keep the window open
};
using WindowEventHandler = std::function<void(App&, WindowEvent&)>;

struct WindowOptions {
  std::string label;
  std::string url;  // absolute, or a path served by the content scheme
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true;
  bool visible = true;
  std::string user_agent;  // empty: the web view's own
  // The window shows a page that is not the application's (a hosted page, a
  // sign-in page): it gets no bridge into the back end at all, and its frames
  // may come from any origin.
  bool external_page = false;
  // Main thread, before every navigation of the window (the first load,
  // links, redirects, scripted ones), with the target URL; false blocks it.
  // It must not close or destroy its own window while it runs: post that.
  std::function<bool(const std::string& url)> on_navigation;
  // Main thread, when a close request of this window goes ahead (after the
  // window event handler, which may keep the window open; not on destroy).
  std::function<void()> on_close_requested;
  // Shown in place of the web view's own error page when the window's page
  // cannot be reached (no network, a name that does not resolve, a refused
  // connection); empty keeps the web view's page. A load the app cancelled
  // itself (a blocked navigation) shows nothing.
  std::string load_failed_text;
};

struct Geometry {
  int x = 0, y = 0;           // outer position
  int width = 0, height = 0;  // inner size
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool visible = false;
  double scale = 1.0;
};

// Window operations. Every function may be called from any thread; it runs on
// the main thread and waits for it (never call one from inside a window
// event handler that another thread is waiting on).
struct Windows {
  std::function<std::vector<std::string>()> labels;
  std::function<Status(const WindowOptions&)> create;
  std::function<Result<Geometry>(const std::string& label)> geometry;
  std::function<Status(const std::string& label, int x, int y)> set_position;
  std::function<Status(const std::string& label, int width, int height)> set_size;
  std::function<Status(const std::string& label, bool maximized)> set_maximized;
  std::function<Status(const std::string& label)> show;
  std::function<Status(const std::string& label)> hide;
  std::function<Status(const std::string& label)> focus;
  // Asks to close: the window event handler sees CloseRequested first.
  std::function<Status(const std::string& label)> close;
  // Closes without asking.
  std::function<Status(const std::string& label)> destroy;
  std::function<Status(const std::string& label, const std::string& url)> navigate;
};

}  // namespace fw::desktop

// Stand-ins for the GUI host's desktop services, for tests of the shell code
// that drives windows, the tray and the badge without a display.
#pragma once
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/desktop.h"
#include "framework/desktop_shell.h"

namespace zk_test {

// One window "main" (unless `exists` is false) with a frame the test sets;
// every operation is recorded in `calls`, in order.
struct FakeWindows {
  std::mutex mu;
  bool exists = true;
  fw::desktop::Geometry geometry{100, 50, 1200, 800, false, false, false, true, 1.0};
  std::vector<std::string> calls;
  std::string fail_set_size;  // non-empty: set_size fails with this text

  void record(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lk(mu);
    return calls;
  }
  void set_frame(int x, int y, int w, int h) {
    std::lock_guard lk(mu);
    geometry.x = x, geometry.y = y, geometry.width = w, geometry.height = h;
  }

  std::shared_ptr<fw::desktop::Windows> service() {
    auto w = std::make_shared<fw::desktop::Windows>();
    w->labels = [this] {
      std::lock_guard lk(mu);
      return exists ? std::vector<std::string>{"main"} : std::vector<std::string>{};
    };
    w->geometry = [this](const std::string& label) -> fw::Result<fw::desktop::Geometry> {
      std::lock_guard lk(mu);
      if (!exists || label != "main") return fw::err("window not found");
      return geometry;
    };
    w->set_size = [this](const std::string&, int width, int height) -> fw::Status {
      record("size " + std::to_string(width) + "x" + std::to_string(height));
      if (!fail_set_size.empty()) return fw::err(fail_set_size);
      return {};
    };
    w->set_position = [this](const std::string&, int x, int y) -> fw::Status {
      record("position " + std::to_string(x) + "," + std::to_string(y));
      return {};
    };
    w->set_maximized = [this](const std::string&, bool on) -> fw::Status {
      record(on ? "maximize" : "unmaximize");
      return {};
    };
    w->show = [this](const std::string& l) -> fw::Status {
      record("show " + l);
      return {};
    };
    w->focus = [this](const std::string& l) -> fw::Status {
      record("focus " + l);
      return {};
    };
    return w;
  }
};

inline std::shared_ptr<fw::desktop::Screens> fake_screens(std::vector<fw::desktop::Monitor> monitors) {
  auto s = std::make_shared<fw::desktop::Screens>();
  s->monitors = [monitors] { return fw::Result<std::vector<fw::desktop::Monitor>>(monitors); };
  return s;
}

}  // namespace zk_test

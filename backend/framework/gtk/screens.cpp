// The monitors of the display, in the same units as window positions and
// sizes (window.cpp): GDK's application pixels times the scale factor.
#include "framework/gtk/impl.h"

namespace fw::gtk {

std::shared_ptr<desktop::Screens> GtkHost::Impl::screens_service() {
  auto s = std::make_shared<desktop::Screens>();
  s->monitors = [this]() -> Result<std::vector<desktop::Monitor>> {
    return on_main([]() -> Result<std::vector<desktop::Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return err("no display");
      std::vector<desktop::Monitor> out;
      int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        int scale = gdk_monitor_get_scale_factor(m);
        if (scale < 1) scale = 1;
        out.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
      }
      return out;
    });
  };
  return s;
}

}  // namespace fw::gtk

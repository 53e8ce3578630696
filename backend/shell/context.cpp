// The generated application context: the compiled-in configuration and
// command authority around the web front end packed into the executable, and
// what the GUI host shows of the application.
#include "config/app_config.h"
#include "shell/run.h"
#include "web_assets/embedded_assets.h"

namespace run {

fw::Context generated_context() { return config::build_context(web_assets::embedded()); }

fw::AppInfo app_info() {
  fw::AppInfo info;
  info.product_name = std::string(config::kProductName);
  info.version = std::string(config::kVersion);
  info.identifier = std::string(config::kIdentifier);
  info.deep_link_schemes = config::deep_link_schemes();
  const auto& w = config::main_window();
  info.main_window.label = w.label;
  info.main_window.url = w.url;
  info.main_window.title = w.title;
  info.main_window.width = static_cast<int>(w.width);
  info.main_window.height = static_cast<int>(w.height);
  info.main_window.min_width = static_cast<int>(w.min_width);
  info.main_window.min_height = static_cast<int>(w.min_height);
  info.main_window.center = w.center;
  info.main_window.resizable = w.resizable;
  info.main_window.visible = w.visible;
  info.csp_for = [](std::string_view mime) -> std::optional<std::string> {
    if (auto csp = config::csp_header_for(mime)) return std::string(*csp);
    return std::nullopt;
  };
  info.icon_rgba = config::default_window_icon();
  info.icon_size = config::kIconSize;
  const auto& e = config::service_endpoints();
  info.test_certificate_file = e.test_certificate_file;
  info.test_certificate_host = e.service_host;
  return info;
}

}  // namespace run
